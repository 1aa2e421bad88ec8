/*
 * Reassembles each workstation's incoming packets into messages and sends its outgoing queue one
 * item at a time. Receive checks each packet's layout and fills a Partial buffer keyed by message
 * number. IsDone and MarkDone keep a floor plus a sparse set, so repeats of finished messages are
 * acknowledged but never delivered twice. Tick starts the next item, opens a file with a
 * "sendfile" offer and waits for AcceptFile before the content, and resends window slots on a
 * timer. OnAck frees slots and moves the item to its next phase.
 */
#include "server/session.h"

#include <algorithm>
#include <cstring>

#include "foundation/json.h"

namespace srv {

namespace {
// Half-assembled messages are capped at 64 at once and 256 MiB of reserved buffers; a packet that
// would start one more is refused and so not acknowledged.
constexpr size_t kMaxPartials = 64;
constexpr uint64_t kMaxPartialBytes = 256u << 20;
// An acknowledged file offer waits this long for acceptance before it is sent again, at most
// kMaxOffers times.
constexpr int64_t kAcceptWaitMs = 1500;
constexpr int kMaxOffers = 10;
constexpr size_t kMaxDoneSet = 20000;
}  // namespace

Session::Session(plat::Ipv4Addr a, int64_t now) : addr(a), last_heard(now), last_sent(now) {}

void Session::ResetIncoming() {
  partial_.clear();
  done_.clear();
  done_floor_ = 0;
  partial_bytes_ = 0;
}

void Session::ResetOutgoing() {
  queue_.clear();
  active_ = false;
  item_ = OutItem{};
  phase_ = Phase::kIdle;
  slots_.clear();
  tx_data_ = nullptr;
}

bool Session::IsDone(int64_t count) const {
  return count <= done_floor_ || done_.count(count);
}

// Example: with floor 3, marking 5 leaves {5}; marking 4 then gives {4,5}, and the loop lifts the
// floor to 4, then 5, emptying the set.
void Session::MarkDone(int64_t count) {
  done_.insert(count);
  while (!done_.empty() && *done_.begin() <= done_floor_ + 1) {
    done_floor_ = std::max(done_floor_, *done_.begin());
    done_.erase(done_.begin());
  }
  // A sender that skips numbers must not make the set grow without bound.
  while (done_.size() > kMaxDoneSet) {
    // Raising the floor to the smallest entry counts every lower number as done, whether it
    // arrived or not.
    done_floor_ = *done_.begin();
    done_.erase(done_.begin());
  }
}

bool Session::Receive(const zag_ex& h, const Bytes& data, std::vector<InMessage>& done) {
  if (h.count <= 0) return true;
  // A single-packet message needs no buffer; a duplicate returns true, so it is acknowledged again
  // but not delivered again.
  if (h.AllPacket == 1) {
    if (IsDone(h.count)) return true;
    MarkDone(h.count);
    done.push_back(InMessage{h.typepacket, h.count, data});
    return true;
  }
  const uint32_t size = h.Size, all = h.AllPacket;
  // The header must describe a consistent split: AllPacket equal to the size rounded up to whole
  // packets, an aligned offset inside the message, and exactly the bytes that offset holds, the
  // last packet being shorter.
  if (all == 0 || size == 0 || size > kMaxMessage || all != (size - 1) / kPacketData + 1 ||
      h.pos % kPacketData != 0 || h.pos >= size || data.empty() ||
      data.size() != std::min<size_t>(kPacketData, size - h.pos))
    return false;
  if (IsDone(h.count)) return true;
  auto it = partial_.find(h.count);
  if (it == partial_.end()) {
    if (partial_.size() >= kMaxPartials || partial_bytes_ + size > kMaxPartialBytes) return false;
    Partial p;
    p.type = h.typepacket;
    p.size = size;
    p.all = all;
    p.buf.assign(size, 0);
    p.got.assign(all, false);
    partial_bytes_ += size;
    it = partial_.emplace(h.count, std::move(p)).first;
  }
  Partial& p = it->second;
  // Later packets with the same number must agree with the first on size, packet count and type.
  if (p.size != size || p.all != all || p.type != h.typepacket) return false;
  const uint32_t idx = h.pos / static_cast<uint32_t>(kPacketData);
  std::memcpy(p.buf.data() + h.pos, data.data(), data.size());
  // A repeated packet rewrites the same bytes but is counted once, so have reaches all only when
  // every index has arrived.
  if (!p.got[idx]) {
    p.got[idx] = true;
    ++p.have;
  }
  if (p.have == p.all) {
    done.push_back(InMessage{p.type, h.count, std::move(p.buf)});
    partial_bytes_ -= p.size;
    partial_.erase(it);
    MarkDone(h.count);
  }
  return true;
}

void Session::StartTransfer(uint8_t type, const Bytes* data, int64_t /*now*/) {
  tx_type_ = type;
  tx_data_ = data;
  // Every transfer, including each repeat of a file offer, takes a fresh message number.
  tx_count_ = ++count_out_;
  tx_packets_ = data->empty() ? 1 : static_cast<uint32_t>((data->size() - 1) / kPacketData + 1);
  next_k_ = serial_ = acked_ = 0;
  slots_.assign(kWindow, Slot{});
}

void Session::FinishItem(int64_t /*now*/) {
  // on_done is moved out first and runs last, once the session is idle, so it may queue the next
  // item.
  auto done = std::move(item_.on_done);
  active_ = false;
  phase_ = Phase::kIdle;
  item_ = OutItem{};
  tx_data_ = nullptr;
  slots_.clear();
  if (done) done();
}

void Session::AcceptFile(int64_t now) {
  if (!active_ || (phase_ != Phase::kWaitAccept && phase_ != Phase::kOffer)) return;
  phase_ = Phase::kFileData;
  StartTransfer(kTypeFile, &item_.data, now);
}

void Session::OnAck(const zag_ex& h, int64_t now) {
  if (!active_ || !tx_data_ || h.count != tx_count_) return;
  for (Slot& s : slots_) {
    if (!s.used || s.tpacket != h.TPacket) continue;
    // Only first transmissions update the smoothed round trip (weight 1/8); an acknowledgement of
    // a resent packet cannot tell which copy it answers.
    if (s.tx == 1) srtt_ = 0.875 * srtt_ + 0.125 * static_cast<double>(now - s.sent_at);
    s = Slot{};
    ++acked_;
    break;
  }
  // The transfer is done only when every packet has been given a slot and acknowledged.
  if (next_k_ < tx_packets_ || acked_ < tx_packets_) return;
  if (phase_ == Phase::kOffer) {
    phase_ = Phase::kWaitAccept;
    wait_until_ = now + kAcceptWaitMs;
    tx_data_ = nullptr;
    slots_.clear();
  } else {
    FinishItem(now);
  }
}

void Session::SendPacket(Slot& s, int64_t now, const SendFn& send) {
  zag_ex h;
  h.typepacket = tx_type_;
  h.pos = s.k * static_cast<uint32_t>(kPacketData);
  h.Size = static_cast<uint32_t>(tx_data_->size());
  h.count = tx_count_;
  h.AllPacket = tx_packets_;
  h.TPacket = s.tpacket;
  std::memcpy(h.TID, tidb, 16);
  size_t len =
      std::min<size_t>(kPacketData, tx_data_->size() - std::min<size_t>(h.pos, tx_data_->size()));
  Bytes payload = MakePayload(tx_data_->data() + std::min<size_t>(h.pos, tx_data_->size()), len);
  h.sizepacket = static_cast<uint32_t>(payload.size());
  send(addr, BuildDatagram(h, payload.data(), payload.size()));
  s.sent_at = now;
  last_sent = now;
}

bool Session::Tick(int64_t now, const SendFn& send) {
  if (!active_ && !queue_.empty()) {
    item_ = std::move(queue_.front());
    queue_.pop_front();
    active_ = true;
    offers_ = 0;
    if (item_.type == kTypeFile) {
      phase_ = Phase::kOffer;
      std::string offer = "{\"$c$\":\"sendfile\",\"name\":\"" + JSONString(item_.offer_name) +
                          "\",\"size\":" + std::to_string(item_.data.size()) + "}";
      offer_text_.assign(offer.begin(), offer.end());
      StartTransfer(kTypeText, &offer_text_, now);
    } else {
      phase_ = Phase::kSending;
      StartTransfer(item_.type, &item_.data, now);
    }
  }
  if (!active_) return true;
  if (phase_ == Phase::kWaitAccept) {
    if (now < wait_until_) return true;
    // After the tenth offer that gets no acceptance, the item is dropped and its on_done still
    // runs.
    if (++offers_ >= kMaxOffers) {
      FinishItem(now);  // the workstation does not take the file
      return true;
    }
    phase_ = Phase::kOffer;
    StartTransfer(kTypeText, &offer_text_, now);
  }
  if (!tx_data_) return true;
  // A stalled file keeps its session alive but sends nothing past its middle.
  const uint32_t limit = phase_ == Phase::kFileData && item_.stall_half
                             ? std::max<uint32_t>(1, tx_packets_ / 2)
                             : tx_packets_;
  // Free slots take the next packet index and a new TPacket serial; a resent packet keeps its
  // serial, so acknowledgements match slots rather than indices.
  for (Slot& s : slots_) {
    if (next_k_ >= limit) break;
    if (s.used) continue;
    s = Slot{};
    s.used = true;
    s.k = next_k_++;
    s.tpacket = ++serial_;
    s.due = now;
  }
  const int64_t rto = std::clamp<int64_t>(static_cast<int64_t>(3 * srtt_) + 20, 50, 2000);
  for (Slot& s : slots_) {
    if (!s.used || s.due > now) continue;
    if (s.tx >= kMaxTransmissions) return false;
    if (s.tx > 0) ++retransmissions_;
    SendPacket(s, now, send);
    ++s.tx;
    // Each resend doubles the wait, up to 32 times rto and at most 4 s: with rto 80 the waits are
    // 80, 160, 320, 640, 1280, 2560, then 2560 again.
    s.due = now + std::min<int64_t>(rto << std::min(s.tx - 1, 5), 4000);
  }
  return true;
}

}  // namespace srv
