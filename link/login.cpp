// Log-in lifecycle: the "reg" request and its answers, the keep-alive and the
// silence rules.
#include "link/login.h"

#include <cstring>

#include "foundation/coding.h"
#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"

// The connection token: the sixteen digit pairs of the 36-character GUID
// text, hyphens skipped; a pair that is not hexadecimal gives 0.
void TidToBytes(const std::string& tid, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (tid.size() != 36) return;
  static const int kPos[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 16; ++i) {
    int hi = HexDigit(tid[kPos[i] - 1]);
    int lo = HexDigit(tid[kPos[i]]);
    out[i] = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
  }
}

std::string RegText(const std::string& id, const std::string& username, const std::string& password,
                    int keepalive, const std::string& zip, const std::string& ver) {
  // The password is escaped like the user name: raw, a quote in it would end
  // the value and let the rest of the password inject members.
  return "{\"$c$\":\"reg\",\"id\":\"" + id + "\",\"username\":\"" + JSONString(username) +
         "\",\"password\":\"" + JSONString(password) +
         "\",\"keepalive\":" + std::to_string(keepalive) + ",\"zip\":" + zip + ",\"ver\":\"" + ver +
         "\"" + "}";
}

void client_udp::LoginAttempt(int64_t now) {
  if (!login_.Looking()) {
    if (!login_.AttemptDue(ConnectTime_.load(), now)) return;
    ConnectTime_.store(now);
    net_.NextHost();
    login_.BeginLookup(now);
  }
  // Host names are looked up at every attempt, so a moved server is followed;
  // one that does not resolve, or not within kResolveMs, passes the turn to
  // the next address. The lookup runs on a thread of its own: the pass goes
  // on, and the answer wakes the link.
  std::string why;
  for (;;) {
    const TLinkNet::Lookup r = net_.ResolveCurrent(why);
    if (r == TLinkNet::Lookup::kResolved) break;
    if (r == TLinkNet::Lookup::kPending) {
      if (!login_.LookupOverdue(now)) return;
      why = "no answer in " + std::to_string(kResolveMs / 1000) + " s";
    }
    Log("address " + net_.CurrentHost() + " not resolved: " + why);
    status_.Update([&](TLinkStatus& st) {
      st.Host = net_.CurrentHost();
      st.Address.clear();
      st.Problem = why;
    });
    if (!login_.NextLookup(net_.host.size(), now)) return;
    net_.NextHost();
  }
  login_.LookupDone();
  const std::string address = CurrentAddress();
  status_.Update([&](TLinkStatus& st) {
    st.Host = net_.CurrentHost();
    st.Address = address;
    st.Problem.clear();
    st.LoggedIn = false;
  });
  Log("connection attempt: " + net_.CurrentHost() + " -> " + address);
  login_.OnAttempt();
  std::string user, pass;
  {
    svc::MutexLock g(user_lock_);
    user = username_;
    pass = password_;
  }
  std::string reg = RegText(Id_, user, pass, login_.KeepAliveSeconds(), zip, ver);
  PasOK_.store(false);
  CountMes = 0;
  SendOne(reg);
  recv_.LastCountSoob.store(0);
  Hooks().OnLoginAttempt(*this);
}

void client_udp::OnRegOk(const std::string& text) {
  const int64_t now = plat::TickMs();
  TLinkHooks& hooks = Hooks();
  const bool tables = hooks.HasTables(*this);
  hooks.ResetTables(*this);
  hookState_.SizePLoad = 0;
  hookState_.SizeLoad = 0;
  PasOK_.store(true);
  AD_.store(false);
  hookState_.tId = GetValueFromJSON(text, "tid");
  // The outgoing queues are emptied, and with them whatever a second
  // acceptance (the late answer to an earlier request: the server began its
  // session again with it) finds of the first one's work: a transit left
  // running would, once acknowledged, take the next queued message with it,
  // and a table request or file of the old session would never be answered.
  DropSessionWork();
  receiver_.ForgetOffer();
  login_.OnRegOk(hookState_.tId, now, plat::Now());
  // The window is set before the flags go up, so whoever sees Connected sees it.
  win_.AfterLogin(now - ConnectTime_.load());
  // With tables to load the link stays in Loading: DatabaseLoad raised even
  // for an instant could pass for "every table loaded" with whoever waits on it.
  DatabaseLoad_.store(!tables);
  Connected_.store(true);
  net_.datagramsIn.store(0);
  net_.datagramsOut.store(0);
  win_.CountReSend = 0;
  std::string notice = "{\"$c$\":\"connected\",\"ver_serv\":\"" +
                       GetValueFromJSON(text, "version") + "\",\"data\":" + text;
  if (text.find("\"lkuser_n_abs\"") != std::string::npos)
    notice += ",\"lkuser_n_abs\":" + GetValueFromJSON(text, "lkuser_n_abs");
  notice += "}";
  ReadJSON_.PutSoob(notice);
  std::string user;
  {
    svc::MutexLock g(user_lock_);
    user = username_;
  }
  const std::string address = CurrentAddress();
  const double since = login_.Since();
  status_.Update([&](TLinkStatus& st) {
    st.LoggedIn = true;
    st.User = user;
    st.Since = since;
  });
  Log("connected: " + address + " as " + user);
  if (tables) hooks.StartTableLoading(*this);
}

void client_udp::OnAccessDenied(const std::string& text) {
  AD_.store(true);
  Connected_.store(false);
  login_.OnAccessDenied();
  std::string user;
  {
    svc::MutexLock g(user_lock_);
    user = username_;
  }
  const std::string address = CurrentAddress();
  status_.Update([&](TLinkStatus& st) {
    st.LoggedIn = false;
    st.LastCode = -1;
    st.LastReason = DisconnectReason(-1);
    st.LastTime = plat::Now();
    st.LastAddress = address;
  });
  Log("access denied: " + address + " for " + user);
  ReadJSON_.PutSoob(text);
}

void client_udp::KeepAlive(int64_t now) {
  if (!Connected_.load() || !login_.TakeKeepAlive(DatabaseLoad_.load(), now)) return;
  std::string text = "{\"$c$\":\"testex\"";
  if (!hookState_.MessagesStop) {
    std::vector<THistorySizes> list = Hooks().KeepAliveHistory(*this);
    std::string entries;
    for (const THistorySizes& h : list) {
      if (!entries.empty()) entries += ",";
      entries += "{\"name\":\"" + h.Name + "\",\"smmemo\":\"" + std::to_string(h.smmemo) +
                 "\",\"smzap\":\"" + std::to_string(h.smzap) + "\",\"smzag\":\"" +
                 std::to_string(h.smzag) + "\"}";
    }
    if (!entries.empty()) {
      text += ",\"history\":[" + entries + "]";
      hookState_.MessagesRefresh = true;
      hookState_.MessagesStopTime = now + 20000;
      hookState_.MessagesStop = true;
    }
  }
  text += "}";
  SendOne(text);
  Log(text + " " + (hookState_.MessagesStop ? "1" : "0") + " " +
      (hookState_.MessagesRefresh ? "1" : "0"));
}

void client_udp::SilenceCheck(int64_t now) {
  if (!Connect_.load() || !Connected_.load()) return;
  switch (login_.CheckSilence(DatabaseLoad_.load(), hookState_.StartLoadDatabase,
                              net_.keepAlive.load(), now)) {
    case TLoginSession::Silence::kNone:
      break;
    case TLoginSession::Silence::kLost:
      LostConnect(1);
      break;
    case TLoginSession::Silence::kLoadLost: {
      const std::string where = CurrentAddress();
      BaseLostConnect();
      NotifyDisconnected(7, where);
      break;
    }
  }
}
