// Whole files as byte strings, for tests that prepare or inspect a folder.
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file with `bytes`, making its folder first.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// What the workstation's daily log files in the working folder `dir` say, all
// together; empty when there are none.
std::string LogText(const std::filesystem::path& dir);

}  // namespace testsupport
