// The command line of svcdesk-server, and the reasons it gives when it cannot start.
#include "server/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/udp_socket.h"
#include "server/log.h"
#include "server_fixture.h"

namespace {

// Each case gives the arguments and the exact error expected, and an empty error means
// ParseOptions must accept them.
TEST(ServerOptions, ValuesNumbersAndErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"--port", "9.5"}, "--port 9.5: not a whole number"},
      {{"--port", "0x10"}, "--port 0x10: not a whole number"},
      {{"--port", " 7"}, "--port  7: not a whole number"},
      {{"--port", ""}, "--port : not a whole number"},
      {{"--port", "65536"}, "--port 65536: out of range 0..65535"},
      {{"--port", "-1"}, "--port -1: out of range 0..65535"},
      {{"--live-ms", "1.5"}, "--live-ms 1.5: not a whole number"},
      {{"--demo-objects=0"}, "--demo-objects 0: out of range 1..1000000"},
      {{"--seed", "99999999999999999999"},
       "--seed 99999999999999999999: out of range 0..9223372036854775807"},
      {{"--drop", "1.5"}, "--drop 1.5: out of range 0..1"},
      {{"--drop", "nan"}, "--drop nan: not a number"},
      {{"--dup", "0.1x"}, "--dup 0.1x: not a number"},
      {{"--bind", "1.2.3"}, "--bind 1.2.3: not an IPv4 address"},
      {{"--bind=localhost"}, "--bind localhost: not an IPv4 address"},
      {{"--data="}, "--data: needs a value"},
      {{"--port"}, "--port: needs a value"},
      {{"--demo=yes"}, "--demo: takes no value"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-p", "1"}, "unknown option -p"},
      {{"--port", "9100", "--live-ms=250", "--drop=0.1", "--dup", "0.05"}, ""},
      {{"--change-ms", "-1"}, "--change-ms -1: out of range 0..1000000000"},
      {{"--sending-ms=1e4"}, "--sending-ms 1e4: not a whole number"},
      {{"--change-ms", "1000", "--sending-ms=10000"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    srv::ServerOptions o;
    srv::ParsedFlags flags;
    std::string error;
    // The return value must match whether an error is expected, and every error has to be a single
    // line.
    EXPECT_EQ(srv::ParseOptions(c.args, o, flags, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// The attached form is built from the spaced list, so the two forms always list the same options
// and values.
TEST(ServerOptions, BothFormsGiveTheSameOptions) {
  const std::vector<std::string> spaced = {
      "--bind", "0.0.0.0",     "--port",      "9100",           "--data", "d x",
      "--demo", "--demo-seed", "7",           "--demo-objects", "300",    "--live-ms",
      "0",      "--tiles-dir", "t",           "--tiles-cache",  "c",      "--drop",
      "0.25",   "--dup",       "0.5",         "--reorder",      "1",      "--delay",
      "40",     "--seed",      "12345678901", "--stall-files",  "3"};
  std::vector<std::string> attached;
  for (size_t i = 0; i < spaced.size(); ++i) {
    // Only --demo takes no value here, so every other entry swallows the next one: "--port","9100"
    // becomes "--port=9100" and i moves past the value.
    if (spaced[i] == "--demo") {
      attached.push_back(spaced[i]);
    } else {
      attached.push_back(spaced[i] + "=" + spaced[i + 1]);
      ++i;
    }
  }
  for (const auto& args : {spaced, attached}) {
    srv::ServerOptions o;
    srv::ParsedFlags flags;
    std::string error;
    ASSERT_TRUE(srv::ParseOptions(args, o, flags, error)) << error;
    EXPECT_EQ(o.bind, "0.0.0.0");
    EXPECT_EQ(o.port, 9100);
    // A relative --data is resolved against the current folder, and the space in "d x" is kept.
    EXPECT_EQ(o.data_dir, (std::filesystem::current_path() / "d x").string());
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.demo_seed, 7u);
    EXPECT_EQ(o.demo_objects, 300);
    EXPECT_EQ(o.live_event_ms, 0);
    EXPECT_EQ(o.tiles.dir, "t");
    EXPECT_EQ(o.tiles.cache_dir, "c");
    EXPECT_DOUBLE_EQ(o.faults.drop, 0.25);
    EXPECT_DOUBLE_EQ(o.faults.dup, 0.5);
    EXPECT_DOUBLE_EQ(o.faults.reorder, 1.0);
    EXPECT_EQ(o.faults.delay_ms, 40);
    EXPECT_EQ(o.faults.seed, 12345678901u);
    EXPECT_EQ(o.faults.stall_files, 3);
    EXPECT_FALSE(flags.help || flags.version || flags.verbose);
  }
  srv::ServerOptions o;
  srv::ParsedFlags flags;
  std::string error;
  // The short -v sets verbose, and all three flags can be given in one call.
  ASSERT_TRUE(srv::ParseOptions({"--version", "-v", "--help"}, o, flags, error));
  EXPECT_TRUE(flags.version && flags.verbose && flags.help);
}

// Without --data the data live in the user's own data folder, never in a
// folder named after wherever the server was started.
TEST(ServerOptions, DataFolderIsAbsolute) {
  // An absolute XDG folder wins, while an empty or relative one falls back to home/.local/share;
  // with no usable absolute home or XDG the result is empty.
  struct Case {
    std::string home, xdg, expected;
  } cases[] = {
      {"/home/op", "/home/op/xdg", "/home/op/xdg/svcdesk-server"},
      {"/home/op", "", "/home/op/.local/share/svcdesk-server"},
      {"/home/op", "relative/xdg", "/home/op/.local/share/svcdesk-server"},
      {"", "/srv/share", "/srv/share/svcdesk-server"},
      {"", "", ""},
      {"home", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " | " + c.xdg);
    EXPECT_EQ(srv::DefaultDataDir(c.home, c.xdg), c.expected);
  }

  // The value is copied into a string because setenv may invalidate the pointer from getenv, and
  // the variable is restored at the end of the test.
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/srv/xdg", 1);
  // The tile cache defaults to data_dir/tiles. A trailing slash is dropped and a/../b is
  // normalised, while an explicit --tiles-cache leaves the data folder unchanged.
  struct Parsed {
    std::vector<std::string> args;
    std::string data, cache;
  } parsed[] = {
      {{}, "/srv/xdg/svcdesk-server", "/srv/xdg/svcdesk-server/tiles"},
      {{"--data", "/var/lib/svcdesk-server/"},
       "/var/lib/svcdesk-server",
       "/var/lib/svcdesk-server/tiles"},
      {{"--data=a/../b"},
       (std::filesystem::current_path() / "b").string(),
       (std::filesystem::current_path() / "b/tiles").string()},
      {{"--tiles-cache", "/c"}, "/srv/xdg/svcdesk-server", "/c"},
  };
  for (const Parsed& p : parsed) {
    SCOPED_TRACE(p.data);
    srv::ServerOptions o;
    srv::ParsedFlags flags;
    std::string error;
    EXPECT_TRUE(srv::ParseOptions(p.args, o, flags, error)) << error;
    EXPECT_EQ(o.data_dir, p.data);
    EXPECT_EQ(o.tiles.cache_dir, p.cache);
  }
  // The old value is put back, or the variable is removed if it was not set before.
  if (saved)
    setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(ServerOptions, HelpFitsATerminal) {
  std::istringstream help(srv::HelpText());
  int lines = 0;
  // Every help line must be at most 80 columns, and the text must run to more than 20 lines.
  for (std::string line; std::getline(help, line); ++lines) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_GT(lines, 20);
}

// The command is recorded even on error; in the last case the first command, kList, stays and the
// second one is refused.
TEST(ServerOptions, UserCommands) {
  struct Case {
    std::vector<std::string> args;
    srv::UserCommand command;
    std::string user, error;
  } cases[] = {
      {{"--add-user", "Иванов"}, srv::UserCommand::kAdd, "Иванов", ""},
      {{"--remove-user=op"}, srv::UserCommand::kRemove, "op", ""},
      {{"--list-users", "--data", "/d"}, srv::UserCommand::kList, "", ""},
      {{"--add-user"}, srv::UserCommand::kAdd, "", "--add-user: needs a value"},
      {{"--remove-user="}, srv::UserCommand::kRemove, "", "--remove-user: needs a value"},
      {{"--list-users=x"}, srv::UserCommand::kList, "", "--list-users: takes no value"},
      {{"--list-users", "--add-user", "a"},
       srv::UserCommand::kList,
       "",
       "--add-user: one user command at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    srv::ServerOptions o;
    srv::ParsedFlags flags;
    std::string error;
    EXPECT_EQ(srv::ParseOptions(c.args, o, flags, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(flags.user_command, c.command);
    // The user name is checked only in accepted cases.
    if (c.error.empty()) {
      EXPECT_EQ(flags.user, c.user);
    }
  }
}

TEST(ServerStart, SaysWhyAndChecksTheAddressBeforeDemoData) {
  // Logging is turned down so the failing starts print nothing.
  srv::SetLogLevel(srv::LogLevel::kQuiet);
  const std::string base = FreshDir("start");
  std::filesystem::create_directories(base);
  // A regular file named "file" makes a data folder beneath it fail with "Not a directory".
  std::ofstream(base + "/file") << "x";
  // This socket holds an ephemeral loopback port, so the second case finds its address already in
  // use.
  plat::UdpSocket taken;
  ASSERT_TRUE(taken.Open(0, 0x7F000001));

  struct Case {
    std::string bind;
    uint16_t port;
    std::string data;
    std::string error;
  } cases[] = {
      {"127.0.0.1", 0, base + "/file/data",
       "cannot use the data folder " + base + "/file/data: Not a directory"},
      {"127.0.0.1", taken.LocalPort(), base + "/d1",
       "cannot listen on 127.0.0.1:" + std::to_string(taken.LocalPort()) +
           ": Address already in use"},
      {"256.0.0.1", 0, base + "/d2", "bad address 256.0.0.1: not an IPv4 address"},
      {"192.0.2.1", 0, base + "/d3",
       "cannot listen on 192.0.2.1:0: Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    srv::ServerOptions o;
    o.bind = c.bind;
    o.port = c.port;
    o.data_dir = c.data;
    // Demo data are requested so that a missing svcdesk.db shows the address and data folder were
    // checked before any data were built.
    o.demo = true;
    o.demo_objects = 50;
    o.live_event_ms = 0;
    srv::Server s(o);
    EXPECT_FALSE(s.Start());
    EXPECT_EQ(s.error(), c.error);
    // Nothing was built for a server that cannot listen.
    EXPECT_FALSE(std::filesystem::exists(c.data + "/svcdesk.db"));
  }
  std::filesystem::remove_all(base);
}

}  // namespace
