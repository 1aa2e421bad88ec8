// Dispatch of the server's commands (texts on SoobEJSON) and the backlog drain.
#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"

void client_udp::Dispatch(const std::string& text) {
  const std::string c = GetValueFromJSON(text, "$c$");
  TLinkHooks& hooks = Hooks();
  if (c == "testex") {
    std::string messages = GetValueFromJSON(text, "messages");
    std::string filename =
        messages.empty() ? std::string() : GetValueFromJSON(messages, "filename");
    if (!filename.empty()) {
      hookState_.MessagesRefreshFileName = filename;
      const std::string& tId = hookState_.tId;
      SendOne("{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" + tId + "\\\\" + filename +
              "\",\"tid\":\"" + tId + "\",\"name\":\"" + filename + "\",\"delete\":1}");
      ReadJSON_.PutSoob("{\"$c$\":\"tosoob\",\"data\":\"messages\"}");
    }
  } else if (c.compare(0, 6, "bitrix") == 0 || c == "texttowav") {
    ReadJSON_.PutSoob(text);
  } else if (c == "refreshtid") {
  } else if (c == "newlk" || c == "objectnotification" || c == "netyesadddatadatabase") {
    ReadJSON_.PutSoob(text);
  } else if (c == "queuezag") {
  } else if (c == "getarchiveok") {
    hooks.OnGetArchiveOk(*this, text);
  } else if (c == "historyfromfile") {
    hooks.OnHistoryFromFile(*this, text);
  } else if (c == "tablerawfromfile") {
    hooks.OnTableRawFromFile(*this, text);
  } else if (c == "filetoserverok") {
  } else if (c == "refreshdatadatabase") {
    hooks.OnRefreshDataDatabase(*this, text);
  } else if (c == "sendfilenotfind") {
    ReadJSON_.PutSoob(text);
  } else if (c == "sendfile") {
    OnOffer(text);
  } else if (c == "startrecivefileerror") {
    LostConnect(12);
  } else if (c == "startrecivefileerror2") {
    LostConnect(9);
  } else if (c == "putfilebase64ok") {
  } else if (c == "startrecivefile") {
    OnServerAcceptsFile();
  } else if (c == "filetoserver") {
    SoobFile_.PutSoob(text);
  } else if (c == "mobiltech") {
    ReadJSON_.PutSoob(GetValueFromJSON(text, "data"));
  } else if (c == "accessdenied") {
    OnAccessDenied(text);
  } else if (c == "reglkok" || c == "regpinok" || c == "regpinerror") {
    ReadJSON_.PutSoob(text);
  } else if (c == "regok") {
    OnRegOk(text);
  } else {
    ReadJSON_.PutSoob(text);
  }
}

void client_udp::BacklogStep(int64_t now) {
  if (now - SendSoobTime < 100) return;
  SendSoobTime = now;
  if (StartSoob && !Soob_.IsSoob()) {
    // The entry has left the queue, so it went out: forget it.
    StartSoob = false;
    if (Back.FCount() > 0) Back.DeleteSoob();
  }
  if (Connected_.load() && DatabaseLoad_.load() && Back.FCount() > 0 && !StartSoob &&
      !Soob_.IsSoob()) {
    StartSoob = true;
    SoobStr.clear();
    if (Back.GetSoob(SoobStr)) Soob_.PutSoob(SoobStr);
  }
}
