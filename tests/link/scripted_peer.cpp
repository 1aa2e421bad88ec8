/*
 * Runs a scripted peer on its own thread, started by the constructor and joined by the destructor
 * once stop_ is set. Each turn of Run reads a batch of datagrams into OnDatagram, then calls Pump
 * under m_ to move queued messages out through a sliding window. Outgoing messages wait in queue_
 * and go out one at a time as tr_, with a send time and try count per packet; acknowledgements
 * clear those slots. Incoming texts and files are acknowledged, reassembled by count in partial_
 * and recorded, and finished texts then reach HandleText and the onText_ handler outside the lock.
 */
#include "tests/link/scripted_peer.h"

#include <pthread.h>
#include <time.h>

#include <cstring>

#include "foundation/scrambler.h"
#include "tests/support/wait.h"

namespace {

// Takes the first "$c$":" and returns the text up to the next quote, with no escape handling; an
// absent or unterminated value gives "". Example: {"$c$":"reg"} gives reg, and the 7 skipped
// characters are the quoted key, colon and opening quote.
std::string Command(const std::string& text) {
  // Enough JSON for the peer: the value after "$c$":".
  size_t p = text.find("\"$c$\":\"");
  if (p == std::string::npos) return "";
  p += 7;
  size_t e = text.find('"', p);
  return e == std::string::npos ? "" : text.substr(p, e - p);
}

// The key.size() + 4 skip covers the two quotes around the key, the colon and the value's opening
// quote. A backslash is dropped and the character after it kept, so "name":"a\"b" gives a"b.
std::string Member(const std::string& text, const std::string& key) {
  size_t p = text.find("\"" + key + "\":\"");
  if (p == std::string::npos) return "";
  p += key.size() + 4;
  std::string out;
  for (; p < text.size() && text[p] != '"'; ++p) {
    if (text[p] == '\\' && p + 1 < text.size()) ++p;
    out += text[p];
  }
  return out;
}

}  // namespace

// port 0 lets the socket pick an ephemeral port, read back into port_. The thread starts last, so
// Run sees every member already set.
TestPeer::TestPeer(const std::string& ip, uint16_t port) : rng_(1) {
  uint32_t addr = 0;
  plat::ParseIpv4(ip, addr);
  sock_.Open(port, addr);
  port_ = sock_.LocalPort();
  thread_ = std::thread([this] { Run(); });
}

// Run checks stop_ once per turn, and a turn waits at most about 10 ms on the socket, so the join
// returns soon.
TestPeer::~TestPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int64_t TestPeer::NowMs() const {
#ifdef CLOCK_MONOTONIC_COARSE
  // Read on every turn of the streaming loop: the coarse clock (a few
  // milliseconds' resolution, enough for timeouts of tens of milliseconds)
  // costs a fraction of the precise one, and the benchmarks stream through here.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

// A zero or negative chance returns before drawing, so settings left at zero take no numbers from
// rng_ and leave the seeded sequence to the nonzero faults.
bool TestPeer::Chance(double p) {
  if (p <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

void TestPeer::SetFaults(const Faults& f) {
  std::lock_guard<std::mutex> g(m_);
  faults_ = f;
  // Reseeding makes the same Faults give the same pattern of losses, duplicates and reorders.
  rng_.seed(f.seed);
}

void TestPeer::SetWithholdAcks(bool on) {
  std::lock_guard<std::mutex> g(m_);
  withhold_ = on;
}

void TestPeer::SetLogin(Login mode) {
  std::lock_guard<std::mutex> g(m_);
  login_ = mode;
}

void TestPeer::SetRecording(bool on) {
  std::lock_guard<std::mutex> g(m_);
  record_ = on;
}

void TestPeer::SetWindow(int slots, int rto_ms) {
  std::lock_guard<std::mutex> g(m_);
  window_ = slots;
  rto_ = rto_ms;
}

void TestPeer::Send(const std::string& text, uint8_t type) {
  SendBytes(std::vector<uint8_t>(text.begin(), text.end()), type);
}

void TestPeer::SendBytes(const std::vector<uint8_t>& data, uint8_t type) {
  std::lock_guard<std::mutex> g(m_);
  queue_.push_back({type, data});
}

void TestPeer::SendDatagram(const std::vector<uint8_t>& dg) {
  std::lock_guard<std::mutex> g(m_);
  Raw(dg);
}

// sizepacket is overwritten with the built payload's size; every other header field is sent as the
// caller set it.
void TestPeer::SendPacket(zag_ex h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload = MakePayload(data.data(), data.size());
  h.sizepacket = static_cast<uint32_t>(payload.size());
  SendDatagram(BuildDatagram(h, payload.data(), payload.size()));
}

// Pump numbers its messages from the same count_, so a hand-built message numbered here never
// shares a count with a queued one.
int64_t TestPeer::NextCount() {
  std::lock_guard<std::mutex> g(m_);
  return ++count_;
}

void TestPeer::ServeFile(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(m_);
  served_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void TestPeer::OnText(std::function<void(TestPeer&, const std::string&)> f) {
  std::lock_guard<std::mutex> g(m_);
  onText_ = std::move(f);
}

std::vector<std::string> TestPeer::Texts() {
  std::lock_guard<std::mutex> g(m_);
  return texts_;
}

std::vector<TestPeer::Received> TestPeer::Datagrams() {
  std::lock_guard<std::mutex> g(m_);
  return dgrams_;
}

std::map<int64_t, std::vector<uint8_t>> TestPeer::Files() {
  std::lock_guard<std::mutex> g(m_);
  return files_;
}

int TestPeer::Count(const std::string& command) {
  std::lock_guard<std::mutex> g(m_);
  int n = 0;
  for (const std::string& t : texts_)
    if (Command(t) == command) ++n;
  return n;
}

// Datagrams held back for reordering are not counted here.
bool TestPeer::Idle() {
  std::lock_guard<std::mutex> g(m_);
  return queue_.empty() && !tr_.active;
}

void TestPeer::ClearRecords() {
  std::lock_guard<std::mutex> g(m_);
  texts_.clear();
  dgrams_.clear();
  files_.clear();
}

bool TestPeer::WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  return testsupport::WaitUntil(pred, timeout_ms, "the peer to see it");
}

bool TestPeer::WaitText(const std::string& command, int timeout_ms, std::string* out) {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(m_);
        for (const std::string& t : texts_)
          if (Command(t) == command) {
            if (out != nullptr) *out = t;
            return true;
          }
        return false;
      },
      timeout_ms);
}

// Waits for two more empty reads, because the first may have happened before the caller's
// datagrams arrived.
bool TestPeer::WaitHeard(int timeout_ms) {
  const uint64_t from = drained_.load();
  return testsupport::WaitUntil([&] { return drained_.load() >= from + 2; }, timeout_ms,
                                "the peer to read its socket empty");
}

void TestPeer::Raw(const std::vector<uint8_t>& dg) {
  // Nothing goes out until a datagram has been heard, since client_ is learned from the last
  // sender.
  if (client_.port == 0) return;
  sock_.SendTo(client_, dg.data(), dg.size());
}

// A datagram picked for reordering waits in held_ and goes out after the next one sent; for A held
// then B, the wire sees B, A.
void TestPeer::Emit(const std::vector<uint8_t>& dg) {
  if (Chance(faults_.loss)) return;
  if (Chance(faults_.reorder)) {
    held_.push_back(dg);
    return;
  }
  Raw(dg);
  if (Chance(faults_.dup)) Raw(dg);
  for (const auto& h : held_) Raw(h);
  held_.clear();
}

// At most 512 datagrams are read per turn, so a flood cannot hold back sending and retransmits.
// drained_ counts reads that found the socket empty.
void TestPeer::Run() {
  pthread_setname_np(pthread_self(), "test-peer");
  std::vector<uint8_t> buf(65536);
  while (!stop_) {
    int got = 0;
    for (; got < 512; ++got) {
      plat::Ipv4Addr from;
      int n = sock_.RecvFrom(buf.data(), buf.size(), from);
      if (n < 0) {
        drained_.fetch_add(1);
        break;
      }
      OnDatagram(buf.data(), static_cast<size_t>(n), from);
    }
    bool busy;
    {
      std::lock_guard<std::mutex> g(m_);
      Pump(NowMs());
      // With nothing in transit, no later Emit would flush held_, so held datagrams go out here
      // rather than stay stuck.
      if (!held_.empty() && !tr_.active) {
        for (const auto& h : held_) Raw(h);
        held_.clear();
      }
      busy = tr_.active || !queue_.empty() || !held_.empty();
    }
    // The socket is waited on only when the turn read nothing: 1 ms while sending, so timeouts are
    // seen in time, and 10 ms when idle.
    if (got == 0) sock_.WaitReadable(busy ? 1 : 10);
  }
}

void TestPeer::OnDatagram(const uint8_t* d, size_t n, const plat::Ipv4Addr& from) {
  std::vector<std::string> complete;
  std::function<void(TestPeer&, const std::string&)> handler;
  {
    std::lock_guard<std::mutex> g(m_);
    // client_ is set before the loss check, so even a dropped datagram sets the reply address.
    client_ = from;
    if (Chance(faults_.loss)) {
      ++droppedIn_;
      return;
    }
    zag_ex h;
    if (!DecodeDatagram(d, n, h)) return;
    if (h.typepacket == kTypeAck) {
      if (record_) dgrams_.push_back({h, {}});
      // Only an acknowledgement for the current message and a packet still in flight counts; a
      // repeated one finds its slot already at -1 and changes nothing.
      if (tr_.active && h.count == tr_.count && h.TPacket >= 1 && h.TPacket <= tr_.all &&
          tr_.sentAt[h.TPacket - 1] >= 0) {
        tr_.sentAt[h.TPacket - 1] = -1;
        --tr_.inflight;
      }
      return;
    }
    Received r{h, DatagramData(d, n, h)};
    if (record_) dgrams_.push_back(r);
    if (h.typepacket != kTypeText && h.typepacket != kTypeFile) return;
    // Every copy is acknowledged, repeats of finished messages too, so a sender whose
    // acknowledgement was lost can still stop resending.
    if (!withhold_) Emit(BuildAck(h));
    if (done_.count(h.count)) return;
    auto& part = partial_[h.count];
    // The buffer is rebuilt on the first packet of a message, or when a packet gives a different
    // Size.
    if (part.first.size() != h.Size) part.first.assign(h.Size, 0);
    // A single datagram's Size counts its payload seeds too.
    size_t room = part.first.size() > h.pos ? part.first.size() - h.pos : 0;
    std::memcpy(part.first.data() + h.pos, r.data.data(), std::min(room, r.data.size()));
    part.second.insert(h.TPacket);
    // The set holds distinct TPackets, so duplicates cannot finish a message early.
    if (part.second.size() < h.AllPacket) return;
    std::vector<uint8_t> whole = std::move(part.first);
    if (h.AllPacket == 1) whole = r.data;
    partial_.erase(h.count);
    done_.insert(h.count);
    if (h.typepacket == kTypeFile) {
      files_[h.count] = whole;
      return;
    }
    std::string text(whole.begin(), whole.end());
    texts_.push_back(text);
    complete.push_back(text);
    handler = onText_;
  }
  // Handlers run after the lock is released, since HandleText takes m_ itself and a handler may
  // call Send.
  for (const std::string& t : complete) {
    HandleText(t);
    if (handler) handler(*this, t);
  }
}

void TestPeer::HandleText(const std::string& text) {
  std::string c = Command(text);
  std::lock_guard<std::mutex> g(m_);
  if (c == "reg") {
    // A new connection: the link numbers its messages from 1 again.
    done_.clear();
    partial_.clear();
    // Under Login::kSilent neither answer is queued.
    if (login_ == Login::kAccept)
      queue_.push_back({kTypeText, [&] {
                          std::string t =
                              "{\"$c$\":\"regok\",\"tid\":\"" + Tid + "\"" + RegOkExtra + "}";
                          return std::vector<uint8_t>(t.begin(), t.end());
                        }()});
    else if (login_ == Login::kDeny) {
      std::string t = "{\"$c$\":\"accessdenied\"}";
      queue_.push_back({kTypeText, std::vector<uint8_t>(t.begin(), t.end())});
    }
  } else if (c == "getfile") {
    auto it = served_.find(Member(text, "name"));
    if (it != served_.end()) {
      std::string t = "{\"$c$\":\"sendfile\",\"name\":\"" + it->first + "\"}";
      queue_.push_back({kTypeText, std::vector<uint8_t>(t.begin(), t.end())});
      // The offer's name, time and count let Pump repeat it until the link answers.
      pendingFile_ = it->first;
      offerTime_ = NowMs();
      offers_ = 1;
    }
  } else if (c == "startrecivefile") {
    auto it = served_.find(pendingFile_);
    // The file is queued only while an offer is pending; offerTime_ set to 0 stops later start
    // requests and Pump's re-offers. The shared bytes are queued, not copied.
    if (it != served_.end() && offerTime_ != 0) queue_.push_back({kTypeFile, it->second});
    offerTime_ = 0;
  }
}

void TestPeer::SendPacketIndex(uint32_t i, int64_t now) {
  const std::vector<uint8_t>& data = *tr_.msg.data;
  size_t pos = static_cast<size_t>(i) * kPacketData;
  // Packet i covers bytes from i * kPacketData onward; the last one may be shorter, and a position
  // past the end gives n = 0, a payload of seeds only.
  size_t n = std::min(kPacketData, data.size() - std::min(pos, data.size()));
  // Built in place: the benchmarks stream files through here.
  uint8_t payload[kMaxPayload];
  MakeSeeds(payload);
  if (n > 0) std::memcpy(payload + 2, data.data() + pos, n);
  // The two seed bytes come first and are scrambled together with the data, so sizepacket is n +
  // 2.
  EnDec(payload, n + 2, kScramblerKey);
  zag_ex h;
  h.typepacket = tr_.msg.type;
  h.sizepacket = static_cast<uint32_t>(n + 2);
  h.pos = static_cast<uint32_t>(pos);
  h.Size = static_cast<uint32_t>(data.size());
  h.count = tr_.count;
  h.AllPacket = tr_.all;
  h.TPacket = i + 1;
  dg_.resize(kMaxSendDatagram);
  dg_.resize(BuildDatagram(h, payload, n + 2, dg_.data()));
  Emit(dg_);
  // A resend of a packet still in flight does not add to inflight a second time.
  if (tr_.sentAt[i] < 0) ++tr_.inflight;
  tr_.sentAt[i] = now;
  if (++tr_.tries[i] > 1) ++resent_;
  ++packetsSent_;
}

void TestPeer::Pump(int64_t now) {
  // The acceptance travels as a lone datagram and can be lost: offer again.
  if (offerTime_ != 0 && now - offerTime_ > 300 && offers_ < 8) {
    offerTime_ = now;
    ++offers_;
    std::string t = "{\"$c$\":\"sendfile\",\"name\":\"" + pendingFile_ + "\"}";
    queue_.push_back({kTypeText, std::vector<uint8_t>(t.begin(), t.end())});
  }
  if (!tr_.active) {
    if (queue_.empty()) return;
    tr_ = Transit();
    tr_.active = true;
    tr_.msg = std::move(queue_.front());
    queue_.pop_front();
    tr_.count = ++count_;
    // One packet per kPacketData bytes, rounded up, and at least one: an empty message or one of
    // exactly kPacketData bytes gives 1, and kPacketData + 1 bytes give (kPacketData) /
    // kPacketData + 1 = 2.
    tr_.all = tr_.msg.data->empty()
                  ? 1
                  : static_cast<uint32_t>((tr_.msg.data->size() - 1) / kPacketData + 1);
    tr_.sentAt.assign(tr_.all, -1);
    tr_.tries.assign(tr_.all, 0);
  }
  // Timeouts are looked for every few milliseconds, not on every pass.
  const bool scan = now - lastScan_ >= 5;
  if (scan) lastScan_ = now;
  while (tr_.low < tr_.next && tr_.sentAt[tr_.low] < 0) ++tr_.low;
  for (uint32_t i = tr_.low; scan && i < tr_.next; ++i) {
    if (tr_.sentAt[i] < 0 || now - tr_.sentAt[i] < rto_) continue;
    if (tr_.tries[i] > 200) {
      // The link is gone: give the message up.
      tr_.active = false;
      return;
    }
    SendPacketIndex(i, now);
  }
  while (tr_.next < tr_.all && tr_.inflight < window_) SendPacketIndex(tr_.next++, now);
  // The message is finished only when every packet has been sent and acknowledged.
  if (tr_.next >= tr_.all && tr_.inflight == 0) tr_.active = false;
}
