// Files: receiving what the server offers into temp/, and sending a local file
// the server asked for.
#include <algorithm>

#include "foundation/json.h"
#include "link/client_udp.h"
#include "link/leftovers.h"
#include "platform/clock.h"
#include "platform/text1251.h"

namespace {

// The size field of a file transfer holds 32 bits.
constexpr int64_t kMaxSendSize = INT64_C(0xFFFFFFFF);

// A local file the server asks for, as a name below the working folder: a
// relative name with no ".." or "." step, no absolute form (a leading slash
// of either kind or a drive letter), no empty step and no control character.
// Backslashes are the Windows form of our '/'; the name travels in
// Windows-1251 and the file system's names are UTF-8. Anything else yields
// empty text. The name is only half of the guard: it is opened below the
// folder's descriptor without following any link (plat::OpenBeneath), so a
// link planted in the folder does not lead the server out of it either.
std::string LocalName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.find(':') != std::string::npos) return {};
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return {};
  std::string utf8 = plat::Cp1251ToUtf8(name);
  return plat::IsBeneathName(utf8) ? utf8 : std::string();
}

// An offered file's name below the working folder.
std::string TempName(const std::string& name) {
  return "temp/" + plat::Cp1251ToUtf8(name);
}

}  // namespace

void client_udp::OnOffer(const std::string& text) {
  if (fstreamRecive.IsOpen()) {
    BaseLostConnect();
    return;
  }
  ++OfferCount;
  std::string name = GetValueFromJSON(text, "name");
  // An empty name is accepted as offered: its first packet then finds no
  // file expected (code 4).
  if (!name.empty() && !plat::IsPlainFileName(name)) {
    // A name that could leave temp/ is never opened: refused like a file
    // that cannot be created.
    FileNameRecive.clear();
    LostConnect(3);
    return;
  }
  FileNameRecive = name;
  ResetReceiveProgress();
  SendOne("{\"$c$\":\"startrecivefile\"}");
  int th = TekHost();
  std::string address = th >= 0 && th < static_cast<int>(host().size()) ? host()[th] : "";
  Log("sendfile " + text + " " + address + ":" + std::to_string(port()) + " " +
      std::to_string(CountMes) + " " + std::to_string(login_.Token()[0]) +
      std::to_string(login_.Token()[1]));
  if (OfferCount > kMaxOffers) {
    const std::string where = CurrentAddress();
    BaseLostConnect();
    OfferCount = 0;
    NotifyDisconnected(12, where);
  }
}

void client_udp::OnFilePacket(const TAssembled& a, int64_t now) {
  const zag_ex& h = a.h;
  login_.Heard(now);
  lastFilePacket_ = now;
  if (!fstreamRecive.IsOpen()) {
    if (FileNameRecive.empty()) {
      LostConnect(4);
      return;
    }
    // Below the working folder's descriptor and never through a link: a
    // link planted in temp/ must not take the server's bytes elsewhere.
    const std::string rel = TempName(FileNameRecive);
    bool ok = plat::FileExistsBeneath(workFolder_, rel)
                  ? fstreamRecive.Open(workFolder_, rel, plat::File::kReadWrite, kFileOpenAttempts)
                  : fstreamRecive.Open(workFolder_, rel, plat::File::kCreate);
    if (!ok) {
      Log("file open failed " + plat::JoinPath(WorkDirText_, "temp/" + FileNameRecive));
      // Late packets of this transfer, once the disk takes writes again, must
      // not open a file that no offer will ever finish.
      FileNameRecive.clear();
      LostConnect(3);
      return;
    }
    NoteReceiving(workFolder_, plat::Cp1251ToUtf8(FileNameRecive));
    fstreamRecive.Truncate(h.Size);
    reciveWrite_.Opened();
    ReciveSize = h.Size;
    progressSize_.store(h.Size, std::memory_order_relaxed);
    OfferCount = 0;
    PacketRsM.Clear();
    if (Connected_.load() && TReassembly::Consistent(h)) PacketRsM.Create(h.AllPacket);
  }
  if (!Connected_.load()) return;
  // A packet that does not fit the file announced is not written or counted.
  if (h.TPacket == 0 || h.TPacket > PacketRsM.Packets()) return;
  if (static_cast<int64_t>(h.pos) + static_cast<int64_t>(a.data.size()) > ReciveSize) return;
  RecivePos = h.pos;
  if (!reciveWrite_.Put(h.pos, a.data.data(), a.data.size())) {
    FileWriteFailed();
    return;
  }
  bool was = false;
  PacketRsM.SetBit8(h.TPacket, was);
  if (was) ++ResendPacket;
  hookState_.SizePLoad += static_cast<int64_t>(h.sizepacket) - 2;
  perload = PacketRsM.Percent();
  if (!was)
    progressReceived_.fetch_add(static_cast<int64_t>(a.data.size()), std::memory_order_relaxed);
  if (!PacketRsM.Complete()) return;
  if (!reciveWrite_.Flush()) {
    FileWriteFailed();
    return;
  }
  Log("fileok " + FileNameRecive);
  reciveWrite_.Drop();
  fstreamRecive.Close();
  ClearReceiving(workFolder_);
  PacketRsM.Clear();
  ResetReceiveProgress();
  recv_.LastCountSoob.store(h.count + 1);
  std::string name = FileNameRecive;
  FileNameRecive.clear();
  if (!Hooks().OnFileComplete(*this, name, plat::JoinPath(WorkDir_, TempName(name)), ReciveSize))
    ReadJSON_.PutSoob("{\"$c$\":\"getfileok\",\"name\":\"" + JSONString(name) + "\"}");
}

void client_udp::FileStallCheck(int64_t now) {
  if (now - lastFilePacket_ <= FileStallMs_.load()) return;
  // The partial file goes: a later offer of the same name must start afresh.
  const std::string name = FileNameRecive;
  Log("file stalled " + name + " " + std::to_string(perload) + "%");
  FileNameRecive.clear();
  CloseFiles();
  if (!name.empty()) plat::DeleteFileBeneath(workFolder_, TempName(name));
  ClearReceiving(workFolder_);
  LostConnect(12);
}

void client_udp::FileWriteFailed() {
  // A full disk: a file with holes must never be handed on as received.
  Log("file write failed " + FileNameRecive);
  // Late packets of this transfer must not open the file again.
  FileNameRecive.clear();
  LostConnect(3);
}

bool client_udp::StartFileJob(int64_t now) {
  std::string job;
  if (!SoobFile_.GetSoob(job)) return false;
  JobName = GetValueFromJSON(job, "name");
  JobNameInServ = GetValueFromJSON(job, "nameinserv");
  win_.PacketReSend = 0;
  const std::string local = LocalName(JobName);
  if (local.empty()) {
    Log("filetoserver refused " + JobName);
    SoobFile_.DeleteSoob();
    return true;
  }
  // The same resolution as the open on acceptance: what is not found here
  // is never offered.
  const int64_t size = plat::FileSizeBeneath(workFolder_, local);
  if (size < 0 || size > kMaxSendSize) {
    Log((size < 0 ? "filetoserver not found (missing, not a file or behind a link) "
                  : "filetoserver refused, 4 GiB or more: ") +
        JobName);
    SoobFile_.DeleteSoob();
    return true;
  }
  stru_packetsb& ps = win_.PacketSend;
  ps.SFile = true;
  ps.typepacket = kTypeFile;
  ps.start_ = true;
  ps.Percent = 0;
  ps.CountPacket = 0;
  StartFile = false;
  StartFileTimeOut = now + win_.PacketTimeOut;
  SendOffer();
  return true;
}

void client_udp::SendOffer() {
  SendOne("{\"$c$\":\"sendfile\",\"name\":\"" + JSONString(JobName) + "\",\"nameinserv\":\"" +
          JSONString(JobNameInServ) + "\",\"tid\":\"" + hookState_.tId + "\"}");
}

void client_udp::RepeatOffer(int64_t now) {
  if (now <= StartFileTimeOut) return;
  StartFileTimeOut += win_.PacketTimeOut;
  SendOffer();
}

void client_udp::OnServerAcceptsFile() {
  if (!win_.PacketSend.start_ || !win_.PacketSend.SFile || fstreamSend.IsOpen()) return;
  const std::string local = LocalName(JobName);
  if (local.empty() || !fstreamSend.Open(workFolder_, local, plat::File::kRead, kFileOpenAttempts))
    return;
  if (fstreamSend.Size() > kMaxSendSize) {
    // Grew past what the size field holds since the offer.
    Log("filetoserver refused, 4 GiB or more: " + JobName);
    fstreamSend.Close();
    SoobFile_.DeleteSoob();
    win_.Clear();
    return;
  }
  fstreamSend.Seek(0);
  StartFile = true;
  win_.StartFile(fstreamSend.Size(), ++CountMes);
}

void client_udp::FileSent() {
  ReadJSON_.PutSoob("{\"$c$\":\"sendfileok\",\"name\":\"" + JSONString(JobName) +
                    "\",\"nameinserv\":\"" + JSONString(JobNameInServ) +
                    "\",\"size\":" + std::to_string(win_.PacketSend.Size) + "}");
  SoobFile_.DeleteSoob();
  fstreamSend.Close();
  win_.Clear();
  StartFile = false;
  win_.Adapt();
}
