// The log-in's own clock and token: when the next "reg" is due, the name
// lookup that precedes it, the keep-alive and the two silence rules, and the
// token that every datagram of the session carries. It keeps no socket and
// reads no clock: each call is given `now` (milliseconds) and says what is
// due; client_udp does the sending and the telling.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class TLoginSession {
 public:
  // Wait between attempts while nobody answers, and after an access denied.
  static constexpr int64_t kRetryMs = 4000;
  static constexpr int64_t kDeniedRetryMs = 10000;
  // How long a host name's lookup may take before the next address is tried.
  static constexpr int64_t kResolveMs = 5000;
  // Silence allowed while a requested table file is awaited.
  static constexpr int64_t kLoadSilenceMs = 30000;

  // What a silence check found.
  enum class Silence {
    kNone,
    kLost,      // no datagram for ten keep-alive intervals: loss code 1
    kLoadLost,  // a table request unanswered too long: loss code 7
  };

  // --- attempts ---
  // A new attempt is due: none was made (`connectTime` 0) or the last datagram
  // sent is older than the wait between attempts.
  bool AttemptDue(int64_t connectTime, int64_t now) const;
  // The name lookup of an attempt: started with the first address tried.
  void BeginLookup(int64_t now);
  bool Looking() const { return resolving_; }
  bool LookupOverdue(int64_t now) const { return now - resolveSince_ >= kResolveMs; }
  // The current address failed: true when another of `hosts` is to be tried
  // (from now), false when every one has been and the attempt is over.
  bool NextLookup(size_t hosts, int64_t now);
  void LookupDone() { resolving_ = false; }
  // A "reg" goes out: the old session's token is void.
  void OnAttempt();

  // --- answers ---
  void OnRegOk(const std::string& tid, int64_t now, double wallNow);
  void OnAccessDenied() { TimeConnect = kDeniedRetryMs; }

  // --- a session that stands ---
  // The keep-alive is due while everything is loaded; taking it stamps it.
  bool TakeKeepAlive(bool databaseLoad, int64_t now);
  // Something of the awaited load arrived (a file packet).
  void Heard(int64_t now) { reciveTime = now; }
  // The silence rules: with everything loaded against `heard`, the last
  // datagram from the server; while loading, against the table request
  // (`loadAwaited`: one is out), and not at all while none is.
  Silence CheckSilence(bool databaseLoad, bool loadAwaited, int64_t heard, int64_t now);

  // The earliest moment one of the above can change its answer, for the
  // idle wait: the keep-alive or silence while connected, else the lookup or
  // the next attempt (`now` when one is due at once).
  int64_t NextDeadline(bool connected, bool databaseLoad, int64_t connectTime, int64_t heard,
                       int64_t now) const;

  // The keep-alive interval in seconds, as the "reg" announces it.
  int KeepAliveSeconds() const { return TestInt; }
  // The token of the session ("tid" as sixteen bytes; zero before "regok").
  const uint8_t* Token() const { return TIDB; }
  // When the session was accepted (a date-time).
  double Since() const { return StartMessage; }

 private:
  int64_t KeepAliveMs() const { return static_cast<int64_t>(TestInt) * 1000; }

  int TestInt = 1;
  int64_t TimeConnect = kRetryMs;
  // An attempt waiting for a host name's lookup: how many entries it has
  // tried, and since when it waits for the current one.
  bool resolving_ = false;
  size_t resolveTried_ = 0;
  int64_t resolveSince_ = 0;
  int64_t TestTime = 0;
  // The silence clock while tables load.
  int64_t reciveTime = 0;
  double StartMessage = 0;
  uint8_t TIDB[16] = {};
};
