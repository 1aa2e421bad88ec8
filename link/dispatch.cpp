// Dispatch of the server's commands (texts on SoobEJSON) and the backlog drain.
#include <unordered_map>

#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"

// Maps a command name from the "$c$" field to its handler. The map is a function-local static, so
// it is built once on first use.
client_udp::TCommand client_udp::CommandFor(const std::string& c) {
  // Hands the text to the main window unchanged: the commands the window
  // acts on ("bitrix..." ones among them) and every command not named here.
  static constexpr TCommand kForward = [](client_udp& l, const std::string& text) {
    // The text goes to the main window's ReadJSON queue as it came in.
    l.ReadJSON_.PutSoob(text);
  };
  // These commands are received and dropped, with no reply and no state change.
  static constexpr TCommand kIgnore = [](client_udp&, const std::string&) {};
  // Each handler runs inside the pass that took the text.
  static const std::unordered_map<std::string, TCommand> kCommands = {
      {"testex",
       [](client_udp& l, const std::string& text) {
         // Handlers that change the link's own state check that they run inside the pass. Those
         // that only hand the text to a hook or a queue do not.
         l.AssertInPass();
         l.OnKeepAliveAnswer(text);
       }},
      {"texttowav", kForward},
      {"refreshtid", kIgnore},
      {"newlk", kForward},
      {"objectnotification", kForward},
      {"netyesadddatadatabase", kForward},
      {"queuezag", kIgnore},
      {"getarchiveok",
       [](client_udp& l, const std::string& text) { l.Hooks().OnGetArchiveOk(l, text); }},
      {"historyfromfile",
       [](client_udp& l, const std::string& text) { l.Hooks().OnHistoryFromFile(l, text); }},
      {"tablerawfromfile",
       [](client_udp& l, const std::string& text) { l.Hooks().OnTableRawFromFile(l, text); }},
      {"filetoserverok", kIgnore},
      {"refreshdatadatabase",
       [](client_udp& l, const std::string& text) { l.Hooks().OnRefreshDataDatabase(l, text); }},
      {"sendfilenotfind", kForward},
      {"sendfile",
       [](client_udp& l, const std::string& text) {
         l.AssertInPass();
         l.OnOffer(text);
       }},
      {"startrecivefileerror",
       [](client_udp& l, const std::string&) {
         l.AssertInPass();
         l.LostConnect(12);
       }},
      {"startrecivefileerror2",
       [](client_udp& l, const std::string&) {
         l.AssertInPass();
         l.LostConnect(9);
       }},
      {"putfilebase64ok", kIgnore},
      {"startrecivefile",
       [](client_udp& l, const std::string&) {
         l.AssertInPass();
         l.OnServerAcceptsFile();
       }},
      {"filetoserver", [](client_udp& l, const std::string& text) { l.SoobFile_.PutSoob(text); }},
      {"mobiltech",
       [](client_udp& l, const std::string& text) {
         // Only the value of the "data" field reaches the window, not the whole text.
         l.ReadJSON_.PutSoob(GetValueFromJSON(text, "data"));
       }},
      {"accessdenied",
       [](client_udp& l, const std::string& text) {
         l.AssertInPass();
         l.OnAccessDenied(text);
       }},
      {"reglkok", kForward},
      {"regpinok", kForward},
      {"regpinerror", kForward},
      {"regok",
       [](client_udp& l, const std::string& text) {
         l.AssertInPass();
         l.OnRegOk(text);
       }},
  };
  const auto it = kCommands.find(c);
  // An unknown name, including a text with no "$c$", is forwarded to the main window.
  return it != kCommands.end() ? it->second : kForward;
}

void client_udp::Dispatch(const std::string& text) {
  CommandFor(GetValueFromJSON(text, "$c$"))(*this, text);
}

void client_udp::OnKeepAliveAnswer(const std::string& text) {
  // The history file's name sits inside the nested "messages" value. Without it the answer is
  // ignored.
  std::string messages = GetValueFromJSON(text, "messages");
  std::string filename = messages.empty() ? std::string() : GetValueFromJSON(messages, "filename");
  if (filename.empty()) return;
  // OnFileComplete compares received files against this name to route the history file to
  // ApplyHistoryFile.
  hookState_.MessagesRefreshFileName = filename;
  const std::string& tId = hookState_.tId;
  SendOne("{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" + tId + "\\\\" + filename +
          "\",\"tid\":\"" + tId + "\",\"name\":\"" + filename + "\",\"delete\":1}");
  ReadJSON_.PutSoob("{\"$c$\":\"tosoob\",\"data\":\"messages\"}");
}

void client_udp::BacklogStep(int64_t now) {
  // Runs at most once per 100 units of now. With the last step at 1000, a call at 1050 returns and
  // a call at 1100 runs.
  if (now - SendSoobTime < 100) return;
  SendSoobTime = now;
  // Only one backlog entry is in flight at a time. It is removed from Back only after Soob_ has
  // emptied, so an entry is not lost before it has been taken off the queue.
  if (StartSoob && !Soob_.IsSoob()) {
    // The entry has left the queue, so it went out: forget it.
    StartSoob = false;
    if (Back.FCount() > 0) Back.DeleteSoob();
  }
  // New entries go out only while connected and after the database load, and never while an
  // earlier entry is still queued.
  if (Connected_.load() && DatabaseLoad_.load() && Back.FCount() > 0 && !StartSoob &&
      !Soob_.IsSoob()) {
    StartSoob = true;
    SoobStr.clear();
    if (Back.GetSoob(SoobStr)) Soob_.PutSoob(SoobStr);
  }
}
