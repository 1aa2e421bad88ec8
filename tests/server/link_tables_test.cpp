// The workstation's link with its table and history delivery against the
// in-process server: four tables loaded, a second start from the cache, pushed
// changes reaching two workstations, and the day's history caught up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/history.h"
#include "link/delivery.h"
#include "link/link.h"
#include "server/history.h"
#include "server_fixture.h"
#include "tables/base_client.h"
#include "tables/field.h"
#include "tests/reliability/reliability_fixture.h"

namespace {

// The workstation the reliability tests assemble: folder, four tables, today's
// history, the real link with its delivery hooks.
using rel::Ev;
using rel::kTables;
using rel::SameHistory;
using rel::Workstation;
using testsupport::WaitUntil;

TEST_F(ServerTest, RealLinkLoadsTablesFollowsChangesAndCatchesUpHistory) {
  StartServer({}, 300);
  server_->AddRecord("mobphoto",
                     {{"number", "105"}, {"technik", "tech"}, {"filename", "photo\\m1.jpg"}});
  server_->AddRecord("photo", {{"numobj", "3"}, {"file", "p.jpg"}});
  for (int i = 0; i < 5; ++i) server_->AppendHistory(Ev(i));
  const std::string dir_a = FreshDir("wa"), dir_b = FreshDir("wb");
  {
    Workstation a(server_->port(), dir_a), b(server_->port(), dir_b);
    ASSERT_TRUE(WaitUntil([&] { return a.Loaded() && b.Loaded(); }));
    EXPECT_EQ(a.Count("object"), 300);
    EXPECT_EQ(b.Count("mobphoto"), 1);
    EXPECT_EQ(a.Count("zamech"), 0);
    EXPECT_EQ(a.Text("object", 7, 6), "105");  // the seventh column is the object number
    EXPECT_EQ(a.Text("object", 3, 6), plat::Utf8ToCp1251("Объект 5"));
    EXPECT_EQ(b.Text("object", 4, 1), plat::Utf8ToCp1251("Зеленодольск"));
    EXPECT_EQ(b.Text("object", 4, 2), plat::Utf8ToCp1251("Казань"));

    // History: the archive first (nothing held), then growth as raw records, then a file.
    ASSERT_TRUE(WaitUntil([&] { return SameHistory(a, *server_) && SameHistory(b, *server_); }));
    server_->AppendHistory(Ev(5));
    ASSERT_TRUE(WaitUntil([&] { return SameHistory(a, *server_); }));
    for (int i = 6; i < 300; ++i) server_->AppendHistory(Ev(i));
    ASSERT_TRUE(WaitUntil([&] { return SameHistory(a, *server_) && SameHistory(b, *server_); }));

    // A change made on one workstation reaches both.
    {
      TBaseClient& photo = a.T("photo");
      TBaseClient::TableLock g(photo);
      photo.Add();
      photo.FieldSetAsInteger("numobj", 7);
      photo.FieldSetAsString("file", "new.jpg");
      photo.FieldSetAsString("desc", "from a");
      photo.Post();
    }
    ASSERT_TRUE(WaitUntil([&] { return a.Count("photo") == 2 && b.Count("photo") == 2; }));
    EXPECT_EQ(b.Text("photo", 4, 2), "new.jpg");
    // An edit travels as "refreshdatadatabase", a deletion as a raw notice.
    ASSERT_TRUE(server_->EditRecord("photo", 2, {{"desc", "edited"}}));
    ASSERT_TRUE(WaitUntil([&] { return b.Text("photo", 5, 2) == "edited"; }));
    ASSERT_TRUE(server_->DeleteRecord("photo", 1));
    ASSERT_TRUE(
        WaitUntil([&] { return a.Text("photo", 2, 1) == "1" && b.Text("photo", 2, 1) == "1"; }));
  }
  // A second start loads from the cache: the request carries the cached
  // columns' digests and the table file leaves them out.
  const size_t before = server_->ReceivedCommands().size();
  {
    Workstation a(server_->port(), dir_a);
    ASSERT_TRUE(WaitUntil([&] { return a.Loaded(); }));
    EXPECT_EQ(a.Count("object"), 300);
    EXPECT_EQ(a.Text("object", 3, 300), plat::Utf8ToCp1251("Объект 299"));
  }
  auto cmds = server_->ReceivedCommands();
  bool md5_sent = false;
  for (size_t i = before; i < cmds.size(); ++i)
    if (GetValueFromJSON(cmds[i], "command") == "gettableraw" &&
        GetValueFromJSON(cmds[i], "name") == "object")
      md5_sent = !GetValueFromJSON(GetValueFromJSON(cmds[i], "md5"), "name").empty();
  EXPECT_TRUE(md5_sent);
  std::filesystem::remove_all(dir_a);
  std::filesystem::remove_all(dir_b);
}

class RealLinkFaultyLoadTest : public ServerTest, public ::testing::WithParamInterface<uint64_t> {};

// The four tables through loss, duplication and reordering: every value as the server has it.
TEST_P(RealLinkFaultyLoadTest, TablesArriveExact) {
  srv::FaultSettings f;
  f.drop = 0.1;
  f.dup = 0.05;
  f.reorder = 0.05;
  f.seed = GetParam();
  SCOPED_TRACE("fault seed " + std::to_string(f.seed));
  StartServer(f, 1500);
  server_->AddRecord("zamech", {{"number", "101"}, {"name", "z"}, {"tech", "t1"}, {"city", "c"}});
  const std::string dir = FreshDir("wf");
  {
    Workstation a(server_->port(), dir);
    ASSERT_TRUE(WaitUntil([&] { return a.Loaded(); }, 60000));
    for (const char* name : kTables) {
      SCOPED_TRACE(name);
      const int n =
          server_->With([&](srv::ServerCore& c) { return c.store().Table(name)->Count(); });
      ASSERT_EQ(a.Count(name), n);
      const auto& cols = srv::FindSchema(name)->cols;
      for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        const uint8_t t = cols[static_cast<size_t>(c)].type;
        if (t == srv::kColDouble || t == srv::kColDateTime || t == srv::kColCard) continue;
        for (int k = 0; k < n; ++k) {
          std::string want = server_->With(
              [&](srv::ServerCore& s) { return s.store().Table(name)->GetText(k, c); });
          ASSERT_EQ(a.Text(name, c + 1, k + 1), want)
              << "column " << cols[static_cast<size_t>(c)].name << " record " << k + 1;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RealLinkFaultyLoadTest, ::testing::Values(5u, 6u));

}  // namespace
