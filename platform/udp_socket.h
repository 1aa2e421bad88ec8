// One IPv4 UDP socket: non-blocking, 512 KiB buffers, bound to an ephemeral
// (or given) port. Shared by a sending and a receiving thread: send and receive
// on one socket from two threads is safe at the system level.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct Ipv4Addr {
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
  bool operator==(const Ipv4Addr&) const = default;
};
// "127.0.0.1" -> address; false when not dotted IPv4 text.
bool ParseIpv4(const std::string& text, uint32_t& ip);
std::string FormatIpv4(uint32_t ip);
// Dotted IPv4 text or a host name (looked up through the system resolver).
// error, when given, gets the resolver's reason for a failure.
bool ResolveIpv4(const std::string& host, uint32_t& ip, std::string* error = nullptr);

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates, sets 512 KiB buffers, binds to bind_ip:port (0 = any / ephemeral).
  bool Open(uint16_t port = 0, uint32_t bind_ip = 0, int buffer_bytes = 524288);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint16_t LocalPort() const;
  // The buffer sizes the kernel granted (it may cap what Open asked for);
  // 0 when closed.
  int ReceiveBufferBytes() const;
  int SendBufferBytes() const;

  bool SendTo(const Ipv4Addr& to, const void* data, size_t size);
  // A slot of a batch: RecvMany fills len (the datagram's length, -1 when it
  // did not fit in cap) and from; SendMany sends data/len.
  struct Slot {
    uint8_t* data = nullptr;
    size_t cap = 0;
    int len = 0;
    Ipv4Addr from;
  };
  // Non-blocking: up to n waiting datagrams in one call (recvmmsg where there
  // is one); the number taken, 0 when none waits.
  int RecvMany(Slot* slots, int n);
  // n datagrams to `to` in as few calls as the system allows; the number
  // handed to the system. One the system refuses is lost, as a send of its
  // own would be; the others still go. Datagrams of one length laid out one
  // after another (a batch of acknowledgements) go as one buffer that the
  // system cuts into them (segmentation offload): on the wire they are the
  // same datagrams, but the stack is walked once for the batch.
  int SendMany(const Ipv4Addr& to, const Slot* slots, int n);
  // Non-blocking: the datagram length, 0 for an empty datagram, -1 when nothing waits.
  int RecvFrom(void* buf, size_t cap, Ipv4Addr& from);
  // Waits until a datagram is readable or timeout_ms passes; true if readable.
  bool WaitReadable(int timeout_ms);
  int fd() const { return fd_; }

 private:
  // One buffer cut into n datagrams of len bytes: n, or 0 when the batch was
  // lost as single datagrams would be (a full buffer); -1 when the system
  // cannot cut one (then it is not asked again on this socket).
  int SendSegments(const Ipv4Addr& to, const uint8_t* data, size_t len, int n);
  int fd_ = -1;
  std::atomic<bool> segments_{true};
};

}  // namespace plat
