// The site's scrambler table from a file: either exactly 256 bytes, or a text
// of 256 integers (decimal or 0x hex, separated by commas, blanks or line
// breaks, optionally inside one pair of braces, which may be followed by a
// semicolon as in C source; a UTF-8 byte-order mark is skipped). The workstation reads it from
// setup.ini's ScramblerTable key, the stand-in server from --scrambler-table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TScramblerTable = std::array<uint8_t, 256>;

// The file's bytes as a table; false with the reason in `error`
// ("256 values expected, 255 found", "value 17 appears twice", ...).
bool ParseScramblerTable(std::string_view bytes, TScramblerTable& out, std::string& error);
// Reads and parses the file; an unreadable file gives the system's reason.
bool LoadScramblerTable(const std::string& path, TScramblerTable& out, std::string& error);
// First 8 hex digits (lower case) of the MD5 of the 256 bytes: short enough
// to read out over the phone when comparing with the server's.
std::string ScramblerFingerprint(const uint8_t* table);
