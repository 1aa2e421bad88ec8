// Qt's own warnings and errors: still on stderr, and also in the program's
// daily log once there is one, where support looks first.
#pragma once
#include <functional>
#include <string>

// Installs the handler (once; later calls do nothing).
void InstallQtMessageLog();
// Where lines go besides stderr (nullptr: nowhere). Called only for messages
// raised on the main thread, so the sink may touch what the main thread owns.
void SetQtMessageSink(std::function<void(const std::string&)> sink);
// The log line for a message: "qt warning: text (category)", Windows-1251.
std::string QtMessageLine(int type, const std::string& category, const std::string& utf8);
