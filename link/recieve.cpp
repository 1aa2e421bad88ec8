#include "link/recieve.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>
#include <vector>

#include "link/datagram.h"
#include "platform/clock.h"

namespace {

// The receiver whose thread this is: its acknowledgements are gathered per
// burst. Anyone else calling Handle (tests, the fuzz target) sends at once.
thread_local recieve* t_batching = nullptr;

}  // namespace

void recieve::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  exited_.store(false);
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

void recieve::Stop() {
  stop_.store(true);
  net_.room.Wake();
  // Wake the poll at once with an empty datagram to ourselves; it comes from
  // no server, so it is dropped like any stranger's. The thread sleeps on the
  // socket for up to a minute, so a datagram that went missing is sent again
  // until the thread has gone.
  if (thread_.joinable() && net_.FSocket.IsOpen()) {
    uint32_t lo = 0;
    plat::ParseIpv4("127.0.0.1", lo);
    const plat::Ipv4Addr self{lo, net_.FSocket.LocalPort()};
    while (!exited_.load()) {
      net_.FSocket.SendTo(self, "", 0);
      for (int i = 0; i < 50 && !exited_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}

void recieve::Run() {
  // Named for top, perf and the link benchmark's time per stage.
  pthread_setname_np(pthread_self(), "svc-recv");
  std::vector<uint8_t> space(kBurst * kSlotBytes);
  plat::UdpSocket::Slot slots[kBurst];
  for (int i = 0; i < kBurst; ++i) {
    slots[i].data = space.data() + static_cast<size_t>(i) * kSlotBytes;
    slots[i].cap = kSlotBytes;
  }
  t_batching = this;
  using Clock = std::chrono::steady_clock;
  bool streaming = false;
  Clock::time_point lastBurst;
  // Records queued since the link thread was last woken, and when the first
  // of them came.
  int unwoken = 0;
  Clock::time_point firstUnwoken;
  auto wake = [&] {
    if (unwoken == 0) return;
    net_.waker.Wake();
    unwoken = 0;
  };
  while (!stop_.load()) {
    // Everything waiting is taken in one call and the link thread is woken
    // once for it; the burst's acknowledgements leave in one call too: a
    // stream of packets costs a few system calls and one wake-up a burst,
    // not several a packet.
    const int got = net_.FSocket.RecvMany(slots, kBurst);
    // One reading of the clock serves the whole burst (it came within
    // microseconds); on a virtual machine a reading is not free.
    burstMs_ = plat::TickMs();
    int queued = 0;
    for (int i = 0; i < got && !stop_.load(); ++i)
      queued += Handle(slots[i].data, slots[i].len, slots[i].from) ? 1 : 0;
    FlushAcks();
    if (got > 0) {
      // Two bursts within a millisecond: a stream (a file, a table) is
      // coming; single datagrams at rest are seconds apart.
      const auto now = Clock::now();
      streaming = now - lastBurst < std::chrono::milliseconds(1);
      lastBurst = now;
      if (queued > 0 && unwoken == 0) firstUnwoken = now;
      unwoken += queued;
      // In a stream the link thread is woken for a batch of records, not for
      // every burst: each wake-up costs a switch on the core it lands on and
      // takes that core from whatever else runs there. Nothing waits on it
      // longer than kWakeDelayUs: the acknowledgements have left.
      if (!streaming || unwoken >= kWakeBatch ||
          now - firstUnwoken >= std::chrono::microseconds(kWakeDelayUs))
        wake();
      continue;
    }
    // In a stream the next datagram is microseconds away: a short look before
    // going to sleep saves the wake-up, which costs the sender and this
    // thread more than the look.
    if (streaming) {
      streaming = false;
      const auto until = Clock::now() + std::chrono::microseconds(kStreamLookUs);
      bool ready = false;
      // The look gives way to anything else that waits for this core (the
      // window's thread, a decoding photo): the look is for our own benefit
      // and must not hold up the rest of the program.
      while (!ready && Clock::now() < until) {
        sched_yield();
        ready = net_.FSocket.WaitReadable(0);
      }
      if (ready) continue;
    }
    // Nothing waiting: sleep in poll until a datagram comes (Stop sends one).
    wake();
    net_.FSocket.WaitReadable(kIdlePollMs);
  }
  t_batching = nullptr;
  exited_.store(true);
}

int64_t recieve::Stamp() const {
  return t_batching == this ? burstMs_ : plat::TickMs();
}

void recieve::SendPod(const zag_ex& h) {
  if (t_batching != this) {
    uint8_t ack[kDatagramHead];
    net_.Send(ack, BuildAck(h, ack));
    return;
  }
  if (acks_ == kBurst) FlushAcks();
  BuildAck(h, ackBytes_[acks_++]);
}

void recieve::FlushAcks() {
  if (acks_ == 0) return;
  plat::UdpSocket::Slot out[kBurst];
  for (int i = 0; i < acks_; ++i) {
    out[i].data = ackBytes_[i];
    out[i].len = static_cast<int>(kDatagramHead);
  }
  net_.SendMany(out, acks_);
  acks_ = 0;
}

bool recieve::Queue(std::vector<uint8_t>&& rec) {
  if (net_.soobE.PutSoob(std::move(rec))) return true;
  // The link thread is behind. Dropping the packet would cost its sender a
  // whole timeout (and with it every packet of its window behind it), so the
  // datagrams wait in the socket instead: the sender's window bounds them,
  // and they are acknowledged only once queued.
  net_.soobEFull.fetch_add(1, std::memory_order_relaxed);
  // What is queued already is acknowledged before the wait.
  FlushAcks();
  // Called directly (tests, the fuzz target) there is no thread to wait in.
  while (running_.load() && !stop_.load()) {
    net_.waker.Wake();
    net_.room.Wait(kRoomWaitMs);
    if (net_.soobE.PutSoob(std::move(rec))) return true;
  }
  return false;
}

bool recieve::Handle(const uint8_t* data, int len, const plat::Ipv4Addr& from) {
  if (!net_.FromServer(from)) return false;
  net_.datagramsIn.fetch_add(1, std::memory_order_relaxed);
  if (len == 0) {
    net_.keepAlive.store(Stamp());
    return false;
  }
  zag_ex h;
  if (len < 0 || !DecodeDatagram(data, static_cast<size_t>(len), h)) return false;
  const uint8_t type = h.typepacket;
  if (type == kTypeProbe) {
    net_.keepAlive.store(Stamp());
    return false;
  }
  if (type == kTypeAck) {
    stru_Pod p;
    p.Packet = h.count;
    p.number = h.TPacket;
    return Queue(EncodePod(p));
  }
  if (type > kTypeRaw3 && type != kTypeLink) return false;
  bool queued = false;
  if (type == kTypeLink || h.count >= LastCountSoob.load()) {
    std::vector<uint8_t> rec(static_cast<size_t>(len) + 1);
    rec[0] = type == kTypeLink ? kSoobLink : kSoobData;
    std::copy(data, data + len, rec.begin() + 1);
    queued = Queue(std::move(rec));
    if (queued) SendPod(h);
  } else {
    // Already delivered: the sender lost our acknowledgement.
    SendPod(h);
  }
  net_.keepAlive.store(Stamp());
  return queued;
}
