/*
 * Turns the command line into ServerOptions and ParsedFlags. Each argument is checked strictly,
 * whether it is a whole number, a fraction or non-empty text, and the first bad one stops parsing
 * with a one-line error. After the loop, ParseOptions supplies a default data folder from the
 * environment when none was given, makes the folder absolute and normalised, and derives the
 * default tile cache from it. InstallScramblerTable uses the built-in table when none was named;
 * otherwise it loads and installs the named file.
 */
#include "server/options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "foundation/scrambler.h"
#include "foundation/scrambler_table.h"
#include "platform/udp_socket.h"

namespace srv {

std::string HelpText() {
  return "Usage: svcdesk-server [options]\n"
         "The stand-in central server for the svcdesk workstation (UDP).\n"
         "\n"
         "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
         "  --port N           UDP port (default 9010; 0 = any free port)\n"
         "  --data DIR         data folder: database, photos, history\n"
         "                     (default $XDG_DATA_HOME/svcdesk-server)\n"
         "  --demo             create demo data on first start (user demo, password demo)\n"
         "                     and keep adding technician events\n"
         "  --demo-seed N      seed of the demo data (default 1)\n"
         "  --demo-objects N   number of demo objects (default 5000)\n"
         "  --live-ms N        demo: a technician event every N ms (default 5000, 0 none)\n"
         "  --tiles-dir DIR    map tiles from DIR/z/x/y.png\n"
         "  --tiles-url URL    map tiles fetched from URL ({z}, {x}, {y} replaced), cached\n"
         "  --tiles-cache DIR  cache of fetched tiles (default DATA/tiles)\n"
         "  --change-ms N      an object record changes every N ms (soak; 0 = never)\n"
         "  --sending-ms N     a new photo sending every N ms (soak; 0 = never)\n"
         "  --drop P           lose each datagram with probability P (both directions)\n"
         "  --dup P            duplicate each datagram with probability P\n"
         "  --reorder P        hold a datagram back behind the next with probability P\n"
         "  --delay MS         delay every datagram by MS milliseconds\n"
         "  --seed N           seed of the fault injection (default 1)\n"
         "  --stall-files N    the first N files sent stop half-way (the server stays up)\n"
         "  --scrambler-table FILE  the site's scrambler table: 256 bytes, or 256 integers\n"
         "                     (decimal or 0x hex) as text; default: the built-in table\n"
         "  --table-copies DIR a copy of each table file sent goes into DIR (benchmarks)\n"
         "  --verbose          log every command received\n"
         "  --add-user NAME    add the user NAME, or give NAME a new password; the\n"
         "                     password is the first line of standard input\n"
         "  --remove-user NAME remove the user NAME\n"
         "  --list-users       list the users' names\n"
         "  --help             this text\n"
         "  --version          the version\n"
         "\n"
         "The user commands act on the database of the data folder and exit; a\n"
         "running server sees their changes at the next log-in. SIGTERM, SIGINT and\n"
         "SIGHUP stop the server cleanly.\n"
         "\n"
         "A value may also follow the option after \"=\" (--port=9100). Numbers are whole\n"
         "decimal numbers, P a fraction from 0 to 1. Without --tiles-dir or --tiles-url\n"
         "the server draws the tiles itself.\n";
}

std::string DefaultDataDir(const std::string& home, const std::string& xdg_data_home) {
  // Only an absolute XDG_DATA_HOME counts. For example, XDG_DATA_HOME "data" with HOME "/home/u"
  // gives "/home/u/.local/share/svcdesk-server".
  if (!xdg_data_home.empty() && xdg_data_home.front() == '/')
    return xdg_data_home + "/svcdesk-server";
  if (!home.empty() && home.front() == '/') return home + "/.local/share/svcdesk-server";
  return {};
}

namespace {

// A whole decimal number in [lo, hi]: "9.5", "0x10", "1e3", " 7" and "" are not.
bool Whole(const std::string& v, int64_t lo, int64_t hi, int64_t& out, std::string& why) {
  int64_t n = 0;
  const char* end = v.data() + v.size();
  // from_chars accepts no leading space or '+'. It stops at the first non-digit, so "9.5" leaves p
  // at '.', which fails the p != end test.
  auto [p, ec] = std::from_chars(v.data(), end, n);
  if (v.empty() || ec == std::errc::invalid_argument || p != end) {
    why = "not a whole number";
    return false;
  }
  // An overlong number such as "99999999999999999999" still consumes every digit. It therefore
  // passes the first check and is reported here as out of range.
  if (ec == std::errc::result_out_of_range || n < lo || n > hi) {
    why = "out of range " + std::to_string(lo) + ".." + std::to_string(hi);
    return false;
  }
  out = n;
  return true;
}

// A decimal fraction in [lo, hi] ("0.05", "1").
bool Fraction(const std::string& v, double lo, double hi, double& out, std::string& why) {
  double d = 0;
  const char* end = v.data() + v.size();
  // The fixed format reads no exponent. "1e3" stops at 'e' and is rejected because p is not at the
  // end.
  auto [p, ec] = std::from_chars(v.data(), end, d, std::chars_format::fixed);
  if (v.empty() || ec != std::errc() || p != end || !std::isfinite(d)) {
    why = "not a number";
    return false;
  }
  if (!(d >= lo && d <= hi)) {
    why = "out of range 0..1";
    return false;
  }
  out = d;
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, ServerOptions& o, ParsedFlags& flags,
                  std::string& error) {
  flags = ParsedFlags{};
  std::string tiles_cache;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--opt=value" is "--opt value".
    std::string a = args[i];
    std::optional<std::string> attached;
    // Only arguments starting with "--" are split, at the first '='. "--port=9100" becomes
    // "--port" with the value "9100". "-h=x" is not split and falls through to "unknown option".
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      attached = a.substr(eq + 1);
      a.resize(eq);
    }
    // The attached value is used up first. Otherwise the next argument is taken and i advances
    // past it, so the loop does not read it as an option.
    auto value = [&](std::string& out) {
      if (attached) {
        out = *attached;
        attached.reset();
        return true;
      }
      if (i + 1 >= args.size()) {
        error = a + ": needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto whole = [&](int64_t lo, int64_t hi, auto& out) {
      std::string v, why;
      int64_t n = 0;
      if (!value(v)) return false;
      if (!Whole(v, lo, hi, n, why)) {
        error = a + " " + v + ": " + why;
        return false;
      }
      // Each option's range fits its field's type, so this narrowing cast keeps the value
      // unchanged.
      out = static_cast<std::remove_reference_t<decltype(out)>>(n);
      return true;
    };
    auto fraction = [&](double& out) {
      std::string v, why;
      if (!value(v)) return false;
      if (!Fraction(v, 0, 1, out, why)) {
        error = a + " " + v + ": " + why;
        return false;
      }
      return true;
    };
    // An empty value, such as "--data=", is refused like a missing one.
    auto text = [&](std::string& out) {
      if (!value(out)) return false;
      if (out.empty()) {
        error = a + ": needs a value";
        return false;
      }
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      flags.help = true;
    } else if (a == "--version") {
      flags.version = true;
    } else if (a == "--verbose" || a == "-v") {
      flags.verbose = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--add-user" || a == "--remove-user" || a == "--list-users") {
      // A second user command in one command line is rejected, whichever the first was.
      if (flags.user_command != UserCommand::kNone) {
        error = a + ": one user command at a time";
        return false;
      }
      flags.user_command = a == "--add-user"      ? UserCommand::kAdd
                           : a == "--remove-user" ? UserCommand::kRemove
                                                  : UserCommand::kList;
      // Only --list-users runs without a NAME.
      if (flags.user_command != UserCommand::kList) ok = text(flags.user);
    } else if (a == "--bind") {
      uint32_t ip = 0;
      ok = text(o.bind);
      if (ok && !plat::ParseIpv4(o.bind, ip)) {
        error = "--bind " + o.bind + ": not an IPv4 address";
        ok = false;
      }
    } else if (a == "--data") {
      ok = text(o.data_dir);
    } else if (a == "--tiles-dir") {
      ok = text(o.tiles.dir);
    } else if (a == "--tiles-url") {
      ok = text(o.tiles.url);
    } else if (a == "--scrambler-table") {
      ok = text(o.scrambler_table);
    } else if (a == "--tiles-cache") {
      ok = text(tiles_cache);
    } else if (a == "--table-copies") {
      ok = text(o.table_copies);
    } else if (a == "--port") {
      ok = whole(0, 65535, o.port);
    } else if (a == "--demo-seed") {
      ok = whole(0, INT64_MAX, o.demo_seed);
    } else if (a == "--demo-objects") {
      ok = whole(1, 1000000, o.demo_objects);
    } else if (a == "--live-ms") {
      ok = whole(0, 1000000000, o.live_event_ms);
    } else if (a == "--change-ms") {
      ok = whole(0, 1000000000, o.change_ms);
    } else if (a == "--sending-ms") {
      ok = whole(0, 1000000000, o.sending_ms);
    } else if (a == "--drop") {
      ok = fraction(o.faults.drop);
    } else if (a == "--dup") {
      ok = fraction(o.faults.dup);
    } else if (a == "--reorder") {
      ok = fraction(o.faults.reorder);
    } else if (a == "--delay") {
      ok = whole(0, 60000, o.faults.delay_ms);
    } else if (a == "--stall-files") {
      ok = whole(0, 1000000, o.faults.stall_files);
    } else if (a == "--seed") {
      ok = whole(0, INT64_MAX, o.faults.seed);
    } else {
      error = "unknown option " + a;
      return false;
    }
    if (!ok) return false;
    // A value left unused means a switch was given one. For example, "--demo=1" fails with
    // "--demo: takes no value".
    if (attached) {
      error = a + ": takes no value";
      return false;
    }
  }
  if (o.data_dir.empty()) {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    o.data_dir = DefaultDataDir(home ? home : "", xdg ? xdg : "");
    // --help and --version still succeed without a data folder. In that case the function returns
    // here with the folder left empty.
    if (o.data_dir.empty() && !flags.help && !flags.version) {
      error = "no data folder: give --data (neither XDG_DATA_HOME nor HOME names one)";
      return false;
    }
  }
  if (o.data_dir.empty()) return true;
  // Absolute, so that the log names the real place and a later change of the
  // current folder changes nothing.
  std::error_code ec;
  const std::filesystem::path data = std::filesystem::absolute(o.data_dir, ec);
  if (ec) {
    error = "--data " + o.data_dir + ": " + ec.message();
    return false;
  }
  // Normalising removes "." and ".." parts, and the trailing slash is dropped except for the root.
  // For example, "/srv/./data/" becomes "/srv/data".
  o.data_dir = data.lexically_normal().string();
  if (o.data_dir.size() > 1 && o.data_dir.back() == '/') o.data_dir.pop_back();
  // The default cache is set only after the data folder is final, so it lands inside the absolute
  // folder. A given --tiles-cache is kept as typed.
  o.tiles.cache_dir = tiles_cache.empty() ? o.data_dir + "/tiles" : tiles_cache;
  return true;
}

bool InstallScramblerTable(const ServerOptions& o, std::string& message) {
  if (o.scrambler_table.empty()) {
    SetScramblerTable(BuiltinScramblerTable());
    message = "scrambler table: built-in";
    return true;
  }
  TScramblerTable t;
  std::string error;
  if (!LoadScramblerTable(o.scrambler_table, t, error)) {
    message = "scrambler table " + o.scrambler_table + ": " + error;
    return false;
  }
  SetScramblerTable(t.data());
  // The log line names the file and its fingerprint, so the log shows which table was loaded.
  message = "scrambler table: " + o.scrambler_table + " (" + ScramblerFingerprint(t.data()) + ")";
  return true;
}

}  // namespace srv
