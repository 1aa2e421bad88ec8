// The start-up loop: shows the login dialog, hands the credentials to the
// link, turns the link's flags into the texts the operator sees, shows the
// loading splash, and returns when the tables are loaded or the operator gave up.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/link.h"
#include "tables/base_client.h"

class TPasZas;
class TSetupIni;
class TServerDialog;
class TSplash;
class QWidget;
class QString;

// What the loading window shows: the table being loaded (empty when none is
// known), its place among the tables, and the link's counters of the file on
// its way: bytes received of its size (0 while unknown).
struct TLoadState {
  std::string table;
  int index = 0;  // 1-based
  int count = 0;
  int64_t received = 0;
  int64_t size = 0;
  // A table that keeps failing to load, in the operator's words (the link's
  // status); shown while no file is on its way.
  std::string problem;
};

// The link as the loop sees it: the flags it reads and writes and its calls.
struct TLoginLink {
  // The flags as they are now.
  std::function<TLinkState()> State;
  std::function<void(bool)> SetConnect;
  std::function<void(int64_t)> SetConnectTime;
  // A refusal shown: the loop clears AD and Connected.
  std::function<void(bool)> SetAD;
  std::function<void(bool)> SetConnected;
  std::function<void(const std::string& user, const std::string& password)> SetCredentials;
  std::function<std::string()> LoadBaseName;
  // Empty: only LoadBaseName is shown.
  std::function<TLoadState()> LoadState;
  // The address being tried, for the dialog to show beside its texts.
  std::function<std::string()> Address;
  // Installs (or with nullptr removes) what the link calls, on its own thread,
  // when the flags above change. Empty: the loop looks at them now and then.
  std::function<void(std::function<void()>)> SetOnChange;
  // setup.ini's key of the server's port, for the server settings: "PortU"
  // (svcdesk) or "Port" (svcphoto).
  std::string PortKey = "PortU";
};

// What the operator had typed when the server settings changed, for the next
// login loop (on the new link) to go on with: submitted again at once when it
// had been submitted.
struct TLoginCarry {
  std::string user;
  std::string password;
  bool submit = false;
};
// tables: the tables the link loads at log-in, in its order (nullptr: none
// named on the splash).
TLoginLink LoginLinkOf(TLink& link, const TBaseList* tables = nullptr);

class TLoginLoop {
 public:
  // kServerChanged: the operator saved new server settings; the caller makes
  // a link for them and runs the loop again (Carry() says with what).
  enum Result { kRunning, kLoaded, kCancelled, kServerChanged };
  // The server settings are offered this long after "Нет связи" appeared.
  static constexpr int64_t kOfferAfterMs = 10000;
  // Creates the dialog and the splash and shows the dialog with the last user
  // name from setup.ini (or what `carry` holds, submitted at once when it
  // says so). now_ms: the start of the first attempt.
  TLoginLoop(TLoginLink link, TSetupIni& ini, int64_t now_ms, const TLoginCarry* carry = nullptr);
  ~TLoginLoop();

  // The splash's text line for a state: the loading text, the table, and
  // how much of it has come.
  static QString LoadingText(const TLoadState& s, const std::string& load_base_name);

  // One pass of the loop at time now_ms (events are pumped by the caller).
  Result Step(int64_t now_ms);

  TPasZas* Dialog() const { return dialog_.get(); }
  // When "Нет связи" is due unless the server answers first.
  int64_t NoAnswerAt() const;
  TSplash* Splash() const { return splash_.get(); }
  // When the server settings are due to be offered (-1: not due).
  int64_t OfferAt() const;
  // The server-settings dialog while it is open.
  TServerDialog* ServerDialog() const { return server_dialog_.get(); }
  // Called (main thread) when something changed that the next Step must see.
  void SetOnWake(std::function<void()> f) { wake_ = std::move(f); }
  const TLoginCarry& Carry() const { return carry_; }

 private:
  void OpenServerSettings();

  TLoginLink link_;
  TSetupIni& ini_;
  std::unique_ptr<TPasZas> dialog_;
  std::unique_ptr<TSplash> splash_;
  int64_t attempt_start_;
  bool loaded_last_pass_ = false;
  bool names_server_ = false;
  bool submitted_ = false;
  bool server_changed_ = false;
  int64_t no_answer_since_ = -1;
  std::unique_ptr<TServerDialog> server_dialog_;
  std::function<void()> wake_;
  TLoginCarry carry_;
  // The splash goes below the dialog (or above it), never over "Отмена".
  void PlaceSplash();
};

// Runs the loop until the tables are loaded (true) or the operator cancels
// (false). It sleeps in Qt's event loop and makes a pass when something
// happens: the link's flags change, the operator acts, "Нет связи" is due, or
// (while the tables load) the splash's progress is due.
bool GetPassword(TLink& link, TSetupIni& ini, const TBaseList* tables = nullptr);
bool GetPassword(const TLoginLink& link, TSetupIni& ini);
// The same, ending also for new server settings (kServerChanged, with what the
// operator had typed in *carry). carry: given in, what to go on with.
TLoginLoop::Result RunLogin(const TLoginLink& link, TSetupIni& ini, TLoginCarry* carry);
