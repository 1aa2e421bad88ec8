// A server whose input is unusual: a file that stops half-way, an update the
// tables refuse, a pass of the link loop that throws. The workstation stays
// up, keeps its link and ends with the server's tables.
#include <fstream>
#include <iterator>
#include <new>

#include "reliability_fixture.h"
#include "tests/support/files.h"

namespace rel {
namespace {

bool Logged(const std::string& dir, const std::string& text, int timeout_ms = 15000) {
  return WaitUntil([&] { return testsupport::LogText(dir).find(text) != std::string::npos; },
                   timeout_ms);
}

// The real delivery, watched: DatabaseLoad seen up while a table is still
// unloaded, and one raw message that throws.
class WatchedDelivery : public TDelivery {
 public:
  using TDelivery::TDelivery;
  bool HasTables(client_udp& l) override {
    if (link->DatabaseLoad() && !TDelivery::AllTablesLoaded(l)) ++early;
    return TDelivery::HasTables(l);
  }
  void OnRaw(client_udp& l, const std::vector<uint8_t>& raw) override {
    if (throwOnce.exchange(false)) throw std::bad_alloc();
    TDelivery::OnRaw(l, raw);
  }
  // The link the hooks are installed on.
  TLink* link = nullptr;
  std::atomic<int> early{0};
  std::atomic<bool> throwOnce{false};
};

struct Watched {
  Watched(uint16_t port, const std::string& dir) : w(port, dir, false) {
    watched = std::make_unique<WatchedDelivery>(&w.tables, std::vector<THistory*>{w.history.get()});
    watched->link = w.link.get();
    w.link->SetHooks(watched.get());
  }
  ~Watched() { w.link->Terminate(); }
  Workstation w;
  std::unique_ptr<WatchedDelivery> watched;
};

class HostileServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(sdir);
    std::filesystem::remove_all(wdir);
  }
  std::string sdir = FreshDir("hs"), wdir = FreshDir("hw");
  std::unique_ptr<srv::Server> server;
};

// The first table file stops half-way while the server stays up: after the
// stall time the transfer is given up (partial file gone, code 12), the link
// logs in again and every table loads. DatabaseLoad never rises early.
TEST_F(HostileServerTest, AStalledFileIsGivenUpAndTheTablesStillLoad) {
  srv::FaultSettings stall;
  stall.stall_files = 1;
  server = MakeServer(sdir, 3000, stall);
  ASSERT_TRUE(server);
  Watched ws(server->port(), wdir);
  Workstation& w = ws.w;
  w.link->SetFileStallMs(1500);
  w.link->SetConnect(true);
  ASSERT_TRUE(Logged(wdir, "file stalled ", 30000));
  ASSERT_TRUE(w.WaitNotice("disconnected"));
  EXPECT_EQ(w.notices.Last(), "{\"$c$\":\"disconnected\",\"p\":12}");
  ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }, 30000));
  EXPECT_EQ(TablesDiffer(w, *server), "");
  EXPECT_EQ(ws.watched->early.load(), 0);
  // The partial file of the stalled transfer is gone.
  const std::string log = testsupport::LogText(wdir);
  const size_t at = log.find("file stalled ") + 13;
  const std::string name = log.substr(at, log.find(' ', at) - at);
  ASSERT_FALSE(name.empty());
  EXPECT_FALSE(std::filesystem::exists(wdir + "/temp/" + name)) << name;
}

// An update the table refuses (it grows the table by more than an update may)
// leaves the table as it was, is logged with its reason, and the table is
// asked for again: it ends equal to the server's. A pass of the link loop that
// throws costs the connection, not the program; the link logs in again.
TEST_F(HostileServerTest, RefusedUpdatesReloadAndAThrowingPassCostsOnlyTheConnection) {
  server = MakeServer(sdir, 50);
  ASSERT_TRUE(server);
  Watched ws(server->port(), wdir);
  Workstation& w = ws.w;
  w.link->SetConnect(true);
  ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }));
  ASSERT_EQ(w.Count("object"), 50);

  // 5000 objects straight into the database (no pushes), then one pushed.
  server->With([&](srv::ServerCore& c) {
    c.store().Begin();
    for (int i = 0; i < 5000; ++i)
      c.store().Add("object",
                    {{"name", "quiet " + std::to_string(i)}, {"number", std::to_string(9000 + i)}});
    c.store().Commit();
  });
  server->AddRecord("object", {{"name", "pushed"}, {"number", "77"}});
  ASSERT_TRUE(Logged(wdir, "table object update at 5050 not applied: grows by 5001 records"));
  ASSERT_TRUE(WaitUntil([&] { return w.Count("object") == 5051; }));
  ASSERT_TRUE(WaitUntil([&] { return TablesDiffer(w, *server).empty(); }));

  ws.watched->throwOnce = true;
  server->AddRecord("photo", {{"numobj", "9"}, {"file", "after.jpg"}});
  ASSERT_TRUE(Logged(wdir, "link error while handling a raw record"));
  ASSERT_TRUE(w.WaitNotice("disconnected"));
  ASSERT_TRUE(w.WaitNotice("connected"));
  ASSERT_TRUE(WaitUntil([&] { return w.Loaded() && TablesDiffer(w, *server).empty(); }));
  EXPECT_EQ(w.Count("photo"), 2);
  EXPECT_EQ(ws.watched->early.load(), 0);
}

}  // namespace
}  // namespace rel
