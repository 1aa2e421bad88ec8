// The workstation (svcdesk, as a process) against the stand-in server, killed
// with SIGKILL at twenty moments chosen by a seed: while its tables load (and
// the map writes its screen file at start), while changes and history are
// pushed to it, and at rest; started again each time. After a last clean run
// every table equals the server's, every cache and history file checks, every
// message its backlog held reached the server in order, and temp/ holds
// nothing a run left behind.
//
// SVCDESK_CRASH_SEED=n repeats a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "tables/cache.h"
#include "tests/reliability/reliability_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::ReadFile;

const std::string kDesk = SVCDESK_BINARY_DIR "/app/svcdesk";
constexpr int kKills = 20;
constexpr int kEntries = 40;
constexpr int kObjects = 60;

std::string Entry(int i) {
  return "{\"$c$\":\"crashbk\",\"n\":\"" + std::to_string(i) + "\"}";
}

uint32_t Seed() {
  if (const char* s = std::getenv("SVCDESK_CRASH_SEED"))
    return static_cast<uint32_t>(std::atoll(s));
  return static_cast<uint32_t>(std::random_device{}());
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FreshDir("crash");
    server_ = testsupport::StartStandIn(testsupport::DemoOptions(dir_ / "server", kObjects));
    ASSERT_TRUE(server_);
    work_ = dir_ / "work";
    fs::create_directories(work_);
    testsupport::WriteFile(work_ / "setup.ini", testsupport::SetupIni(server_->port(), "PortU"));
    std::vector<std::string> entries;
    for (int i = 0; i < kEntries; ++i) entries.push_back(Entry(i));
    rel::WriteBacklog(work_.string(), entries);
  }
  void TearDown() override {
    server_.reset();
    testsupport::RemoveTree(dir_);
  }

  std::unique_ptr<Process> Start() {
    fs::remove(Dump());
    return std::make_unique<Process>(
        kDesk, std::vector<std::string>{"--state-dump", Dump().string()}, work_.string(),
        std::map<std::string, std::string>{{"SVCDESK_USER", testsupport::kUser},
                                           {"SVCDESK_PASSWORD", testsupport::kPassword}});
  }
  fs::path Dump() const { return dir_ / "state.json"; }
  bool Loaded() { return ReadFile(Dump()).find("\"tables_loaded\": true") != std::string::npos; }

  // A change to a record of each kind of push, and an event of the day.
  void Push(int k) {
    server_->EditRecord("object", 1 + k % kObjects,
                        {{"name", "crash " + std::to_string(k)}, {"phone", std::to_string(k)}});
    if (k % 5 == 0)
      server_->AddRecord("zamech", {{"number", std::to_string(100 + k % kObjects)},
                                    {"name", "z" + std::to_string(k)},
                                    {"tech", "t"},
                                    {"city", "c"}});
    server_->AppendHistory(rel::Ev(k));
  }

  // The backlog's entries in the order they first reached the server.
  std::vector<int> FirstArrivals() {
    std::vector<int> order;
    std::vector<bool> seen(kEntries, false);
    for (const std::string& c : server_->ReceivedCommands()) {
      if (GetValueFromJSON(c, "$c$") != "crashbk") continue;
      const int n = std::atoi(GetValueFromJSON(c, "n").c_str());
      if (n >= 0 && n < kEntries && !seen[static_cast<size_t>(n)]) {
        seen[static_cast<size_t>(n)] = true;
        order.push_back(n);
      }
    }
    return order;
  }

  // The history files as the server has them.
  bool HistoryFilesMatch() {
    return server_->With([&](srv::ServerCore& c) {
      THistory place(c.history().Name(), work_.string());
      place.ServerPort = "127.0.0.1-" + std::to_string(server_->port()) + "/";
      const Bytes& zag = c.history().Zag();
      const Bytes& zap = c.history().Zap();
      return ReadFile(place.SegmentPath(THistorySegment::Zag)) ==
                 std::string(zag.begin(), zag.end()) &&
             ReadFile(place.SegmentPath(THistorySegment::Zap)) ==
                 std::string(zap.begin(), zap.end());
    });
  }

  // The workstation's log lines about those files, to tell what became of them.
  std::string LogLinesNaming(const std::vector<std::string>& files) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work_ / "logs", ec)) {
      const std::string log = ReadFile(e.path());
      size_t start = 0;
      for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end + 1 - start);
        for (const std::string& f : files)
          if (line.find(fs::path(f).filename().string()) != std::string::npos ||
              line.find("stop:") != std::string::npos)
            out += line;
      }
    }
    return out;
  }

  fs::path dir_, work_;
  std::unique_ptr<srv::Server> server_;
};

// What temp/ holds that a run should not have left: any file directly in it
// (downloads are consumed or removed) and any spare file at any depth.
std::vector<std::string> Leftovers(const fs::path& temp) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(temp, ec); it != fs::end(it); it.increment(ec)) {
    const fs::path& p = it->path();
    if (!it->is_regular_file()) continue;
    if (p.parent_path() == temp || p.extension() == ".tmp") out.push_back(p.string());
  }
  return out;
}

// Every cache file unscrambles to its own digest; every structure file to
// its table's header.
std::vector<std::string> BadCaches(const fs::path& temp) {
  std::vector<std::string> bad;
  for (const char* table : rel::kTables) {
    const fs::path folder = temp / table;
    std::vector<uint8_t> bytes;
    if (tables::ReadCacheFile((folder / (std::string(table) + ".cacheb")).string(), bytes) !=
            tables::CacheRead::kOk ||
        bytes.size() < 23 || bytes[2] != std::string(table).size() ||
        std::string(bytes.begin() + 3, bytes.begin() + 3 + bytes[2]) != table) {
      bad.push_back(folder.string() + " structure");
      continue;
    }
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cache" && ext != ".1cache") continue;
      std::vector<uint8_t> file;
      if (tables::ReadCacheFile(e.path().string(), file) != tables::CacheRead::kOk ||
          file.size() < 19) {
        bad.push_back(e.path().string());
        continue;
      }
      const auto digest = plat::Md5(file.data() + 19, file.size() - 19);
      if (!std::equal(digest.begin(), digest.end(), file.begin() + 3))
        bad.push_back(e.path().string());
    }
  }
  return bad;
}

TEST_F(CrashTest, KilledAtRandomMomentsLosesNothingAndLeavesNothing) {
  const uint32_t seed = Seed();
  std::cout << "crash seed " << seed << " (SVCDESK_CRASH_SEED repeats it)\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int pushes = 0;
  const char* const phases[] = {"while loading", "under pushes", "at rest"};
  for (int i = 0; i < kKills; ++i) {
    const int phase = between(0, 2);
    SCOPED_TRACE("kill " + std::to_string(i + 1) + " " + phases[phase]);
    auto p = Start();
    ASSERT_TRUE(p->Started());
    if (phase == 0) {
      // From the first moment: the working folder, the screen file, the
      // log-in, the table files and the photo still coming.
      std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 1500)));
    } else {
      ASSERT_TRUE(Process::WaitFor([&] { return Loaded(); }, 60000)) << p->Stderr();
      if (phase == 1) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(between(20, 800));
        while (std::chrono::steady_clock::now() < until) {
          Push(pushes++);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 1000)));
      }
    }
    ASSERT_TRUE(p->Running()) << "ended by itself: " << p->Stderr();
    p->Signal(SIGKILL);
    EXPECT_EQ(p->Wait(10000), 128 + SIGKILL);
  }

  // The last start, clean: loaded, caught up, the backlog sent; then stopped.
  {
    auto p = Start();
    ASSERT_TRUE(Process::WaitFor([&] { return Loaded(); }, 60000)) << p->Stderr();
    EXPECT_TRUE(Process::WaitFor([&] { return FirstArrivals().size() == kEntries; }, 60000))
        << FirstArrivals().size() << " of " << kEntries << " backlog entries reached the server";
    EXPECT_TRUE(Process::WaitFor([&] { return HistoryFilesMatch(); }, 60000));
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(20000), 0) << p->Stderr();
  }
  const fs::path temp = work_ / "temp";
  const std::vector<std::string> left = Leftovers(temp);
  EXPECT_EQ(left, std::vector<std::string>{}) << LogLinesNaming(left);
  EXPECT_EQ(BadCaches(temp), std::vector<std::string>{});
  EXPECT_TRUE(HistoryFilesMatch());
  std::vector<int> in_order(kEntries);
  for (int n = 0; n < kEntries; ++n) in_order[static_cast<size_t>(n)] = n;
  EXPECT_EQ(FirstArrivals(), in_order);

  // The tables as those files give them, brought up to date by the server,
  // equal its own.
  rel::Workstation w(server_->port(), work_.string());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return w.Loaded(); }, 60000));
  EXPECT_EQ(rel::TablesDiffer(w, *server_), "");
}

}  // namespace
