// A link on a fresh working folder talking to a TestPeer, with a fake clock
// when the test drives the timing rules by hand.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"
#include "tests/link/scripted_peer.h"
#include "tests/support/files.h"
#include "tests/support/notice_log.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace link_test {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

// A text that the link hands on as a notice ("marker"): sent by the peer, it
// marks a point in what the link has taken in.
inline constexpr const char* kMarker = "{\"$c$\":\"marker\"}";

// Ends the link before hooks declared ahead of it in a test go away.
struct LinkGuard {
  std::unique_ptr<client_udp>& link;
  ~LinkGuard() { link.reset(); }
};

class LinkTest : public ::testing::Test {
 protected:
  static constexpr const char* kId = "7C3F0A52-6D1B-4E97-A0C4-93B5E27D6F10";

  void TearDown() override {
    link_.reset();
    if (fake_) plat::SetClock(nullptr);
  }
  // Call before MakeLink for the timing tests.
  void UseFakeClock() {
    fake_ = std::make_unique<plat::FakeClock>(100000);
    plat::SetClock(fake_.get());
  }
  void Advance(int64_t ms) { fake_->Advance(ms); }

  client_udp& MakeLink(const std::string& addresses = "127.0.0.1", uint16_t port = 0) {
    link_ = std::make_unique<client_udp>(kId, port ? port : peer_.Port(), addresses, dir_.Path());
    return *link_;
  }
  // Logs in against the peer and waits for the "connected" notice.
  client_udp& Connected(const std::string& user = "ivan", const std::string& pass = "pw") {
    client_udp& l = link_ ? *link_ : MakeLink();
    l.SetCredentials(user, pass);
    l.SetConnect(true);
    EXPECT_TRUE(WaitNotice("connected"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return l.Connected() && l.DatabaseLoad(); }));
    return l;
  }
  // Markers for "nothing happened (yet)". WaitPasses: two passes of the link
  // began after the call, so its rules have looked at the clock and the flags
  // as they are now. Settled: that, and the peer has read whatever the link
  // sent in those passes.
  testing::AssertionResult WaitPasses(client_udp& l) {
    const uint64_t from = l.Passes();
    return testsupport::WaitUntil([&] { return l.Passes() >= from + 2; }, testsupport::kWaitMs,
                                  "two passes of the link");
  }
  testing::AssertionResult Settled(client_udp& l) {
    testing::AssertionResult passed = WaitPasses(l);
    if (!passed) return passed;
    if (!peer_.WaitHeard())
      return testing::AssertionFailure() << "the peer did not read its socket";
    return testing::AssertionSuccess();
  }
  // The link has taken in everything the peer sent before the call: a text
  // the peer sends after it has come out of the link as a notice.
  bool CaughtUpWithPeer() {
    peer_.Send(kMarker);
    return WaitNotice("marker");
  }
  // The link's notices (testsupport::NoticeLog).
  bool WaitNotice(const std::string& c, int timeout_ms = 10000, std::string* out = nullptr) {
    return notices_.Wait(c, timeout_ms, out);
  }
  std::vector<std::string> Notices() { return notices_.All(); }
  bool HasNotice(const std::string& text) { return notices_.Has(text); }

  // Everything the link logged (ends the link so the log is written out).
  std::string LinkLog() {
    link_.reset();
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("logs")))
      log += testsupport::ReadFile(e.path().string());
    return log;
  }

  testsupport::TempFolder dir_;
  TestPeer peer_;
  std::unique_ptr<plat::FakeClock> fake_;
  std::unique_ptr<client_udp> link_;
  testsupport::NoticeLog notices_{
      [this](std::string& t) { return link_ && link_->GetReadJSON(t); }};
};

}  // namespace link_test
