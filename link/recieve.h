// The receiving thread: waits on the socket, validates each datagram,
// acknowledges data packets and hands everything to the link thread through
// the receive FIFO `soobE`. A packet is acknowledged only once it is queued;
// while the FIFO is full the thread waits for room and leaves what arrives in
// the socket's buffer.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/datagram.h"
#include "link/link_net.h"

class recieve {
 public:
  explicit recieve(TLinkNet& net) : net_(net) {}
  ~recieve() { Stop(); }
  recieve(const recieve&) = delete;
  recieve& operator=(const recieve&) = delete;

  void Start();
  void Stop();
  // Datagrams taken from the socket before the link thread is woken.
  static constexpr int kBurst = 64;
  // Room for one datagram of a burst: more than the longest valid one, so a
  // longer one is seen cut short and dropped as malformed.
  static constexpr size_t kSlotBytes = 2048;
  // How long the thread looks for the next datagram of a stream before it
  // sleeps in poll.
  static constexpr int kStreamLookUs = 50;
  // In a stream the link thread is woken once this many records wait for it,
  // or the first of them has waited kWakeDelayUs, or the stream pauses.
  static constexpr int kWakeBatch = 128;
  static constexpr int kWakeDelayUs = 200;
  // How often a wait for room in a full FIFO looks at Stop.
  static constexpr int kRoomWaitMs = 5;
  // The longest sleep on an empty socket. Stop wakes the thread with a
  // datagram of its own, so this is only a safety net: at rest the thread
  // wakes for what arrives and nothing else.
  static constexpr int kIdlePollMs = 60000;

  // One received datagram (the thread's work, callable directly in tests).
  // True when something was queued for the link thread; the caller wakes it.
  bool Handle(const uint8_t* data, int len, const plat::Ipv4Addr& from);

  // The number the next new message must at least carry.
  std::atomic<int64_t> LastCountSoob{0};

 private:
  void Run();
  // Acknowledges one received packet (`SendPod`). In the thread the
  // acknowledgements of a burst leave together once it is handled (or before
  // the thread waits for room); a direct Handle sends at once.
  void SendPod(const zag_ex& h);
  void FlushAcks();
  // The time a datagram came: the burst's in the thread, else the clock's.
  int64_t Stamp() const;
  // Puts a record on soobE, waiting while it is full; false only on Stop.
  bool Queue(std::vector<uint8_t>&& rec);
  TLinkNet& net_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};  // the thread was started and not stopped
  std::atomic<bool> exited_{false};   // the thread has left its loop
  // Acknowledgements of the burst in hand (receiving thread only).
  int acks_ = 0;
  int64_t burstMs_ = 0;
  uint8_t ackBytes_[kBurst][kDatagramHead] = {};
  std::thread thread_;
};
