#include "link/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/link/link_fixture.h"

namespace {

using link_test::LinkTest;
using testsupport::WaitUntil;

// History objects and tables as the delivery code would report them.
class ScriptedHooks : public TLinkHooks {
 public:
  std::atomic<bool> tables{false};
  std::atomic<bool> loaded{false};
  std::atomic<int> requests{0};
  std::atomic<int> attempts{0};
  std::vector<THistorySizes> history;
  void OnLoginAttempt(client_udp&) override { ++attempts; }
  bool HasTables(client_udp&) override { return tables; }
  bool AllTablesLoaded(client_udp&) override { return loaded; }
  void RequestNextTable(client_udp& l) override {
    ++requests;
    l.HookState().StartLoadDatabase = true;
  }
  std::vector<THistorySizes> KeepAliveHistory(client_udp&) override { return history; }
};

TEST(LoginTexts, RegEscapesUserNameAndPassword) {
  EXPECT_EQ(RegText("ID", "a\"b\\c", "p\"w\\", 1, "0", "8.0.0.1"),
            "{\"$c$\":\"reg\",\"id\":\"ID\",\"username\":\"a\\\"b\\\\c\",\"password\":"
            "\"p\\\"w\\\\\",\"keepalive\":1,\"zip\":0,\"ver\":\"8.0.0.1\"}");
  EXPECT_EQ(GetVer(), "8.0.0.1");
}

TEST(LoginTexts, TidBytesFromTheDigitPairs) {
  uint8_t b[16];
  TidToBytes("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", b);
  const uint8_t expect[16] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71,
                              0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};
  EXPECT_EQ(0, std::memcmp(b, expect, 16));
  TidToBytes("0A1B2C3D4E5F60718293A4B5C6D7E8F9", b);  // 32 characters: no token
  EXPECT_EQ(0, std::memcmp(b, std::vector<uint8_t>(16, 0).data(), 16));
  TidToBytes("ZZ1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", b);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0x1B);
}

TEST_F(LinkTest, NothingIsSentUntilConnectThenTheRequestIsMessageOne) {
  client_udp& l = MakeLink();
  ASSERT_TRUE(l.Started());
  ASSERT_TRUE(Settled(l));
  EXPECT_TRUE(peer_.Datagrams().empty());
  l.SetCredentials("iv\"an", "p\"w");
  l.SetConnect(true);
  std::string reg;
  ASSERT_TRUE(peer_.WaitText("reg", 10000, &reg));
  EXPECT_EQ(reg, RegText(kId, "iv\"an", "p\"w", 1, "0", GetVer()));
  const zag_ex h = peer_.Datagrams().front().h;
  EXPECT_EQ(h.typepacket, kTypeText);
  EXPECT_EQ(h.count, 1);
  EXPECT_EQ(h.AllPacket, 1u);
  EXPECT_EQ(h.TPacket, 1u);
  EXPECT_EQ(h.Size, reg.size() + 2);
  EXPECT_EQ(0, std::memcmp(h.TID, std::vector<uint8_t>(16, 0).data(), 16));
}

TEST_F(LinkTest, AcceptanceNoticeTokenAndFarewell) {
  peer_.RegOkExtra = ",\"version\":\"5.1\",\"n_abs\":7,\"lkuser_n_abs\":12";
  client_udp& l = MakeLink();
  l.SetConnect(true);
  std::string notice;
  ASSERT_TRUE(WaitNotice("connected", 10000, &notice));
  EXPECT_EQ(notice,
            "{\"$c$\":\"connected\",\"ver_serv\":\"5.1\",\"data\":{\"$c$\":\"regok\","
            "\"tid\":\"" +
                peer_.Tid +
                "\",\"version\":\"5.1\",\"n_abs\":7,"
                "\"lkuser_n_abs\":12},\"lkuser_n_abs\":12}");
  ASSERT_TRUE(WaitUntil([&] { return l.Connected() && l.PasOK() && l.DatabaseLoad(); }));
  EXPECT_FALSE(l.AD());
  // Everything after the log-in carries the token.
  l.PutSoob("{\"$c$\":\"hello\"}");
  ASSERT_TRUE(peer_.WaitText("hello"));
  for (const auto& r : peer_.Datagrams()) {
    if (r.h.typepacket == kTypeText && r.h.count > 1) {
      EXPECT_EQ(r.h.TID[0], 0x0A);
    }
  }
  std::string log = LinkLog();
  EXPECT_NE(log.find(" - >>>> {\"$c$\":\"hello\"}\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - {\"$c$\":\"testex\"} 0 0\r\n"), std::string::npos);
  EXPECT_TRUE(peer_.WaitText("closeclient"));
  EXPECT_TRUE(peer_.Texts().back() == "{\"$c$\":\"closeclient\"}");
}

// A second acceptance (the late answer to an earlier request) starts afresh:
// a message still in transit is dropped with the queue it came from, so its
// acknowledgement cannot take the next message off the queue unsent.
TEST_F(LinkTest, ALateSecondAcceptanceDropsTheTransitWithItsQueue) {
  client_udp& l = Connected();
  peer_.SetWithholdAcks(true);
  l.PutSoob("{\"$c$\":\"before\"}");
  ASSERT_TRUE(peer_.WaitText("before"));
  peer_.Send(
      "{\"$c$\":\"regok\",\"tid\":\"1A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\","
      "\"version\":\"5.1\",\"n_abs\":7}");
  ASSERT_TRUE(WaitNotice("connected"));
  peer_.SetWithholdAcks(false);
  l.PutSoob("{\"$c$\":\"after\"}");
  ASSERT_TRUE(peer_.WaitText("after"));
  EXPECT_EQ(l.Diagnostics().tId, "1A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
}

// The log-in window sleeps until the link tells it that a flag changed: every
// change is told, and nothing is told while the flags stay as they are.
TEST_F(LinkTest, StateHandlerHearsEachChangeOfTheFlagsAndNothingElse) {
  client_udp& l = MakeLink();
  std::mutex m;
  std::vector<unsigned> seen;
  auto flags = [&l] {
    return (l.Connected() ? 1u : 0u) | (l.PasOK() ? 2u : 0u) | (l.AD() ? 4u : 0u) |
           (l.DatabaseLoad() ? 8u : 0u);
  };
  l.SetOnStateChange([&] {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(flags());
  });
  l.SetConnect(true);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return !seen.empty() && seen.back() == (1u | 2u | 8u);
  }));
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(m);
    n = seen.size();
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
  }
  // Keep-alives and their answers go on, the flags stay: for a whole period
  // of the keep-alive, to the second one and two passes after it.
  ASSERT_TRUE(peer_.WaitText("testex"));
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("testex") >= 2; }));
  ASSERT_TRUE(WaitPasses(l));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(seen.size(), n);
  }
  // Removed, it is called no more.
  l.SetOnStateChange(nullptr);
  l.SetConnected(false);
  ASSERT_TRUE(WaitPasses(l));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(seen.size(), n);
}

TEST_F(LinkTest, RefusalThenTenSecondsBetweenAttempts) {
  UseFakeClock();
  peer_.SetLogin(TestPeer::Login::kDeny);
  client_udp& l = MakeLink();
  l.SetConnect(true);
  ASSERT_TRUE(WaitNotice("accessdenied"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"accessdenied\"}"));
  ASSERT_TRUE(WaitUntil([&] { return l.AD(); }));
  EXPECT_FALSE(l.Connected());
  EXPECT_FALSE(l.PasOK());
  Advance(4001);
  ASSERT_TRUE(Settled(l));
  EXPECT_EQ(peer_.Count("reg"), 1);
  Advance(6000);
  EXPECT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == 2; }));
}

TEST_F(LinkTest, KeepAliveWithAndWithoutHistory) {
  UseFakeClock();
  ScriptedHooks hooks;
  link_test::LinkGuard guard{link_};
  hooks.history = {{"h_2026", 10, 20, 30}, {"h2", 0, 1, 2}};
  client_udp& l = MakeLink();
  l.SetHooks(&hooks);
  Connected();
  std::string t;
  ASSERT_TRUE(peer_.WaitText("testex", 10000, &t));
  EXPECT_EQ(t,
            "{\"$c$\":\"testex\",\"history\":[{\"name\":\"h_2026\",\"smmemo\":\"10\",\"smzap\":"
            "\"20\",\"smzag\":\"30\"},{\"name\":\"h2\",\"smmemo\":\"0\",\"smzap\":\"1\","
            "\"smzag\":\"2\"}]}");
  // The history part waits 20 s for its answer; the pass that sends the
  // keep-alive clears the stop only after it, so it returns one second later.
  int withHistory = -1;
  for (int i = 2; i <= 25 && withHistory < 0; ++i) {
    Advance(1001);
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("testex") == i; })) << i;
    std::string last = peer_.Texts().back();
    if (last.find("\"history\":[") != std::string::npos)
      withHistory = i;
    else
      EXPECT_EQ(last, "{\"$c$\":\"testex\"}");
  }
  EXPECT_EQ(withHistory, 22);
}

TEST_F(LinkTest, SilenceOfTenSecondsDropsTheLogInWithCode1) {
  UseFakeClock();
  client_udp& l = Connected();
  peer_.SetWithholdAcks(true);
  // Acknowledgements already on their way arrive before time moves.
  ASSERT_TRUE(CaughtUpWithPeer());
  Advance(9900);
  ASSERT_TRUE(peer_.WaitText("testex"));
  ASSERT_TRUE(WaitPasses(l));
  EXPECT_TRUE(l.Connected());
  Advance(200);
  ASSERT_TRUE(WaitNotice("disconnected"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"disconnected\",\"p\":1}"));
  // A new attempt goes out at once.
  EXPECT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == 2; }));
}

// What the status line and the state dump show, and what the log says, at
// each step: an attempt, the acceptance, a loss with its code and reason, and
// a refusal.
TEST_F(LinkTest, StatusAndLogFollowAttemptAcceptanceLossAndRefusal) {
  UseFakeClock();
  client_udp& l = MakeLink();
  const std::string where = "127.0.0.1:" + std::to_string(peer_.Port());
  EXPECT_EQ(l.Status().LastCode, 0);
  Connected("ivan", "pw");
  TLinkStatus s = l.Status();
  EXPECT_TRUE(s.LoggedIn);
  EXPECT_EQ(s.User, "ivan");
  EXPECT_EQ(s.Host, "127.0.0.1");
  EXPECT_EQ(s.Address, where);
  EXPECT_EQ(s.Where(), where);
  EXPECT_GT(s.Since, 0);
  EXPECT_EQ(s.LastCode, 0);

  peer_.SetWithholdAcks(true);
  peer_.SetLogin(TestPeer::Login::kDeny);
  ASSERT_TRUE(CaughtUpWithPeer());
  Advance(10100);
  ASSERT_TRUE(WaitNotice("disconnected"));
  s = l.Status();
  EXPECT_FALSE(s.LoggedIn);
  EXPECT_EQ(s.LastCode, 1);
  EXPECT_EQ(s.LastReason, DisconnectReason(1));
  EXPECT_EQ(s.LastAddress, where);
  EXPECT_GT(s.LastTime, 0);

  ASSERT_TRUE(WaitNotice("accessdenied"));
  ASSERT_TRUE(WaitUntil([&] { return l.Status().LastCode == -1; }));
  EXPECT_EQ(l.Status().LastReason, DisconnectReason(-1));

  const std::string log = LinkLog();
  for (const std::string& line :
       {"connection attempt: 127.0.0.1 -> " + where, "connected: " + where + " as ivan",
        "disconnected: code 1 (" + DisconnectReason(1) + "), " + where,
        "access denied: " + where + " for ivan"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // One attempt line per "reg" sent: two here.
  size_t n = 0;
  for (size_t at = log.find("connection attempt:"); at != std::string::npos;
       at = log.find("connection attempt:", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
}

TEST(LinkStatusTexts, ReasonsAndWhere) {
  const int codes[] = {1, 2, 3, 4, 5, 7, 9, 12, -1};
  std::vector<std::string> seen;
  for (int c : codes) {
    const std::string r = DisconnectReason(c);
    EXPECT_FALSE(r.empty()) << c;
    EXPECT_EQ(std::find(seen.begin(), seen.end(), r), seen.end())
        << "code " << c << " shares a text";
    seen.push_back(r);
  }
  EXPECT_NE(DisconnectReason(42).find("42"), std::string::npos);
  TLinkStatus s;
  s.Host = "localhost";
  s.Address = "127.0.0.1:9010";
  EXPECT_EQ(s.Where(), "localhost (127.0.0.1:9010)");
  s.Host = "127.0.0.1";
  EXPECT_EQ(s.Where(), "127.0.0.1:9010");
  s.Address.clear();
  s.Host = "server.office.lan";
  EXPECT_EQ(s.Where(), "server.office.lan");
}

TEST_F(LinkTest, PacketNeverAcknowledgedEndsWithCode2After20Transmissions) {
  UseFakeClock();
  client_udp& l = Connected();
  peer_.SetWithholdAcks(true);
  EXPECT_EQ(l.Diagnostics().PacketTimeOut, 50);  // the floor: the log-in took 0 ms here
  l.PutSoob("{\"$c$\":\"never\"}");
  auto sends = [&] {
    int n = 0;
    for (const auto& r : peer_.Datagrams())
      if (std::string(r.data.begin(), r.data.end()) == "{\"$c$\":\"never\"}") ++n;
    return n;
  };
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(peer_.WaitFor([&] { return sends() == i; })) << i;
    Advance(50);
  }
  ASSERT_TRUE(WaitNotice("disconnected"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"disconnected\",\"p\":2}"));
  EXPECT_EQ(sends(), 20);
  EXPECT_EQ(l.SoobItems(), 0);
}

TEST_F(LinkTest, LoadingStateUntilTablesReportThenCode7AfterThirtySeconds) {
  UseFakeClock();
  ScriptedHooks hooks;
  link_test::LinkGuard guard{link_};
  hooks.tables = true;
  client_udp& l = MakeLink();
  l.SetHooks(&hooks);
  l.SetConnect(true);
  ASSERT_TRUE(WaitNotice("connected"));
  ASSERT_TRUE(WaitUntil([&] { return hooks.requests.load() == 1; }));
  EXPECT_TRUE(l.Connected());
  EXPECT_FALSE(l.DatabaseLoad());
  // Loading: no keep-alive; 30 s without file data drops the log-in.
  Advance(29000);
  ASSERT_TRUE(Settled(l));
  EXPECT_EQ(peer_.Count("testex"), 0);
  EXPECT_TRUE(l.Connected());
  Advance(1001);
  ASSERT_TRUE(WaitNotice("disconnected"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"disconnected\",\"p\":7}"));
  // Next log-in; this time the tables report their data.
  ASSERT_TRUE(WaitNotice("connected"));
  hooks.loaded = true;
  ASSERT_TRUE(WaitUntil([&] { return l.DatabaseLoad(); }));
  Advance(1001);
  EXPECT_TRUE(peer_.WaitText("testex"));
  EXPECT_EQ(hooks.attempts.load(), 2);
}

TEST(LinkRotation, AttemptsGoRoundTheAddressesAndALossSkipsOne) {
  plat::FakeClock fake(100000);
  plat::SetClock(&fake);
  {
    TestPeer p1("127.0.0.1");
    TestPeer p2("127.0.0.2", p1.Port());
    TestPeer p3("127.0.0.3", p1.Port());
    TestPeer* peers[3] = {&p1, &p2, &p3};
    for (TestPeer* p : peers) p->SetLogin(TestPeer::Login::kSilent);
    testsupport::TempFolder dir;
    client_udp l("X", p1.Port(), "127.0.0.1, 127.0.0.2,127.0.0.3", dir.Path());
    l.SetConnect(true);
    auto regs = [&] { return p1.Count("reg") + p2.Count("reg") + p3.Count("reg"); };
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(p1.WaitFor([&] { return peers[i]->Count("reg") == 1; })) << i;
      EXPECT_EQ(regs(), i + 1);
      if (i == 2) p1.SetLogin(TestPeer::Login::kAccept);
      fake.Advance(4001);
    }
    ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }))
        << "regs " << p1.Count("reg") << " " << p2.Count("reg") << " " << p3.Count("reg")
        << ", p1 datagrams " << p1.Datagrams().size() << ", tick " << fake.TickMs()
        << ", ConnectTime " << l.ConnectTime() << ", TekHost " << l.TekHost();
    EXPECT_EQ(p1.Count("reg"), 2);
    EXPECT_EQ(l.TekHost(), 0);
    p1.SetWithholdAcks(true);
    // Acknowledgements already on their way arrive before time moves.
    p1.Send(link_test::kMarker);
    testsupport::NoticeLog notices([&](std::string& t) { return l.GetReadJSON(t); });
    ASSERT_TRUE(notices.Wait("marker"));
    fake.Advance(10001);
    ASSERT_TRUE(p1.WaitFor([&] { return p3.Count("reg") == 2; }));
    EXPECT_EQ(p2.Count("reg"), 1);
  }
  plat::SetClock(nullptr);
}

}  // namespace

namespace {

// Host names in the address list: looked up at every attempt (the system
// resolver for "localhost"; a scripted one for names that must fail or move,
// so that no lookup leaves this machine), a name that does not resolve is
// logged with the reason and the next address is tried at once, and only
// the address a name resolved to is heard.
TEST(LinkRotation, HostNamesResolvedAtEveryAttempt) {
  plat::FakeClock fake(100000);
  plat::SetClock(&fake);
  {
    TestPeer p1("127.0.0.1");
    TestPeer p2("127.0.0.2", p1.Port());
    p1.SetLogin(TestPeer::Login::kSilent);
    p2.SetLogin(TestPeer::Login::kSilent);
    testsupport::TempFolder dir;
    std::atomic<int> lookups{0};
    std::atomic<uint32_t> moved_to{0};
    {
      client_udp l("X", p1.Port(), "no.such.lan, localhost, server.office.lan", dir.Path());
      l.SetResolver([&](const std::string& name, uint32_t& ip, std::string* error) {
        if (name == "localhost") return plat::ResolveIpv4(name, ip, error);
        ++lookups;
        if (name == "server.office.lan" && moved_to.load() != 0) {
          ip = moved_to.load();
          return true;
        }
        *error = "Name or service not known";
        return false;
      });
      l.SetConnect(true);
      // no.such.lan fails, localhost is tried in the same attempt.
      ASSERT_TRUE(p1.WaitFor([&] { return p1.Count("reg") == 1; }));
      EXPECT_EQ(lookups.load(), 1);
      // server.office.lan fails and the turn passes over no.such.lan (which
      // fails again) to localhost.
      fake.Advance(4001);
      ASSERT_TRUE(p1.WaitFor([&] { return p1.Count("reg") == 2; }));
      EXPECT_EQ(lookups.load(), 3);
      // The name now points at 127.0.0.2: the next lookup follows it.
      uint32_t two = 0;
      ASSERT_TRUE(plat::ParseIpv4("127.0.0.2", two));
      moved_to = two;
      p2.SetLogin(TestPeer::Login::kAccept);
      fake.Advance(4001);
      ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }));
      EXPECT_EQ(p2.Count("reg"), 1);
      EXPECT_EQ(l.Net().SendAddr().ip, two);
      EXPECT_TRUE(l.Net().FromServer({two, p1.Port()}));
      EXPECT_FALSE(l.Net().FromServer({two + 5, p1.Port()}));
    }
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("logs")))
      log += testsupport::ReadFile(e.path().string());
    EXPECT_NE(log.find("address no.such.lan not resolved: Name or service not known"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("address server.office.lan not resolved: Name or service not known"),
              std::string::npos);
  }
  plat::SetClock(nullptr);
}

// A name server that never answers. Its lookups block until the test ends
// (then they return, so no thread is left behind); `entered` counts them.
struct SilentNameServer {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> entered{0};
  };
  std::shared_ptr<State> s = std::make_shared<State>();
  ~SilentNameServer() {
    {
      std::lock_guard<std::mutex> g(s->m);
      s->released = true;
    }
    s->cv.notify_all();
  }
  // Other names go to the system resolver (localhost only in these tests).
  std::function<bool(const std::string&, uint32_t&, std::string*)> Resolver() {
    return [st = s](const std::string& name, uint32_t& ip, std::string* error) {
      if (name != "stuck.lan") return plat::ResolveIpv4(name, ip, error);
      ++st->entered;
      std::unique_lock<std::mutex> g(st->m);
      st->cv.wait(g, [&] { return st->released; });
      *error = "released";
      return false;
    };
  }
};

// A lookup that never ends holds neither the link's passes nor its log-in:
// after 5 s the next address is tried, and a later attempt waits for the
// same lookup again instead of starting another one.
TEST_F(LinkTest, AHostNameThatNeverResolvesPassesTheTurnAfterFiveSeconds) {
  UseFakeClock();
  SilentNameServer dns;
  peer_.SetLogin(TestPeer::Login::kSilent);
  client_udp& l = MakeLink("stuck.lan, 127.0.0.1");
  l.SetResolver(dns.Resolver());
  l.SetConnect(true);
  ASSERT_TRUE(WaitUntil([&] { return dns.s->entered.load() == 1; }));
  Advance(client_udp::kResolveMs - 1);
  ASSERT_TRUE(Settled(l));
  EXPECT_EQ(peer_.Count("reg"), 0);
  Advance(1);
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == 1; }));
  // The next attempt comes back to the name, whose lookup is still out.
  Advance(4001);
  ASSERT_TRUE(WaitPasses(l));
  Advance(client_udp::kResolveMs);
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == 2; }));
  EXPECT_EQ(dns.s->entered.load(), 1);
  const std::string log = LinkLog();
  EXPECT_NE(log.find("address stuck.lan not resolved: no answer in 5 s"), std::string::npos) << log;
}

// Stopping the link never waits for a lookup.
TEST_F(LinkTest, StopDoesNotWaitForALookup) {
  SilentNameServer dns;
  client_udp& l = MakeLink("stuck.lan");
  l.SetResolver(dns.Resolver());
  l.SetConnect(true);
  ASSERT_TRUE(WaitUntil([&] { return dns.s->entered.load() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    link_.reset();
    stopped = true;
  });
  const bool ended = WaitUntil([&] { return stopped.load(); });
  if (!ended) {
    // Let the lookup go so the stop can finish and the test report.
    std::lock_guard<std::mutex> g(dns.s->m);
    dns.s->released = true;
    dns.s->cv.notify_all();
  }
  stopper.join();
  EXPECT_TRUE(ended) << "the stop waited for the name server";
}

// The link asks for 512 KiB socket buffers; when the kernel's limits grant
// less, the log says what was granted and which settings to raise.
TEST_F(LinkTest, SocketBuffersBelowWhatWasAskedAreLoggedOnce) {
  auto limit = [](const char* path) {
    std::ifstream in(path);
    long v = 0;
    in >> v;
    return v;
  };
  const bool small = limit("/proc/sys/net/core/rmem_max") < 524288 ||
                     limit("/proc/sys/net/core/wmem_max") < 524288;
  MakeLink();
  const std::string log = LinkLog();
  const size_t at = log.find("socket buffers: receive ");
  EXPECT_EQ(at != std::string::npos, small) << log;
  if (small) {
    EXPECT_NE(log.find("raise the sysctls net.core.rmem_max and net.core.wmem_max"),
              std::string::npos);
    EXPECT_EQ(log.find("socket buffers", at + 1), std::string::npos);
  }
}

}  // namespace
