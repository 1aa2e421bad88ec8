/*
 * Reads the program's setup.ini keys from two layers: the user's file in the working folder first,
 * then the office's file. Writes go to the user's file only. Lookup is the single path every read
 * takes. It also reports which file answered, which ScramblerTableBase, Source and
 * ServerSourceLines use to name the origin of a value.
 */
#include "app/setup_ini.h"

#include <cstdlib>
#include <utility>

#include "platform/text1251.h"

#ifndef SVCDESK_SYSTEM_SETUP
#define SVCDESK_SYSTEM_SETUP "/etc/svcdesk/setup.ini"
#endif

namespace {
// Used for both PortU and Port when neither file has the key.
constexpr int kDefaultPort = 9010;

// "/etc/svcdesk/setup.ini" gives "/etc/svcdesk/"; a path without '/' gives an empty string.
std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

std::string TSetupIni::SystemPath() {
  const char* env = std::getenv("SVCDESK_SYSTEM_SETUP_INI");
  // A set but empty variable gives an empty path, which Lookup treats as no office file.
  return env != nullptr ? std::string(env) : std::string(SVCDESK_SYSTEM_SETUP);
}

bool TSetupIni::Lookup(const std::string& section, const std::string& key, std::string& value,
                       std::string* from) const {
  if (ini_.Find(section, key, value)) {
    if (from != nullptr) *from = ini_.path();
    return true;
  }
  // A new IniFile is built on each lookup, so nothing is kept between reads.
  if (!system_.empty() && plat::IniFile(system_).Find(section, key, value)) {
    if (from != nullptr) *from = system_;
    return true;
  }
  return false;
}

std::string TSetupIni::ReadString(const std::string& section, const std::string& key,
                                  const std::string& def) const {
  std::string v;
  return Lookup(section, key, v) ? v : def;
}

// The layer that has the key decides, as a single file would: a value there
// that is not a number gives the default, not the office's value.
int TSetupIni::ReadInteger(const std::string& section, const std::string& key, int def) const {
  std::string v;
  int n = 0;
  return Lookup(section, key, v) && plat::IniParseInteger(v, n) ? n : def;
}

std::string TSetupIni::Address() const {
  return ReadString("ServerHost", "Address", "127.0.0.1");
}

uint16_t TSetupIni::PortU() const {
  // The cast keeps the low 16 bits: 70000 becomes 4464.
  return static_cast<uint16_t>(ReadInteger("ServerHost", "PortU", kDefaultPort));
}

uint16_t TSetupIni::Port() const {
  return static_cast<uint16_t>(ReadInteger("ServerHost", "Port", kDefaultPort));
}

std::string TSetupIni::ScramblerTable() const {
  return ReadString("ServerHost", "ScramblerTable", "");
}

std::string TSetupIni::ScramblerTableBase() const {
  std::string v, from;
  // The folder of whichever layer holds the key, so an office-named table is taken relative to the
  // office file's folder.
  return Lookup("ServerHost", "ScramblerTable", v, &from) ? Dirname(from) : std::string();
}

std::string TSetupIni::Cache() const {
  return ReadString("Main", "Cache", "");
}

std::string TSetupIni::DefaultScreen() const {
  return ReadString("Main", "DefaultScreen", "");
}

bool TSetupIni::WriteDefaultScreen(const std::string& name) {
  return ini_.WriteString("Main", "DefaultScreen", name);
}

std::string TSetupIni::UserDefault() const {
  return ReadString("Main", "UserDefault", "");
}

bool TSetupIni::WriteUserDefault(const std::string& name) {
  return ini_.WriteString("Main", "UserDefault", name);
}

// Any nonzero integer means on. A value that is not a number gives the default, which is on.
bool TSetupIni::Notify() const {
  return ReadInteger("Main", "Notify", 1) != 0;
}

bool TSetupIni::WriteNotify(bool on) {
  return ini_.WriteBool("Main", "Notify", on);
}

bool TSetupIni::LabelsApart() const {
  // On unless switched off: over the demo day at city zoom most labels lie
  // on others when left where their markers put them.
  return ReadInteger("Map", "LabelsApart", 1) != 0;
}

bool TSetupIni::WriteLabelsApart(bool on) {
  return ini_.WriteBool("Map", "LabelsApart", on);
}

bool TSetupIni::WriteServer(const std::string& address, const std::string& port_key, uint16_t port,
                            const std::string& scrambler_table) {
  // Stops at the first write that fails; later keys are not attempted.
  return ini_.WriteString("ServerHost", "Address", address) &&
         ini_.WriteInteger("ServerHost", port_key, port) &&
         ini_.WriteString("ServerHost", "ScramblerTable", scrambler_table);
}

bool TSetupIni::NamesServer() const {
  std::string v;
  // A value made only of spaces, tabs and commas, such as " , ", does not name a server.
  return Lookup("ServerHost", "Address", v) && v.find_first_not_of(" \t,") != std::string::npos;
}

std::string TSetupIni::Source(const std::string& section, const std::string& key) const {
  std::string v, from;
  return Lookup(section, key, v, &from) ? from : std::string();
}

std::vector<std::string> TSetupIni::ServerSourceLines(const std::string& port_key) const {
  // Masking matches the uint16_t cast of PortU and Port, so the log shows the port actually used
  // (70000 shows as 4464).
  const std::string port =
      std::to_string(ReadInteger("ServerHost", port_key, kDefaultPort) & 0xFFFF);
  const std::pair<std::string, std::string> keys[] = {
      {"Address", Address()}, {port_key, port}, {"ScramblerTable", ScramblerTable()}};
  std::vector<std::string> lines;
  for (const auto& [key, value] : keys) {
    // A second lookup per key, made only to name its origin; no origin means the value is the
    // program's default.
    const std::string from = Source("ServerHost", key);
    // File names are UTF-8, the log's texts Windows-1251.
    lines.push_back("setting [ServerHost] " + key + "=" + value + " (" +
                    (from.empty() ? std::string("default") : "from " + plat::Utf8ToCp1251(from)) +
                    ")");
  }
  return lines;
}
