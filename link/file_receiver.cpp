#include "link/file_receiver.h"

#include "link/leftovers.h"
#include "link/link_hooks.h"
#include "link/reassembly.h"
#include "platform/text1251.h"

std::string TFileReceiver::TempName(const std::string& name) {
  return "temp/" + plat::Cp1251ToUtf8(name);
}

TFileReceiver::TOffer TFileReceiver::Offer(const std::string& name) {
  if (fstreamRecive.IsOpen()) return TOffer::kBusy;
  ++OfferCount;
  // An empty name is accepted as offered: its first packet then finds no
  // file expected (code 4).
  if (!name.empty() && !plat::IsPlainFileName(name)) {
    // A name that could leave temp/ is never opened: refused like a file
    // that cannot be created.
    FileNameRecive.clear();
    return TOffer::kRefused;
  }
  FileNameRecive = name;
  ResetProgress();
  return OfferCount > kMaxOffers ? TOffer::kTooMany : TOffer::kAccepted;
}

bool TFileReceiver::OpenFile(const zag_ex& h, bool connected) {
  // Below the working folder's descriptor and never through a link: a
  // link planted in temp/ must not take the server's bytes elsewhere.
  const std::string rel = TempName(FileNameRecive);
  bool ok = plat::FileExistsBeneath(work_, rel)
                ? fstreamRecive.Open(work_, rel, plat::File::kReadWrite, kFileOpenAttempts)
                : fstreamRecive.Open(work_, rel, plat::File::kCreate);
  if (!ok) return false;
  NoteReceiving(work_, plat::Cp1251ToUtf8(FileNameRecive));
  fstreamRecive.Truncate(h.Size);
  reciveWrite_.Opened();
  ReciveSize = h.Size;
  progress_.size.store(h.Size, std::memory_order_relaxed);
  OfferCount = 0;
  PacketRsM.Clear();
  if (connected && TReassembly::Consistent(h)) PacketRsM.Create(h.AllPacket);
  return true;
}

TFileReceiver::TPacket TFileReceiver::Packet(const zag_ex& h, const uint8_t* data, size_t n,
                                             int64_t now, bool connected) {
  TPacket r;
  lastFilePacket_ = now;
  if (!fstreamRecive.IsOpen()) {
    if (FileNameRecive.empty()) {
      r.kind = TPacket::kNoFile;
      return r;
    }
    if (!OpenFile(h, connected)) {
      // Late packets of this transfer, once the disk takes writes again, must
      // not open a file that no offer will ever finish.
      r.kind = TPacket::kOpenFailed;
      r.name = FileNameRecive;
      FileNameRecive.clear();
      return r;
    }
  }
  if (!connected) return r;
  // A packet that does not fit the file announced is not written or counted.
  if (h.TPacket == 0 || h.TPacket > PacketRsM.Packets()) return r;
  if (static_cast<int64_t>(h.pos) + static_cast<int64_t>(n) > ReciveSize) return r;
  RecivePos = h.pos;
  // A full disk: a file with holes must never be handed on as received, and
  // late packets of this transfer must not open the file again.
  auto failed = [&] {
    r.kind = TPacket::kWriteFailed;
    r.name = FileNameRecive;
    FileNameRecive.clear();
    return r;
  };
  if (!reciveWrite_.Put(h.pos, data, n)) return failed();
  r.counted = true;
  bool was = false;
  PacketRsM.SetBit8(h.TPacket, was);
  if (was) ++ResendPacket;
  perload = PacketRsM.Percent();
  if (!was) progress_.received.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  r.kind = TPacket::kStored;
  if (!PacketRsM.Complete()) return r;
  if (!reciveWrite_.Flush()) return failed();
  reciveWrite_.Drop();
  fstreamRecive.Close();
  ClearReceiving(work_);
  PacketRsM.Clear();
  ResetProgress();
  r.kind = TPacket::kComplete;
  r.name = FileNameRecive;
  FileNameRecive.clear();
  return r;
}

void TFileReceiver::Abandon() {
  const std::string name = FileNameRecive;
  FileNameRecive.clear();
  Close();
  if (!name.empty()) plat::DeleteFileBeneath(work_, TempName(name));
  ClearReceiving(work_);
}

void TFileReceiver::Close() {
  reciveWrite_.Drop();
  fstreamRecive.Close();
  PacketRsM.Clear();
  ResetProgress();
}

void TFileReceiver::ResetProgress() {
  progress_.received.store(0, std::memory_order_relaxed);
  progress_.size.store(0, std::memory_order_relaxed);
}
