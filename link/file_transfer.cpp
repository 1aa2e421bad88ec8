// Files: receiving what the server offers into temp/, and sending a local file
// the server asked for.
#include <algorithm>

#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"

namespace {

// A local file the server asks for, inside the working folder: a relative
// name with no ".." step, no absolute form (a leading slash of either kind or
// a drive letter) and no empty step. Backslashes are the Windows form of our
// '/'. Anything else yields empty text: the server (or whoever can pose as it)
// must not read the operator's other files.
std::string LocalPath(const std::string& workDir, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return {};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return {};
    for (char c : step)
      if (static_cast<unsigned char>(c) < 0x20) return {};
    start = end + 1;
  }
  return plat::JoinPath(workDir, name);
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
      std::to_string(CountMes) + " " + std::to_string(TIDB[0]) + std::to_string(TIDB[1]));
  if (OfferCount > kMaxOffers) {
    const std::string where = CurrentAddress();
    BaseLostConnect();
    OfferCount = 0;
    NotifyDisconnected(12, where);
  }
}

void client_udp::OnFilePacket(const TAssembled& a, int64_t now) {
  const zag_ex& h = a.h;
  reciveTime = now;
  lastFilePacket_ = now;
  if (!fstreamRecive.IsOpen()) {
    if (FileNameRecive.empty()) {
      LostConnect(4);
      return;
    }
    std::string path = plat::JoinPath(TempDir_, FileNameRecive);
    bool ok = plat::FileExists(path)
                  ? fstreamRecive.Open(path, plat::File::kReadWrite, kFileOpenAttempts)
                  : fstreamRecive.Open(path, plat::File::kCreate);
    if (!ok) {
      Log("file open failed " + path);
      // Late packets of this transfer, once the disk takes writes again, must
      // not open a file that no offer will ever finish.
      FileNameRecive.clear();
      LostConnect(3);
      return;
    }
    fstreamRecive.Truncate(h.Size);
    reciveWrite_.Opened();
    ReciveSize = h.Size;
    progressSize_.store(h.Size, std::memory_order_relaxed);
    OfferCount = 0;
    PacketRsM.Clear();
    if (Connected.load() && TReassembly::Consistent(h)) PacketRsM.Create(h.AllPacket);
  }
  if (!Connected.load()) return;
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
  PacketRsM.Clear();
  ResetReceiveProgress();
  recv_.LastCountSoob.store(h.count + 1);
  std::string name = FileNameRecive;
  FileNameRecive.clear();
  if (!Hooks().OnFileComplete(*this, name, plat::JoinPath(TempDir_, name), ReciveSize))
    ReadJSON.PutSoob("{\"$c$\":\"getfileok\",\"name\":\"" + JSONString(name) + "\"}");
}

void client_udp::FileStallCheck(int64_t now) {
  if (now - lastFilePacket_ <= FileStallMs) return;
  // The partial file goes: a later offer of the same name must start afresh.
  const std::string name = FileNameRecive;
  Log("file stalled " + name + " " + std::to_string(perload) + "%");
  FileNameRecive.clear();
  CloseFiles();
  if (!name.empty()) plat::DeleteFile(plat::JoinPath(TempDir_, name));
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
  if (!SoobFile.GetSoob(job)) return false;
  JobName = GetValueFromJSON(job, "name");
  JobNameInServ = GetValueFromJSON(job, "nameinserv");
  win_.PacketReSend = 0;
  const std::string local = LocalPath(WorkDir, JobName);
  if (local.empty()) {
    Log("filetoserver refused " + JobName);
    SoobFile.DeleteSoob();
    return true;
  }
  if (!plat::FileExists(local)) {
    SoobFile.DeleteSoob();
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
  const std::string local = LocalPath(WorkDir, JobName);
  if (local.empty() || !fstreamSend.Open(local, plat::File::kRead, kFileOpenAttempts)) return;
  fstreamSend.Seek(0);
  StartFile = true;
  win_.StartFile(fstreamSend.Size(), ++CountMes);
}

void client_udp::FileSent() {
  ReadJSON.PutSoob("{\"$c$\":\"sendfileok\",\"name\":\"" + JSONString(JobName) +
                   "\",\"nameinserv\":\"" + JSONString(JobNameInServ) +
                   "\",\"size\":" + std::to_string(win_.PacketSend.Size) + "}");
  SoobFile.DeleteSoob();
  fstreamSend.Close();
  win_.Clear();
  StartFile = false;
  win_.Adapt();
}
