// setup.ini: exactly the keys the program uses, in two layers. The office's
// /etc/svcdesk/setup.ini gives every key its default; the user's own setup.ini
// in the working folder overrides it key by key. Writes go to the user's file
// only: the office's file is the administrator's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/inifile.h"

class TSetupIni {
 public:
  // The office's file: SVCDESK_SYSTEM_SETUP_INI when set (an empty value: no
  // office file), else the path the build names (/etc/svcdesk/setup.ini).
  static std::string SystemPath();

  // dir: the working folder, ending in '/'. system: the office's file (empty:
  // none).
  explicit TSetupIni(const std::string& dir) : TSetupIni(dir, SystemPath()) {}
  TSetupIni(const std::string& dir, const std::string& system)
      : ini_(dir + "setup.ini"), system_(system) {}

  // ServerHost/Address: one or more addresses separated by ",".
  std::string Address() const;
  // ServerHost/PortU, kept in 16 bits.
  uint16_t PortU() const;
  // ServerHost/Port: the photo program's port key.
  uint16_t Port() const;
  // ServerHost/ScramblerTable: the site's scrambler table file; empty for
  // the built-in table.
  std::string ScramblerTable() const;
  // The file the table name is taken relative to: the folder of the setup.ini
  // that named it, ending in '/' (empty when neither does).
  std::string ScramblerTableBase() const;
  // Main/Cache: the map's tile cache folder; empty for the default.
  std::string Cache() const;
  // Main/DefaultScreen: the screen-settings file name.
  std::string DefaultScreen() const;
  bool WriteDefaultScreen(const std::string& name);
  // Main/UserDefault: the last user name entered.
  std::string UserDefault() const;
  bool WriteUserDefault(const std::string& name);

  // Main/Notify: new sendings announced (desktop notification, tray icon,
  // the count in the title); on by default.
  bool Notify() const;
  bool WriteNotify(bool on);

  // Map/LabelsApart: the map's label boxes placed without overlap (on by default).
  bool LabelsApart() const;
  bool WriteLabelsApart(bool on);

  // The server settings as the server-settings dialog writes them (port: the
  // key `port_key`, "PortU" or "Port"). All three go to the user's file.
  bool WriteServer(const std::string& address, const std::string& port_key, uint16_t port,
                   const std::string& scrambler_table);
  // Whether either file names a server (ServerHost/Address).
  bool NamesServer() const;

  // The file a key's value comes from: the user's, the office's, or empty for
  // the program's default.
  std::string Source(const std::string& section, const std::string& key) const;
  // For the log: "setting [ServerHost] Address=10.0.0.5 (from /etc/...)" for
  // Address, the port key and ScramblerTable.
  std::vector<std::string> ServerSourceLines(const std::string& port_key) const;

  const std::string& path() const { return ini_.path(); }
  const std::string& system_path() const { return system_; }

 private:
  // The value from the user's file, else from the office's; false when
  // neither has the key. from: the file it came from.
  bool Lookup(const std::string& section, const std::string& key, std::string& value,
              std::string* from = nullptr) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;

  plat::IniFile ini_;
  std::string system_;
};
