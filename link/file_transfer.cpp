// Files: the link's side of receiving what the server offers into temp/
// (TFileReceiver) and of sending a local file the server asked for
// (TFileSender): the datagrams, the log and the losses.
#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"

// Four outcomes. Busy drops the connection with no code. Refused drops it with code 3. Accepted
// and too-many are both answered and logged, but too-many then drops with code 12. OfferCount is
// zeroed only when a first packet opens the file, so the eleventh offer in a row without one trips
// kMaxOffers.
void client_udp::OnOffer(const std::string& text) {
  std::string name = GetValueFromJSON(text, "name");
  const TFileReceiver::TOffer offer = receiver_.Offer(name);
  if (offer == TFileReceiver::TOffer::kBusy) {
    BaseLostConnect();
    return;
  }
  if (offer == TFileReceiver::TOffer::kRefused) {
    LostConnect(3);
    return;
  }
  SendOne("{\"$c$\":\"startrecivefile\"}");
  int th = TekHost();
  // TekHost can be out of range of host(); the log then shows an empty address.
  std::string address = th >= 0 && th < static_cast<int>(host().size()) ? host()[th] : "";
  Log("sendfile " + text + " " + address + ":" + std::to_string(port()) + " " +
      std::to_string(CountMes) + " " + std::to_string(login_.Token()[0]) +
      std::to_string(login_.Token()[1]));
  if (offer == TFileReceiver::TOffer::kTooMany) {
    // The address is read before the loss is handled, and the disconnect notice carries that
    // value.
    const std::string where = CurrentAddress();
    BaseLostConnect();
    receiver_.ResetOffers();
    NotifyDisconnected(12, where);
  }
}

void client_udp::OnFilePacket(const TAssembled& a, int64_t now) {
  const zag_ex& h = a.h;
  login_.Heard(now);
  const TFileReceiver::TPacket r =
      receiver_.Packet(h, a.data.data(), a.data.size(), now, Connected_.load());
  // Repeats count here too (counted is set for them), so SizePLoad grows by sizepacket less 2 per
  // packet; a sizepacket of 1026 adds 1024.
  if (r.counted) hookState_.SizePLoad += static_cast<int64_t>(h.sizepacket) - 2;
  switch (r.kind) {
    case TFileReceiver::TPacket::kNoFile:
      LostConnect(4);
      return;
    case TFileReceiver::TPacket::kOpenFailed:
      Log("file open failed " + plat::JoinPath(WorkDirText_, "temp/" + r.name));
      LostConnect(3);
      return;
    case TFileReceiver::TPacket::kWriteFailed:
      // A full disk: a file with holes must never be handed on as received.
      Log("file write failed " + r.name);
      LostConnect(3);
      return;
    case TFileReceiver::TPacket::kIgnored:
    case TFileReceiver::TPacket::kStored:
      return;
    case TFileReceiver::TPacket::kComplete:
      break;
  }
  Log("fileok " + r.name);
  // LastCountSoob moves past the file's message only once the file is whole.
  recv_.LastCountSoob.store(h.count + 1);
  const std::string path = plat::JoinPath(WorkDir_, TFileReceiver::TempName(r.name));
  // A claimed file gets its notice from the hook; otherwise the link reports "getfileok" itself.
  if (!Hooks().OnFileComplete(*this, r.name, path, receiver_.Size()))
    ReadJSON_.PutSoob("{\"$c$\":\"getfileok\",\"name\":\"" + JSONString(r.name) + "\"}");
}

void client_udp::FileStallCheck(int64_t now) {
  if (!receiver_.Stalled(now, FileStallMs_.load())) return;
  // The partial file goes: a later offer of the same name must start afresh.
  Log("file stalled " + receiver_.Name() + " " + std::to_string(receiver_.Percent()) + "%");
  // Abandon deletes the partial file and forgets the name, so late packets of this transfer find
  // no file (code 4) instead of reopening it.
  receiver_.Abandon();
  sender_.Close();
  LostConnect(12);
}

// Returns false only when no job is queued. The job stays on SoobFile_ while it is offered and
// sent, and is deleted by FileSent, a too-big acceptance or any refusal here.
bool client_udp::StartFileJob(int64_t now) {
  std::string job;
  if (!SoobFile_.GetSoob(job)) return false;
  win_.PacketReSend = 0;
  switch (sender_.Start(job, now, win_.PacketTimeOut)) {
    case TFileSender::TStart::kRefused:
      Log("filetoserver refused " + sender_.Name());
      SoobFile_.DeleteSoob();
      return true;
    case TFileSender::TStart::kNotFound:
      Log("filetoserver not found (missing, not a file or behind a link) " + sender_.Name());
      SoobFile_.DeleteSoob();
      return true;
    case TFileSender::TStart::kTooBig:
      Log("filetoserver refused, 4 GiB or more: " + sender_.Name());
      SoobFile_.DeleteSoob();
      return true;
    case TFileSender::TStart::kOffer:
      break;
  }
  stru_packetsb& ps = win_.PacketSend;
  ps.SFile = true;
  ps.typepacket = kTypeFile;
  ps.start_ = true;
  ps.Percent = 0;
  ps.CountPacket = 0;
  // The first offer goes now; RepeatOffer resends it each PacketTimeOut until the server accepts.
  SendOne(sender_.Offer(hookState_.tId));
  return true;
}

void client_udp::RepeatOffer(int64_t now) {
  if (sender_.OfferDue(now, win_.PacketTimeOut)) SendOne(sender_.Offer(hookState_.tId));
}

void client_udp::OnServerAcceptsFile() {
  // Acceptances are ignored unless StartFileJob set up the window for a file offer.
  if (!win_.PacketSend.start_ || !win_.PacketSend.SFile) return;
  switch (sender_.Accept()) {
    case TFileSender::TAccept::kIgnored:
      return;
    case TFileSender::TAccept::kTooBig:
      Log("filetoserver refused, 4 GiB or more: " + sender_.Name());
      SoobFile_.DeleteSoob();
      win_.Clear();
      return;
    case TFileSender::TAccept::kStarted:
      win_.StartFile(sender_.Size(), ++CountMes);
      return;
  }
}

void client_udp::FileSent() {
  // The notice reports the window's Size, and the job leaves the queue only after the notice is
  // queued.
  ReadJSON_.PutSoob(sender_.Sent(win_.PacketSend.Size));
  SoobFile_.DeleteSoob();
  win_.Clear();
  win_.Adapt();
}
