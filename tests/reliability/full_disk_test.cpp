// A full or read-only disk under the working folder (a small tmpfs, mounted
// only when the test may mount: it runs as root in CI and is skipped
// elsewhere): a table file that cannot be written is a lost transfer, not a
// table loaded empty; the table caches keep their previous content; the log
// says what failed; once the disk takes writes again the same workstation logs
// in again and loads the tables exact.
#include <sys/mount.h>

#include <functional>
#include <map>

#include "platform/files.h"
#include "reliability_fixture.h"
#include "tests/support/files.h"

namespace rel {
namespace {

std::map<std::string, std::string> CacheFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/temp")) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.find("cache") == std::string::npos) continue;
    std::string data;
    plat::ReadWholeFile(e.path().string(), data);
    out[e.path().string()] = data;
  }
  return out;
}

TEST(FullDiskTest, TableCachesKeepTheirContentOnAFullOrReadOnlyDisk) {
  const std::string mnt = FreshDir("disk"), sdir = FreshDir("s");
  std::filesystem::create_directories(mnt);
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) {
    std::filesystem::remove_all(mnt);
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() {
      umount2(dir.c_str(), MNT_DETACH);
      std::filesystem::remove_all(dir);
    }
  } unmount{mnt};
  const std::string wdir = mnt + "/w";
  auto server = MakeServer(sdir, 300);
  ASSERT_TRUE(server);
  {
    Workstation w(server->port(), wdir);
    ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }));
  }
  struct Fault {
    const char* what;
    const char* logged;  // what the log is to say failed
    std::function<void()> on, off;
  } faults[] = {
      {"full disk", "file write failed ",
       [&] {
         // Fill the disk to the last byte.
         plat::File filler;
         ASSERT_TRUE(filler.Open(mnt + "/filler", plat::File::kCreate));
         std::string block(4096, 'f');
         while (filler.Write(block.data(), static_cast<int64_t>(block.size()))) {
         }
         while (filler.Write(block.data(), 1)) {
         }
       },
       [&] { std::filesystem::remove(mnt + "/filler"); }},
      {"read-only disk", "file open failed ",
       [&] { ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0); },
       [&] { ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0); }},
  };
  int added = 0;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    const auto before = CacheFiles(wdir);
    ASSERT_GT(before.size(), 4u);
    // The server's data changes, so the next load would rewrite every cache.
    for (int i = 0; i < 150; ++i, ++added)
      server->AddRecord("object", {{"name", "late " + std::to_string(added)},
                                   {"number", std::to_string(900 + added)}});
    fault.on();
    {
      Workstation w(server->port(), wdir);
      // A table file that cannot be written is a lost transfer, never a table loaded empty.
      ASSERT_TRUE(w.WaitNotice("disconnected"));
      // Logged in again: the link is past the lost transfer, and any notice
      // of it stands before this one.
      ASSERT_TRUE(w.WaitNotice("connected"));
      EXPECT_FALSE(w.SawNotice("tableload"));
      const auto after = CacheFiles(wdir);
      for (const auto& [path, data] : before) {
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path << " lost";
        EXPECT_TRUE(it->second == data) << path << " changed";
      }
      // The disk back: the same workstation logs in again and ends exact.
      fault.off();
      ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }));
      EXPECT_EQ(TablesDiffer(w, *server), "");
    }
    // The log kept what it could not write then, and says what failed.
    EXPECT_NE(testsupport::LogText(wdir).find(fault.logged), std::string::npos)
        << fault.logged << testsupport::LogText(wdir);
    // And a new start reads the caches back and ends exact.
    {
      Workstation w(server->port(), wdir);
      ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }));
      EXPECT_EQ(TablesDiffer(w, *server), "");
    }
    std::filesystem::remove_all(wdir + "/logs");
  }
  server.reset();
  std::filesystem::remove_all(sdir);
}

}  // namespace
}  // namespace rel
