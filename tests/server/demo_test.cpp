// The demo data: deterministic from its seed, loadable by the real link, with
// photos behind every sending and a day of technician events.
#include "server/demo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/history.h"
#include "link/link.h"
#include "platform/files.h"
#include "server_fixture.h"
#include "tehwork/tehwork.h"

namespace {

// Port 0 leaves the choice of port to the system. Every server built from these options creates
// demo data for 400 objects.
srv::ServerOptions DemoOptions(const std::string& dir) {
  srv::ServerOptions o;
  o.port = 0;
  o.data_dir = dir;
  o.demo = true;
  o.demo_objects = 400;
  o.live_event_ms = 0;
  o.history_name = "hx8_20261211";
  return o;
}

TEST(DemoTest, SameSeedSameDataAndEverySendingHasItsPhotos) {
  srv::SetLogLevel(srv::LogLevel::kQuiet);
  std::string d1 = FreshDir("demo"), d2 = FreshDir("demo");
  // The two servers get identical options and so the same seed, and their table files are compared
  // byte for byte.
  srv::Server s1(DemoOptions(d1)), s2(DemoOptions(d2));
  ASSERT_TRUE(s1.Start());
  ASSERT_TRUE(s2.Start());
  for (const char* t : {"object", "mobphoto", "photo", "zamech"}) {
    Bytes a = s1.With([&](srv::ServerCore& c) { return c.store().Table(t)->TableFile({}); });
    Bytes b = s2.With([&](srv::ServerCore& c) { return c.store().Table(t)->TableFile({}); });
    EXPECT_EQ(a, b) << t;
  }
  s1.With([&](srv::ServerCore& c) {
    srv::ServerTable* m = c.store().Table("mobphoto");
    // 40 sendings are expected for the 400 objects.
    EXPECT_EQ(m->Count(), 40);
    EXPECT_EQ(c.store().Table("object")->Count(), 400);
    EXPECT_GT(c.store().Table("photo")->Count(), 0);
    EXPECT_GT(c.store().Table("zamech")->Count(), 0);
    for (int k = 0; k < m->Count(); ++k) {
      std::string list = m->GetText(k, m->def().Col("filename"));
      int files = 0;
      // The filename column holds a comma-separated list. p is where the next entry starts and e
      // is the comma that ends it, or npos for the last entry. For "photo\\a.jpg,photo\\b.jpg" the
      // loop runs twice and then p becomes npos.
      for (size_t p = 0; p != std::string::npos;) {
        size_t e = list.find(',', p);
        std::string f = list.substr(p, e == std::string::npos ? e : e - p);
        ASSERT_EQ(f.rfind("photo\\", 0), 0u) << f;
        Bytes jpeg;
        // substr(6) drops the six-character "photo\\" prefix, leaving the file's name inside
        // PhotoDir.
        ASSERT_TRUE(plat::ReadWholeFile(c.PhotoDir() + "/" + f.substr(6), jpeg)) << f;
        ASSERT_GT(jpeg.size(), 100u);
        ++files;
        p = e == std::string::npos ? e : e + 1;
      }
      EXPECT_GE(files, 1);
      EXPECT_LE(files, 3);
    }
    // The demo data includes a "demo"/"demo" user.
    EXPECT_EQ(c.store().CheckUser("demo", "demo") > 0, true);
  });
  s1.Stop();
  s2.Stop();
  std::filesystem::remove_all(d1);
  std::filesystem::remove_all(d2);
}

// Whatever the time of day the server starts, the day already written brings
// every demo technician onto the technicians page (an instruction alone would
// not: it never introduces a technician).
TEST(DemoTest, EveryTechnicianIsOnThePageWhateverTheHour) {
  srv::SetLogLevel(srv::LogLevel::kQuiet);
  // Seconds of the day: one minute past midnight, 01:18, 09:01, 13:00 and the last second. Each is
  // run with three seeds, in a fresh folder every time.
  for (int now : {60, 4680, 9 * 3600 + 60, 13 * 3600, 86399}) {
    for (uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("second of day " + std::to_string(now) + ", seed " + std::to_string(seed));
      std::string dir = FreshDir("day");
      srv::CoreOptions o;
      o.data_dir = dir;
      o.history_name = "hx8_20261211";
      srv::ServerCore core(o);
      ASSERT_TRUE(core.Open());
      ASSERT_TRUE(srv::CreateDemoData(core, seed, 50));
      srv::DemoDay day(core, seed);
      day.FillDay(now);
      THistoryData h;
      // The replay reads the day the way a workstation would, from copies of the core's three
      // arrays once the header is parsed.
      h.Zag.assign(core.history().Zag().begin(), core.history().Zag().end());
      h.Zap.assign(core.history().Zap().begin(), core.history().Zap().end());
      h.Memo.assign(core.history().Memo().begin(), core.history().Memo().end());
      h.ParseHeader();
      TTehWorkReplay replay;
      replay.Rebuild(h, nullptr);
      // The page must show one technician for each demo technician.
      EXPECT_EQ(replay.TehWork().size(), srv::DemoTechnicians().size());
      std::filesystem::remove_all(dir);
    }
  }
}

}  // namespace
