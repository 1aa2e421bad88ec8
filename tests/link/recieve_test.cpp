// The receiving thread against a link thread that falls behind: packets it
// cannot queue stay in the socket unacknowledged (the sender's window holds
// them back) and are queued, acknowledged and delivered once room is made;
// none is dropped, and Stop ends a thread waiting for room.
#include "link/recieve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "link/datagram.h"
#include "link/link_net.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Bench {
  TLinkNet net;
  plat::UdpSocket server;
  uint32_t lo = 0;

  Bench() {
    plat::ParseIpv4("127.0.0.1", lo);
    EXPECT_TRUE(net.FSocket.Open(0, lo));
    EXPECT_TRUE(server.Open(0, lo));
    net.SetHosts("127.0.0.1");
    net.port = server.LocalPort();
  }
  // Packet `n` (1-based) of a file message of `all` packets.
  void SendPacket(uint32_t n, uint32_t all) {
    const std::vector<uint8_t> data(64, static_cast<uint8_t>(n));
    std::vector<uint8_t> payload = MakePayload(data.data(), data.size());
    zag_ex h;
    h.typepacket = kTypeFile;
    h.sizepacket = static_cast<uint32_t>(payload.size());
    h.pos = (n - 1) * 64;
    h.Size = all * 64;
    h.count = 1;
    h.AllPacket = all;
    h.TPacket = n;
    std::vector<uint8_t> dg = BuildDatagram(h, payload.data(), payload.size());
    server.SendTo({lo, net.FSocket.LocalPort()}, dg.data(), dg.size());
  }
  // The acknowledgements waiting at the server socket, by TPacket. On
  // loopback a datagram is there as soon as its send returns.
  void ReadAcks(std::multiset<uint32_t>& acks) {
    uint8_t buf[2048];
    plat::Ipv4Addr from;
    for (int n; (n = server.RecvFrom(buf, sizeof buf, from)) >= 0;) {
      zag_ex h;
      if (DecodeDatagram(buf, static_cast<size_t>(n), h) && h.typepacket == kTypeAck)
        acks.insert(h.TPacket);
    }
  }
  // Reads acknowledgements until `n` different packets are acknowledged.
  testing::AssertionResult WaitAcks(std::multiset<uint32_t>& acks, size_t n) {
    return testsupport::WaitUntil(
        [&] {
          ReadAcks(acks);
          return std::set<uint32_t>(acks.begin(), acks.end()).size() >= n;
        },
        testsupport::kWaitMs, "the acknowledgements");
  }
  // Takes everything queued, as the link thread does; returns the TPackets.
  void Drain(std::set<uint32_t>& got) {
    std::vector<uint8_t> rec;
    while (net.soobE.GetSoobD(rec)) {
      net.room.Wake();
      zag_ex h;
      ASSERT_GT(rec.size(), 1u);
      ASSERT_TRUE(DecodeDatagram(rec.data() + 1, rec.size() - 1, h));
      got.insert(h.TPacket);
    }
  }
};

TEST(Recieve, AFullQueueHoldsPacketsUnacknowledgedUntilThereIsRoom) {
  Bench b;
  recieve r(b.net);
  r.Start();
  const uint32_t cap = TLinkNet::kSoobECapacity, extra = 100, all = cap + extra;
  for (uint32_t n = 1; n <= all; ++n) b.SendPacket(n, all);
  // The mark that the receiving thread has given out every acknowledgement it
  // will before there is room: with the queue full it acknowledges what it
  // queued, then wakes the link thread (the test here) again and again for room.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return b.net.soobEFull.load() >= 1; },
                                     testsupport::kWaitMs, "the queue to fill"));
  b.net.waker.Wait(0);  // a wake from before the queue filled
  b.net.waker.Wait(testsupport::kWaitMs);
  std::multiset<uint32_t> acks;
  b.ReadAcks(acks);
  // Only what is queued is acknowledged; the rest waits in the socket.
  EXPECT_EQ(acks.size(), cap);
  EXPECT_EQ(b.net.soobE.Items(), static_cast<int>(cap));

  std::set<uint32_t> got;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        b.Drain(got);
        return got.size() >= all;
      },
      testsupport::kWaitMs, "every packet at the link thread"));
  ASSERT_TRUE(b.WaitAcks(acks, all));
  b.ReadAcks(acks);  // any second acknowledgement left in the same sends
  EXPECT_EQ(got.size(), all) << "every packet reaches the link thread";
  EXPECT_EQ(acks.size(), all) << "each acknowledged once, when queued";

  // A thread waiting for room still stops at once.
  for (uint32_t n = 1; n <= cap + 10; ++n) b.SendPacket(n, all);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return b.net.soobE.Items() == static_cast<int>(cap); },
                                     testsupport::kWaitMs, "the queue to fill again"));
  auto t0 = Clock::now();
  r.Stop();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
}

// Without its thread (a direct call, as the fuzz target makes) a full queue
// refuses at once instead of waiting for a reader that does not exist.
TEST(Recieve, ADirectCallOnAFullQueueRefusesAtOnce) {
  Bench b;
  recieve r(b.net);
  const uint32_t cap = TLinkNet::kSoobECapacity;
  const plat::Ipv4Addr from{b.lo, b.net.port};
  auto packet = [&](uint32_t n) {
    const std::vector<uint8_t> data(64, 7);
    std::vector<uint8_t> payload = MakePayload(data.data(), data.size());
    zag_ex h;
    h.typepacket = kTypeFile;
    h.sizepacket = static_cast<uint32_t>(payload.size());
    h.pos = (n - 1) * 64;
    h.Size = (cap + 1) * 64;
    h.count = 1;
    h.AllPacket = cap + 1;
    h.TPacket = n;
    return BuildDatagram(h, payload.data(), payload.size());
  };
  for (uint32_t n = 1; n <= cap; ++n) {
    std::vector<uint8_t> dg = packet(n);
    ASSERT_TRUE(r.Handle(dg.data(), static_cast<int>(dg.size()), from));
  }
  std::vector<uint8_t> dg = packet(cap + 1);
  auto t0 = Clock::now();
  EXPECT_FALSE(r.Handle(dg.data(), static_cast<int>(dg.size()), from));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(b.net.soobEFull.load(), 1u);
}

// Datagrams are heard only from the address and port in use, not from the
// other configured servers.
TEST(Recieve, OnlyTheServerInUseIsHeard) {
  TLinkNet net;
  net.SetHosts("127.0.0.1, 127.0.0.2");
  net.port = 9010;
  uint32_t one = 0, two = 0;
  ASSERT_TRUE(plat::ParseIpv4("127.0.0.1", one));
  ASSERT_TRUE(plat::ParseIpv4("127.0.0.2", two));
  struct Case {
    int in_use;  // index of the address in use
    uint32_t ip;
    uint16_t port;
    bool heard;
  };
  const Case cases[] = {
      {0, one, 9010, true}, {0, two, 9010, false}, {0, one, 9011, false},
      {1, two, 9010, true}, {1, one, 9010, false}, {1, 0, 9010, false},
  };
  for (const Case& c : cases) {
    net.TekHost.store(c.in_use);
    EXPECT_EQ(net.FromServer({c.ip, c.port}), c.heard)
        << "in use " << c.in_use << ", from " << plat::FormatIpv4(c.ip) << ":" << c.port;
  }
}

}  // namespace
