/*
 * Holds the log-in's timers and token, and each call is given `now`. An attempt runs through
 * AttemptDue, BeginLookup, NextLookup until a lookup is done (then LookupDone), OnAttempt, and
 * then OnRegOk or OnAccessDenied. While connected, TakeKeepAlive and CheckSilence are polled.
 * NextDeadline turns the same fields into the idle wait.
 */
#include "link/login_session.h"

#include <algorithm>
#include <cstring>

#include "link/login.h"

bool TLoginSession::AttemptDue(int64_t connectTime, int64_t now) const {
  // Strict: with TimeConnect 4000 and connectTime 1000 the attempt is due from 5001, the moment
  // NextDeadline gives.
  return connectTime == 0 || now - connectTime > TimeConnect;
}

void TLoginSession::BeginLookup(int64_t now) {
  resolving_ = true;
  // The count includes the entry about to be looked up.
  resolveTried_ = 1;
  resolveSince_ = now;
}

bool TLoginSession::NextLookup(size_t hosts, int64_t now) {
  // With 3 hosts the counts run 1, 2 and 3, and at 3 the attempt ends; with no hosts it ends at
  // once.
  if (resolveTried_ >= hosts) {
    resolving_ = false;
    return false;
  }
  ++resolveTried_;
  resolveSince_ = now;
  return true;
}

void TLoginSession::OnAttempt() {
  std::memset(TIDB, 0, sizeof TIDB);
}

void TLoginSession::OnRegOk(const std::string& tid, int64_t now, double wallNow) {
  StartMessage = wallNow;
  TidToBytes(tid, TIDB);
  reciveTime = now;
  // Puts back the short retry wait after an access denied had set 10000.
  TimeConnect = kRetryMs;
}

bool TLoginSession::TakeKeepAlive(bool databaseLoad, int64_t now) {
  if (!databaseLoad || now - TestTime <= KeepAliveMs()) return false;
  TestTime = now;
  return true;
}

TLoginSession::Silence TLoginSession::CheckSilence(bool databaseLoad, bool loadAwaited,
                                                   int64_t heard, int64_t now) {
  // With TestInt 1, more than 10 s without a datagram is a loss.
  if (databaseLoad) return now - heard > KeepAliveMs() * 10 ? Silence::kLost : Silence::kNone;
  if (!loadAwaited) {
    // Nothing asked, nothing awaited: a table held back after failed loads
    // waits for its next try, not for the server. Silence counts from the request.
    reciveTime = now;
    return Silence::kNone;
  }
  if (now - reciveTime <= kLoadSilenceMs) return Silence::kNone;
  // The clock restarts, so a stall is reported once for each 30 s.
  reciveTime = now;
  return Silence::kLoadLost;
}

int64_t TLoginSession::NextDeadline(bool connected, bool databaseLoad, int64_t connectTime,
                                    int64_t heard, int64_t now) const {
  if (connected) {
    // The +1 terms match the strict > in the checks.
    if (databaseLoad) return std::min(TestTime + KeepAliveMs() + 1, heard + KeepAliveMs() * 10 + 1);
    return reciveTime + kLoadSilenceMs + 1;
  }
  if (resolving_) return resolveSince_ + kResolveMs;
  return connectTime == 0 ? now : connectTime + TimeConnect + 1;
}
