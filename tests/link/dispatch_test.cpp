/*
 * Drives a connected link through a test peer and checks where each incoming text, raw packet or
 * stray datagram ends up: forwarded to the notice queue, swallowed, handed to the hooks, or ending
 * the connection with a code. Each test sends from peer_ and then waits on the notices, the hooks'
 * call list or the peer's own records. A final zz_end text works as a marker: once its notice is
 * seen, every text sent before it has been handled. RecordingHooks is written by the link's thread
 * and read by the test, so its list sits behind a mutex.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/coding.h"
#include "link/datagram.h"
#include "tests/link/link_fixture.h"

namespace {

using link_test::LinkTest;
using testsupport::WaitUntil;

// Turns each hook call into one line, a tag plus the text, so a test can compare both the order
// and the content of the calls.
class RecordingHooks : public TLinkHooks {
 public:
  std::mutex m;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(s);
  }
  // Returns a copy taken under the lock, so the caller can inspect it while the link keeps adding.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
  void OnGetArchiveOk(client_udp&, const std::string& t) override { Add("archive " + t); }
  void OnHistoryFromFile(client_udp&, const std::string& t) override { Add("history " + t); }
  void OnTableRawFromFile(client_udp&, const std::string& t) override { Add("table " + t); }
  void OnRefreshDataDatabase(client_udp&, const std::string& t) override { Add("record " + t); }
  void OnRaw(client_udp&, const std::vector<uint8_t>& raw) override {
    // The raw bytes go into the line unchanged; the tests send only printable bytes.
    Add("raw " + std::string(raw.begin(), raw.end()));
  }
};

TEST_F(LinkTest, DispatchTableForwardsConsumesAndUnwraps) {
  Connected();
  // Each of these must come back as a notice, unchanged and in this order; the last has no $c$
  // field at all and is still forwarded.
  const char* forwarded[] = {
      "{\"$c$\":\"bitrix_call\",\"a\":1}",
      "{\"$c$\":\"texttowav\"}",
      "{\"$c$\":\"objectnotification\"}",
      "{\"$c$\":\"netyesadddatadatabase\"}",
      "{\"$c$\":\"sendfilenotfind\"}",
      "{\"$c$\":\"reglkok\"}",
      "{\"$c$\":\"regpinok\"}",
      "{\"$c$\":\"regpinerror\"}",
      "{\"$c$\":\"xbitrix\"}",
      "{\"$c$\":\"oldup\",\"data\":\"00FF\"}",
      "{\"$c$\":\"netadddatadatabase\"}",
      "{\"a\":1}",
  };
  // None of these may produce a notice; testex appears twice because one form carries a messages
  // object.
  const char* consumed[] = {
      "{\"$c$\":\"refreshtid\"}",      "{\"$c$\":\"queuezag\"}",
      "{\"$c$\":\"filetoserverok\"}",  "{\"$c$\":\"putfilebase64ok\"}",
      "{\"$c$\":\"testex\"}",          "{\"$c$\":\"testex\",\"messages\":{}}",
      "{\"$c$\":\"getarchiveok\"}",    "{\"$c$\":\"tablerawfromfile\"}",
      "{\"$c$\":\"historyfromfile\"}", "{\"$c$\":\"refreshdatadatabase\"}",
  };
  // Consumed texts go first, so any notice they wrongly produced would appear ahead of the
  // forwarded ones and break the equality below.
  for (const char* t : consumed) peer_.Send(t);
  for (const char* t : forwarded) peer_.Send(t);
  // mobiltech is not forwarded whole: the expected notice is its data object with the braces
  // stripped, "a":1.
  peer_.Send("{\"$c$\":\"mobiltech\",\"data\":{\"a\":1}}");
  peer_.Send("{\"$c$\":\"zz_end\"}");
  ASSERT_TRUE(WaitNotice("zz_end"));
  std::vector<std::string> expect(std::begin(forwarded), std::end(forwarded));
  expect.push_back("\"a\":1");
  expect.push_back("{\"$c$\":\"zz_end\"}");
  std::vector<std::string> got = Notices();
  got.erase(got.begin());  // "connected"
  EXPECT_EQ(got, expect);
}

TEST_F(LinkTest, RoutingOfNewlkMultiPacketAndLinkTexts) {
  client_udp& l = Connected();
  // One packet with "newlk" goes to the side queue; type 20 always to the dispatcher.
  peer_.Send("{\"$c$\":\"newlk\",\"n\":1}");
  peer_.Send("{\"$c$\":\"newlk\",\"n\":2}", kTypeLink);
  // Several packets: straight to the main window unless they mention testex.
  std::string big = "{\"$c$\":\"bigone\",\"x\":\"" + std::string(2500, 'y') + "\"}";
  peer_.Send(big);
  // Also several packets long; because it mentions testex it does not go straight through, and its
  // messages object makes the link fetch m1.dat.
  peer_.Send("{\"$c$\":\"testex\",\"pad\":\"" + std::string(1500, 'p') +
             "\",\"messages\":{\"filename\":\"m1.dat\"}}");
  ASSERT_TRUE(WaitNotice("tosoob"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"newlk\",\"n\":2}"));
  EXPECT_TRUE(HasNotice(big));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"tosoob\",\"data\":\"messages\"}"));
  // The single-packet newlk never becomes a notice; SoobNewLk counts it instead.
  EXPECT_FALSE(HasNotice("{\"$c$\":\"newlk\",\"n\":1}"));
  EXPECT_EQ(l.Diagnostics().SoobNewLk, 1);
  std::string req;
  ASSERT_TRUE(peer_.WaitText("getfile", 10000, &req));
  const std::string& tid = peer_.Tid;
  // The request names the file from messages: nameinserv joins client9, the peer's tid and the
  // name with backslashes, and delete is 1.
  EXPECT_EQ(req, "{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" + tid +
                     "\\\\m1.dat\",\"tid\":\"" + tid + "\",\"name\":\"m1.dat\",\"delete\":1}");
}

TEST_F(LinkTest, DeliveryRowsAndRawMessagesReachTheHooks) {
  RecordingHooks hooks;
  // Declared after hooks, so it is destroyed before them.
  link_test::LinkGuard guard{link_};
  client_udp& l = MakeLink();
  // Hooks are set before logging in, so they are in place before any text arrives.
  l.SetHooks(&hooks);
  Connected();
  peer_.Send("{\"$c$\":\"getarchiveok\",\"name\":\"a\"}");
  peer_.Send("{\"$c$\":\"historyfromfile\",\"filename\":\"h\"}");
  peer_.Send("{\"$c$\":\"tablerawfromfile\",\"name\":\"t\"}");
  peer_.Send("{\"$c$\":\"refreshdatadatabase\",\"pos\":\"1\"}");
  peer_.Send("RAWONE", kTypeRaw2);
  // 3000 bytes span several packets, yet the hook gets them as one call.
  peer_.Send(std::string(3000, 'r'), kTypeRaw3);
  // The six calls must arrive in the order the packets were sent; the indexes below rely on that.
  ASSERT_TRUE(WaitUntil([&] { return hooks.Calls().size() == 6; }));
  std::vector<std::string> calls = hooks.Calls();
  EXPECT_EQ(calls[0], "archive {\"$c$\":\"getarchiveok\",\"name\":\"a\"}");
  EXPECT_EQ(calls[1], "history {\"$c$\":\"historyfromfile\",\"filename\":\"h\"}");
  EXPECT_EQ(calls[2], "table {\"$c$\":\"tablerawfromfile\",\"name\":\"t\"}");
  EXPECT_EQ(calls[3], "record {\"$c$\":\"refreshdatadatabase\",\"pos\":\"1\"}");
  EXPECT_EQ(calls[4], "raw RAWONE");
  EXPECT_EQ(calls[5], "raw " + std::string(3000, 'r'));
}

TEST_F(LinkTest, ServerErrorsAndMalformedRawEndTheConnection) {
  struct Case {
    const char* text;
    uint8_t type;
    int code;
  };
  // Two server error texts and an empty raw packet, each paired with the disconnect code it must
  // cause.
  const Case cases[] = {
      {"{\"$c$\":\"startrecivefileerror\"}", kTypeText, 12},
      {"{\"$c$\":\"startrecivefileerror2\"}", kTypeText, 9},
      {"", kTypeRaw2, 5},  // a raw packet without data
  };
  client_udp& l = Connected();
  // The first login already made one reg; each case must make one more, so after case k the peer
  // has counted k + 1.
  int regs = 1;
  for (const Case& c : cases) {
    peer_.Send(c.text, c.type);
    ASSERT_TRUE(WaitNotice("disconnected")) << c.code;
    EXPECT_EQ(notices_.Last(), "{\"$c$\":\"disconnected\",\"p\":" + std::to_string(c.code) + "}");
    ++regs;
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == regs; }));
    ASSERT_TRUE(WaitNotice("connected"));
    // The next case is sent only once the link is logged in again.
    ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }));
  }
  // The malformed packet is described in the log.
  link_.reset();
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir_.File("logs")))
    log += testsupport::ReadFile(e.path().string());
  // The malformed packet's header fields appear in the log as a row of decimals after the arrow.
  EXPECT_NE(log.find(" - -------> 0 2 0 0 0 1 "), std::string::npos) << log.substr(0, 2000);
}

TEST_F(LinkTest, DatagramsFromOtherAddressesAreIgnored) {
  client_udp& l = Connected();
  // A single-packet header whose count is not one the peer used.
  zag_ex h;
  h.count = 1000;
  h.AllPacket = 1;
  h.TPacket = 1;
  // Port 0 lets the system choose, so the datagram comes from an address other than the peer's.
  plat::UdpSocket s;
  ASSERT_TRUE(s.Open(0));
  uint32_t lo = 0;
  plat::ParseIpv4("127.0.0.1", lo);
  std::vector<uint8_t> payload = MakePayload(std::string("{\"$c$\":\"intruder\"}"));
  h.sizepacket = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> dg = BuildDatagram(h, payload.data(), payload.size());
  // Sent to the link's own port on loopback, bypassing peer_.
  ASSERT_TRUE(s.SendTo({lo, l.locport()}, dg.data(), dg.size()));
  peer_.Send("{\"$c$\":\"zz_end\"}");
  ASSERT_TRUE(WaitNotice("zz_end"));
  EXPECT_FALSE(HasNotice("{\"$c$\":\"intruder\"}"));
  // Not even acknowledged.
  EXPECT_FALSE(s.WaitReadable(100));
}

// Writes a backlog by hand: the workstation only drains it.
void WriteBacklog(const std::string& dir, const std::vector<std::string>& texts) {
  // Lays out dd8/backsoob.dat as a 16-byte index (the 0x0FEEFFFF value, then the entry count, then
  // zeros) and dd8/bs0.dat as the entries placed back to back.
  std::filesystem::create_directories(dir + "/dd8");
  std::string index(16, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(index.data());
  EncodeFixed32(p, 0x0FEEFFFF);
  EncodeFixed32(p + 4, static_cast<uint32_t>(texts.size()));
  std::string data;
  for (const std::string& t : texts) {
    uint8_t len[4];
    EncodeFixed32(len, static_cast<uint32_t>(t.size()));
    // Each entry is FF FF, the 4-byte length, the text, then FE FF; the text {"$c$":"b1"} is 12
    // bytes, so its entry takes 20.
    data += std::string("\xFF\xFF", 2) + std::string(reinterpret_cast<char*>(len), 4) + t +
            std::string("\xFE\xFF", 2);
  }
  testsupport::WriteFile(dir + "/dd8/backsoob.dat", index);
  testsupport::WriteFile(dir + "/dd8/bs0.dat", data);
}

TEST_F(LinkTest, BacklogIsDrainedAfterLogInAndSurvivesALoss) {
  WriteBacklog(dir_.Path(), {"{\"$c$\":\"b1\"}", "{\"$c$\":\"b2\"}"});
  // Set before the link exists, so the very first backlog text goes unacknowledged.
  peer_.SetWithholdAcks(true);
  client_udp& l = MakeLink();
  l.SetConnect(true);
  // The backlog is sent only after logging in, starting with its first entry.
  ASSERT_TRUE(peer_.WaitText("b1"));
  // Never acknowledged: the connection is lost (code 2) and the entry stays.
  ASSERT_TRUE(WaitNotice("disconnected", 20000));
  EXPECT_EQ(notices_.Last(), "{\"$c$\":\"disconnected\",\"p\":2}");
  // Both entries are still waiting after the loss: an unacknowledged entry is not dropped.
  EXPECT_EQ(l.Diagnostics().Backlog, 2);
  peer_.SetWithholdAcks(false);
  ASSERT_TRUE(peer_.WaitText("b2", 20000));
  // Once acknowledgements flow again, the link sends the entries and the count falls to zero.
  ASSERT_TRUE(WaitUntil([&] { return l.Diagnostics().Backlog == 0; }));
  std::vector<std::string> texts = peer_.Texts();
  std::vector<std::string> drained;
  for (const auto& t : texts)
    if (t == "{\"$c$\":\"b1\"}" || t == "{\"$c$\":\"b2\"}") drained.push_back(t);
  // b1 may have gone out more than once, so only the last two matching texts are checked: b1 and
  // then b2.
  ASSERT_GE(drained.size(), 2u);
  EXPECT_EQ(drained.back(), "{\"$c$\":\"b2\"}");
  EXPECT_EQ(drained[drained.size() - 2], "{\"$c$\":\"b1\"}");
}

}  // namespace
