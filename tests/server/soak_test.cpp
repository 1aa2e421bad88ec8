// The soak traffic: a change and a sending on their own paces, counted as the
// benchmark reads them.
#include "server/soak.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/demo.h"
#include "server/log.h"
#include "server_fixture.h"

namespace {

TEST(SoakLoad, ChangesAndSendingsComeOnTheirPace) {
  srv::SetLogLevel(srv::LogLevel::kQuiet);
  const std::string dir = FreshDir("soak").string();
  {
    srv::CoreOptions o;
    o.data_dir = dir;
    o.history_name = "hx8_20261211";
    srv::ServerCore core(o);
    ASSERT_TRUE(core.Open());
    ASSERT_TRUE(srv::CreateDemoData(core, 1, 50));
    srv::ServerTable& objects = *core.store().Table("object");
    srv::ServerTable& sendings = *core.store().Table("mobphoto");
    const int sent_before = sendings.Count();
    srv::SoakLoad soak(core, 1000, 10000, 1, 0);
    EXPECT_NE(soak.Counts().find("object 50"), std::string::npos) << soak.Counts();
    for (int64_t t = 0; t <= 30000; t += 100) soak.Tick(t);
    // A sending at 10, 20 and 30 s, each with its photo.
    EXPECT_EQ(sendings.Count(), sent_before + 3);
    EXPECT_NE(soak.Counts().find("mobphoto " + std::to_string(sent_before + 3)), std::string::npos)
        << soak.Counts();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "photo" / "soak3.jpg"));
    // A change every second: the thirtieth phone number is on a record.
    const int phone = objects.def().Col("phone");
    bool last = false;
    for (int k = 0; k < objects.Count(); ++k)
      last = last || objects.GetText(k, phone) == "+7 843 5100030";
    EXPECT_TRUE(last);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
