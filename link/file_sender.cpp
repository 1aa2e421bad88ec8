#include "link/file_sender.h"

#include <algorithm>

#include "foundation/json.h"
#include "link/link_hooks.h"
#include "platform/text1251.h"

namespace {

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

}  // namespace

TFileSender::TStart TFileSender::Start(const std::string& job, int64_t now, int64_t timeout) {
  JobName = GetValueFromJSON(job, "name");
  JobNameInServ = GetValueFromJSON(job, "nameinserv");
  const std::string local = LocalName(JobName);
  if (local.empty()) return TStart::kRefused;
  // The same resolution as the open on acceptance: what is not found here
  // is never offered.
  const int64_t size = plat::FileSizeBeneath(work_, local);
  if (size < 0) return TStart::kNotFound;
  if (size > kMaxSendSize) return TStart::kTooBig;
  StartFile = false;
  StartFileTimeOut = now + timeout;
  return TStart::kOffer;
}

std::string TFileSender::Offer(const std::string& tId) const {
  return "{\"$c$\":\"sendfile\",\"name\":\"" + JSONString(JobName) + "\",\"nameinserv\":\"" +
         JSONString(JobNameInServ) + "\",\"tid\":\"" + tId + "\"}";
}

bool TFileSender::OfferDue(int64_t now, int64_t timeout) {
  if (now <= StartFileTimeOut) return false;
  StartFileTimeOut += timeout;
  return true;
}

TFileSender::TAccept TFileSender::Accept() {
  if (fstreamSend.IsOpen()) return TAccept::kIgnored;
  const std::string local = LocalName(JobName);
  if (local.empty() || !fstreamSend.Open(work_, local, plat::File::kRead, kFileOpenAttempts))
    return TAccept::kIgnored;
  if (fstreamSend.Size() > kMaxSendSize) {
    fstreamSend.Close();
    return TAccept::kTooBig;
  }
  fstreamSend.Seek(0);
  StartFile = true;
  return TAccept::kStarted;
}

std::string TFileSender::Sent(int64_t size) {
  std::string notice = "{\"$c$\":\"sendfileok\",\"name\":\"" + JSONString(JobName) +
                       "\",\"nameinserv\":\"" + JSONString(JobNameInServ) +
                       "\",\"size\":" + std::to_string(size) + "}";
  fstreamSend.Close();
  StartFile = false;
  return notice;
}

size_t TFileSender::Read(int64_t pos, uint8_t* buf, size_t n) {
  if (!fstreamSend.Seek(pos)) return 0;
  int64_t got = fstreamSend.Read(buf, static_cast<int64_t>(n));
  return got > 0 ? static_cast<size_t>(got) : 0;
}
