// What the link thread and the receiving thread share: the socket, the server
// addresses, the current address, the keep-alive stamp and the receive FIFO.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fifo.h"
#include "link/name_lookup.h"
#include "link/waker.h"
#include "platform/udp_socket.h"

struct TLinkNet {
  static constexpr int kSoobECapacity = 1000;

  TLinkNet() : soobE(kSoobECapacity) {}
  // Lookups still running are left to themselves; none wakes a link gone.
  ~TLinkNet();
  TLinkNet(const TLinkNet&) = delete;
  TLinkNet& operator=(const TLinkNet&) = delete;

  // Splits the comma-separated list into `host` (blanks around entries dropped).
  void SetHosts(const std::string& list);
  // The current server address (`host`[`TekHost`] and `port`); ip 0 until
  // a host name entry has been resolved.
  plat::Ipv4Addr SendAddr() const;
  // Looks the current entry up again: an address as it stands, at once; a
  // host name through the resolver on a thread of its own (IPv4 only), at
  // most one at a time for an entry, whose answer wakes the link. Pending
  // until the answer is in; failed with the resolver's reason, the entry then
  // has no address until it resolves. Link thread only.
  enum class Lookup { kResolved, kPending, kFailed };
  Lookup ResolveCurrent(std::string& error);
  // The current entry as configured ("" without entries).
  std::string CurrentHost() const;
  // Only the server in use (address and port) may talk to the link.
  bool FromServer(const plat::Ipv4Addr& from) const;
  // Sends to the current address; errors are ignored (resending makes good).
  void Send(const uint8_t* data, size_t n);
  void SendMany(const plat::UdpSocket::Slot* slots, int n);
  // TekHost moved on by one, wrapping.
  void NextHost();

  // The name lookup of ResolveCurrent: the system resolver (tests put their
  // own here before the link is told to connect).
  std::function<bool(const std::string&, uint32_t&, std::string*)> resolve = plat::ResolveIpv4;

  plat::UdpSocket FSocket;
  std::vector<std::string> host;
  // Per entry, as last resolved (0: not resolved). Written by the link
  // thread at each attempt, read by the receiving thread.
  std::vector<std::atomic<uint32_t>> hostIp;
  // The lookup in flight for each entry (link thread only).
  std::vector<std::shared_ptr<TNameLookup>> lookups;
  uint16_t port = 0;
  std::atomic<int> TekHost{0};
  std::atomic<int64_t> keepAlive{0};
  OchFIFO soobE;
  TWaker waker;
  std::atomic<uint64_t> datagramsIn{0};
  std::atomic<uint64_t> datagramsOut{0};
  // Woken by the link thread when it takes from soobE: a receiving thread
  // that found the FIFO full waits on it.
  TWaker room;
  // Times the receiving thread found soobE full and waited for room.
  std::atomic<uint64_t> soobEFull{0};
};
