/*
 * Wraps one non-blocking IPv4 UDP socket, with helpers that turn dotted text or host names into
 * addresses. Ipv4Addr keeps ip and port in host byte order, and ToSockaddr converts them to
 * network order only at each system call. Open must succeed before the send and receive calls do
 * anything; each of them checks fd_ and returns its failure value while the socket is closed. The
 * batch paths use recvmmsg, sendmmsg and UDP segmentation offload on Linux, with plain
 * per-datagram calls elsewhere. segments_ turns offload off for good on this socket the first time
 * the system refuses it for an unexpected reason.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat {

namespace {

sockaddr_in ToSockaddr(const Ipv4Addr& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(a.ip);
  sa.sin_port = htons(a.port);
  return sa;
}

}  // namespace

// inet_pton accepts only dotted-quad IPv4 text, and ip is left untouched when it fails; the result
// is converted to host order to match Ipv4Addr.
bool ParseIpv4(const std::string& text, uint32_t& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  ip = ntohl(a.s_addr);
  return true;
}

// Returns an empty string when inet_ntop fails.
std::string FormatIpv4(uint32_t ip) {
  in_addr a{};
  a.s_addr = htonl(ip);
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

// Literal addresses are tried first, so numeric text never goes through the resolver.
bool ResolveIpv4(const std::string& host, uint32_t& ip, std::string* error) {
  if (host.empty()) {
    if (error) *error = "empty address";
    return false;
  }
  if (ParseIpv4(host, ip)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    // EAI_SYSTEM means the resolver left its reason in errno rather than in its own code.
    if (error) *error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return false;
  }
  bool ok = false;
  // The first AF_INET entry long enough to hold a sockaddr_in wins; the others are ignored.
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      ip = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
      ok = true;
      break;
    }
  }
  // The list is freed whether or not a usable entry was found.
  freeaddrinfo(res);
  if (!ok && error) *error = "no IPv4 address";
  return ok;
}

UdpSocket::~UdpSocket() {
  Close();
}

// Any earlier descriptor is closed first, so a failed Open leaves the object closed rather than
// still holding the old socket.
bool UdpSocket::Open(uint16_t port, uint32_t bind_ip, int buffer_bytes) {
  Close();
  // SOCK_NONBLOCK makes every receive return at once; waiting is done only through WaitReadable.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (buffer_bytes > 0) {
    // The kernel may cap these (net.core.*mem_max); a smaller buffer still works.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  }
  const sockaddr_in sa = ToSockaddr({bind_ip, port});
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // close may overwrite errno, so it is saved here and restored afterwards.
    const int err = errno;  // the caller reports why
    ::close(fd);
    errno = err;
    return false;
  }
  // fd_ is set only once bind has succeeded, so IsOpen never reports a half-made socket.
  fd_ = fd;
  return true;
}

void UdpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

// Returns 0 for a closed socket or a failed query; a reported 1048576, for example, becomes
// 524288.
int BufferBytes(int fd, int option) {
  if (fd < 0) return 0;
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, SOL_SOCKET, option, &v, &len) != 0) return 0;
  // Linux reports twice what it grants (the other half is its bookkeeping).
  return v / 2;
}

}  // namespace

int UdpSocket::ReceiveBufferBytes() const {
  return BufferBytes(fd_, SO_RCVBUF);
}

int UdpSocket::SendBufferBytes() const {
  return BufferBytes(fd_, SO_SNDBUF);
}

// After binding port 0, getsockname is how the ephemeral port the system chose is learned; 0 also
// means closed or a failed query.
uint16_t UdpSocket::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// True only when the whole datagram was accepted; a full send buffer gives EAGAIN on this
// non-blocking socket and so false, and only EINTR is retried.
bool UdpSocket::SendTo(const Ipv4Addr& to, const void* data, size_t size) {
  if (fd_ < 0) return false;
  const sockaddr_in sa = ToSockaddr(to);
  for (;;) {
    const ssize_t n =
        ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return static_cast<size_t>(n) == size;
    if (errno != EINTR) return false;
  }
}

// recvfrom fills sa, whose port and address are returned in host order; EAGAIN (nothing waiting)
// ends in -1 like any other error.
int UdpSocket::RecvFrom(void* buf, size_t cap, Ipv4Addr& from) {
  if (fd_ < 0) return -1;
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = ::recvfrom(fd_, buf, cap, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      from.ip = ntohl(sa.sin_addr.s_addr);
      from.port = ntohs(sa.sin_port);
      return static_cast<int>(n);
    }
    // An ICMP error reported for an earlier send is not a datagram: look again.
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    return -1;
  }
}

int UdpSocket::RecvMany(Slot* slots, int n) {
  if (fd_ < 0 || n <= 0) return 0;
#ifdef __linux__
  // A batch is capped at 64, so slots beyond the 64th are left untouched and the caller must call
  // again for them.
  constexpr int kMax = 64;
  if (n > kMax) n = kMax;
  mmsghdr msgs[kMax];
  iovec iov[kMax];
  sockaddr_in sa[kMax];
  for (int i = 0; i < n; ++i) {
    iov[i] = {slots[i].data, slots[i].cap};
    sa[i] = sockaddr_in{};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &sa[i];
    // msg_namelen is reset for each call because the system shrinks it to the address it wrote.
    msgs[i].msg_hdr.msg_namelen = sizeof sa[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  for (;;) {
    // With MSG_DONTWAIT and no timeout, recvmmsg takes only the datagrams already queued.
    const int got = ::recvmmsg(fd_, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (got >= 0) {
      for (int i = 0; i < got; ++i) {
        // MSG_TRUNC marks a datagram longer than its slot's cap; its len becomes -1 so the caller
        // can drop it instead of reading a cut copy.
        const bool cut = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slots[i].len = cut ? -1 : static_cast<int>(msgs[i].msg_len);
        slots[i].from.ip = ntohl(sa[i].sin_addr.s_addr);
        slots[i].from.port = ntohs(sa[i].sin_port);
      }
      return got;
    }
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    // EAGAIN and every other error report 0 datagrams taken.
    return 0;
  }
#else
  // Stops at the first RecvFrom that returns -1, so got counts only slots that were filled in
  // order.
  int got = 0;
  for (; got < n; ++got) {
    const int len = RecvFrom(slots[got].data, slots[got].cap, slots[got].from);
    if (len < 0) break;
    slots[got].len = len;
  }
  return got;
#endif
}

int UdpSocket::SendSegments(const Ipv4Addr& to, const uint8_t* data, size_t len, int n) {
#if defined(__linux__) && defined(UDP_SEGMENT)
  // Once the latch is off, every call goes straight to the per-datagram path in SendMany.
  if (!segments_.load(std::memory_order_relaxed)) return -1;
  sockaddr_in sa = ToSockaddr(to);
  iovec iov{const_cast<uint8_t*>(data), len * static_cast<size_t>(n)};
  // The control buffer is aligned for cmsghdr and sized by CMSG_SPACE so CMSG_FIRSTHDR never
  // returns null here.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  // The segment size is the length of each datagram; SendMany limits the whole buffer to 65000
  // bytes, so len always fits in 16 bits.
  const uint16_t segment = static_cast<uint16_t>(len);
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  for (;;) {
    if (::sendmsg(fd_, &msg, 0) >= 0) return n;
    if (errno == EINTR) continue;
    // A full buffer or an unreachable peer loses the batch as it would lose
    // the datagrams one by one; anything else says the system (or the way
    // out) cannot cut a buffer, and the datagrams go one by one from now on.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED || errno == ENOBUFS ||
        errno == EHOSTUNREACH || errno == ENETUNREACH)
      return 0;
    // Relaxed order is enough for a one-way latch: at worst another thread tries offload once more
    // and gets -1 too.
    segments_.store(false, std::memory_order_relaxed);
    return -1;
  }
#else
  (void)to;
  (void)data;
  (void)len;
  (void)n;
  // Without offload support the answer is always -1, so SendMany uses sendmmsg or SendTo.
  return -1;
#endif
}

int UdpSocket::SendMany(const Ipv4Addr& to, const Slot* slots, int n) {
  if (fd_ < 0 || n <= 0) return 0;
  // The system cuts at most 64 datagrams from one buffer, and never more
  // than fits one datagram of 64 KiB.
  if (n > 1 && n <= 64) {
    // The offload path is tried only for 2 to 64 slots that all share one positive length and sit
    // back to back: for example 20 acknowledgements of 40 bytes, each at data + 40*i, make one
    // 800-byte buffer.
    const size_t len = static_cast<size_t>(slots[0].len);
    bool same = slots[0].len > 0 && len * static_cast<size_t>(n) <= 65000;
    for (int i = 1; same && i < n; ++i)
      same = static_cast<size_t>(slots[i].len) == len && slots[i].data == slots[0].data + len * i;
    const int sent = same ? SendSegments(to, slots[0].data, len, n) : -1;
    // A result of 0 (the batch was lost) is returned as is; the datagrams are not sent again one
    // by one.
    if (sent >= 0) return sent;
  }
#ifdef __linux__
  constexpr int kMax = 64;
  sockaddr_in sa = ToSockaddr(to);
  int sent = 0, next = 0;
  while (next < n) {
    // Work goes in chunks of at most 64 messages, all pointing at the same destination address.
    const int m = n - next < kMax ? n - next : kMax;
    mmsghdr msgs[kMax];
    iovec iov[kMax];
    for (int i = 0; i < m; ++i) {
      const Slot& s = slots[next + i];
      iov[i] = {s.data, static_cast<size_t>(s.len)};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &sa;
      msgs[i].msg_hdr.msg_namelen = sizeof sa;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg returns how many messages from the front of the chunk it took, so a partial result
    // means the message at index r was the one refused.
    const int r = ::sendmmsg(fd_, msgs, static_cast<unsigned>(m), 0);
    // An interruption rebuilds and retries the same chunk.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The datagram at the front was refused (too long, say): like a send
      // of its own it is lost, and the rest still go.
      ++next;
      continue;
    }
    sent += r;
    next += r;
  }
  return sent;
#else
  // Counts only the SendTo calls that accepted their whole datagram.
  int sent = 0;
  for (int i = 0; i < n; ++i)
    if (SendTo(to, slots[i].data, static_cast<size_t>(slots[i].len))) ++sent;
  return sent;
#endif
}

bool UdpSocket::WaitReadable(int timeout_ms) {
  if (fd_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so retries after EINTR use only the time left; a negative timeout
  // becomes 0, a plain check. For example, with 100 ms and a signal after 30 ms, poll is called
  // again with about 70.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    // An error condition also wakes the caller, whose RecvFrom then clears it.
    if (r > 0) return p.revents != 0;
    // A timeout with nothing readable, and any poll error other than EINTR, both return false.
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace plat
