#include "platform/udp_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using plat::Ipv4Addr;
using plat::UdpSocket;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(Ipv4, ParseAndFormat) {
  uint32_t ip = 0;
  EXPECT_TRUE(plat::ParseIpv4("127.0.0.1", ip));
  EXPECT_EQ(ip, kLoopback);
  EXPECT_EQ(plat::FormatIpv4(0xC0A80A01), "192.168.10.1");
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 ", "::1"}) {
    EXPECT_FALSE(plat::ParseIpv4(bad, ip)) << bad;
  }
  EXPECT_TRUE(plat::ResolveIpv4("localhost", ip));
  EXPECT_EQ(ip >> 24, 127u);
}

TEST(UdpSocket, LoopbackExchange) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Open(0, kLoopback));
  ASSERT_TRUE(b.Open(0, kLoopback));
  ASSERT_NE(a.LocalPort(), 0);
  ASSERT_NE(a.LocalPort(), b.LocalPort());

  char buf[2048];
  Ipv4Addr from;
  EXPECT_EQ(b.RecvFrom(buf, sizeof buf, from), -1);  // non-blocking: nothing waits
  EXPECT_FALSE(b.WaitReadable(10));

  const std::string msg(1019, 'q');  // the largest datagram the link sends
  ASSERT_TRUE(a.SendTo({kLoopback, b.LocalPort()}, msg.data(), msg.size()));
  ASSERT_TRUE(a.SendTo({kLoopback, b.LocalPort()}, "", 0));
  ASSERT_TRUE(b.WaitReadable(5000));
  ASSERT_EQ(b.RecvFrom(buf, sizeof buf, from), 1019);
  EXPECT_EQ(std::string(buf, 1019), msg);
  EXPECT_EQ(from, (Ipv4Addr{kLoopback, a.LocalPort()}));
  ASSERT_TRUE(b.WaitReadable(5000));
  EXPECT_EQ(b.RecvFrom(buf, sizeof buf, from), 0);

  // Replies go back to the address the datagram came from.
  ASSERT_TRUE(b.SendTo(from, "ack", 3));
  ASSERT_TRUE(a.WaitReadable(5000));
  ASSERT_EQ(a.RecvFrom(buf, sizeof buf, from), 3);
  EXPECT_EQ(std::string(buf, 3), "ack");
}

// Batches: what SendMany sends arrives in order, RecvMany takes what waits
// (an empty datagram included), marks one too long for its slot and leaves
// the rest for the next call.
TEST(UdpSocket, BatchesKeepOrderAndMarkDatagramsTooLong) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Open(0, kLoopback));
  ASSERT_TRUE(b.Open(0, kLoopback));
  std::vector<std::string> texts;
  for (int i = 0; i < 70; ++i)
    texts.push_back(std::string(static_cast<size_t>(i % 7) * 100, static_cast<char>('a' + i % 26)));
  texts[5] = std::string(3000, 'L');  // longer than a receive slot
  std::vector<UdpSocket::Slot> out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    out[i].data = reinterpret_cast<uint8_t*>(texts[i].data());
    out[i].len = static_cast<int>(texts[i].size());
  }
  ASSERT_EQ(a.SendMany({kLoopback, b.LocalPort()}, out.data(), static_cast<int>(out.size())), 70);

  std::vector<uint8_t> space(16 * 2048);
  UdpSocket::Slot in[16];
  for (int i = 0; i < 16; ++i) {
    in[i].data = space.data() + i * 2048;
    in[i].cap = 2048;
  }
  size_t next = 0;
  while (next < texts.size()) {
    ASSERT_TRUE(b.WaitReadable(5000)) << "after " << next;
    const int got = b.RecvMany(in, 16);
    ASSERT_GT(got, 0);
    ASSERT_LE(got, 16);
    for (int i = 0; i < got; ++i, ++next) {
      EXPECT_EQ(in[i].from, (Ipv4Addr{kLoopback, a.LocalPort()}));
      if (next == 5) {
        EXPECT_EQ(in[i].len, -1);
        continue;
      }
      ASSERT_EQ(in[i].len, static_cast<int>(texts[next].size())) << next;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(in[i].data), static_cast<size_t>(in[i].len)),
                texts[next]);
    }
  }
  EXPECT_EQ(b.RecvMany(in, 16), 0);  // non-blocking: nothing left

  // One the system refuses (longer than any datagram) is lost alone, as a
  // send of its own would be: the ones after it still go.
  std::string first = "one", huge(70000, 'H'), last = "three";
  UdpSocket::Slot three[3];
  for (auto [slot, text] : {std::pair{&three[0], &first}, {&three[1], &huge}, {&three[2], &last}}) {
    slot->data = reinterpret_cast<uint8_t*>(text->data());
    slot->len = static_cast<int>(text->size());
  }
  EXPECT_EQ(a.SendMany({kLoopback, b.LocalPort()}, three, 3), 2);
  std::vector<std::string> got;
  while (got.size() < 2) {
    ASSERT_TRUE(b.WaitReadable(5000));
    const int n = b.RecvMany(in, 16);
    for (int i = 0; i < n; ++i)
      got.emplace_back(reinterpret_cast<char*>(in[i].data), static_cast<size_t>(in[i].len));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "three"}));
  b.Close();
  EXPECT_EQ(b.RecvMany(in, 16), 0);
  EXPECT_EQ(b.SendMany({kLoopback, a.LocalPort()}, out.data(), 1), 0);
}

// Datagrams of one length laid out one after another (a burst's
// acknowledgements) may leave as one buffer for the system to cut: the
// receiver must still get each datagram on its own, whole and in order,
// whatever the batch's size; a run broken by a datagram of another length
// goes one by one.
TEST(UdpSocket, EqualDatagramsInARowArriveOneByOne) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Open(0, kLoopback));
  ASSERT_TRUE(b.Open(0, kLoopback));
  constexpr size_t kLen = 57;
  std::vector<uint8_t> block(64 * kLen);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i / kLen * 3 + i % kLen);
  std::vector<uint8_t> space(16 * 2048);
  UdpSocket::Slot in[16];
  for (int i = 0; i < 16; ++i) {
    in[i].data = space.data() + i * 2048;
    in[i].cap = 2048;
  }
  auto receive = [&](size_t count) {
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < count) {
      if (!b.WaitReadable(5000)) break;
      const int n = b.RecvMany(in, 16);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(in[i].from, (Ipv4Addr{kLoopback, a.LocalPort()}));
        got.emplace_back(in[i].data, in[i].data + std::max(in[i].len, 0));
      }
    }
    EXPECT_EQ(b.RecvMany(in, 16), 0);
    return got;
  };
  for (int n : {64, 2, 37}) {
    std::vector<UdpSocket::Slot> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      out[static_cast<size_t>(i)].data = block.data() + static_cast<size_t>(i) * kLen;
      out[static_cast<size_t>(i)].len = static_cast<int>(kLen);
    }
    if (n == 37) out[36].len = 20;  // the last one shorter: not one run
    ASSERT_EQ(a.SendMany({kLoopback, b.LocalPort()}, out.data(), n), n);
    const auto got = receive(static_cast<size_t>(n));
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto& o = out[static_cast<size_t>(i)];
      EXPECT_EQ(got[static_cast<size_t>(i)], std::vector<uint8_t>(o.data, o.data + o.len))
          << "datagram " << i << " of " << n;
    }
  }
}

TEST(UdpSocket, BuffersAndClosedSocket) {
  UdpSocket s;
  ASSERT_TRUE(s.Open());
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(getsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &v, &len), 0);
  // The kernel may cap the request below 512 KiB, but never below its default.
  EXPECT_GE(v, 200000);
  const uint16_t port = s.LocalPort();
  UdpSocket clash;
  EXPECT_FALSE(clash.Open(port, 0));  // the port is taken
  s.Close();
  EXPECT_FALSE(s.IsOpen());
  char buf[4];
  Ipv4Addr from;
  EXPECT_EQ(s.RecvFrom(buf, sizeof buf, from), -1);
  EXPECT_FALSE(s.SendTo({kLoopback, port}, "x", 1));
  EXPECT_FALSE(s.WaitReadable(0));
  EXPECT_EQ(s.LocalPort(), 0);
}

}  // namespace
