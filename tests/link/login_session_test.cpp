// The log-in's clock alone, with the time given by hand: when an attempt is
// due, when the keep-alive goes out, when silence costs the connection, and
// the deadline the idle link sleeps until, at the edges of each rule.
#include "link/login_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Base time of every case; it is nonzero so that a connectTime of 0 can still mean that no
// datagram was sent.
constexpr int64_t kSessionT0 = 100000;
// OnRegOk turns these digit pairs into the 16 token bytes, which
// TheTokenComesWithRegokAndGoesWithTheNextAttempt checks pair by pair.
const char kSessionTid[] = "00112233-4455-6677-8899-AABBCCDDEEFF";

using Silence = TLoginSession::Silence;

// One row of the table: a setup step run on a fresh session, the inputs passed to NextDeadline,
// AttemptDue, TakeKeepAlive and CheckSilence, and the answer each one must give.
struct SessionCase {
  const char* name;
  std::function<void(TLoginSession&)> before;  // what happened up to now
  bool connected, databaseLoad, loadAwaited;
  int64_t connectTime;  // the last datagram sent (0: none)
  int64_t heard;        // the last datagram received
  int64_t now;
  bool attemptDue, keepAliveDue;
  Silence silence;
  int64_t deadline;
};

// Puts the session into the accepted state at kSessionT0, so the keep-alive and silence rules
// apply from there.
void Accepted(TLoginSession& s) {
  s.OnRegOk(kSessionTid, kSessionT0, 46000.5);
}

// Each rule is probed on both sides of its edge. For example, with the last datagram sent at T0,
// an attempt is not due at T0+4000 but is due at T0+4001, and both rows expect a deadline of
// T0+4001. The retry wait is therefore strictly more than 4000 ms. In "first keep-alive at once"
// no keep-alive has been stamped yet, so the deadline of 1001 lies long before now.
const SessionCase kSessionCases[] = {
    {"first attempt at once", nullptr, false, false, false, 0, 0, kSessionT0, true, false,
     Silence::kNone, kSessionT0},
    {"retry waits 4 s", nullptr, false, false, false, kSessionT0, 0, kSessionT0 + 4000, false,
     false, Silence::kNone, kSessionT0 + 4001},
    {"retry after 4 s", nullptr, false, false, false, kSessionT0, 0, kSessionT0 + 4001, true, false,
     Silence::kNone, kSessionT0 + 4001},
    {"denied waits 10 s", [](TLoginSession& s) { s.OnAccessDenied(); }, false, false, false,
     kSessionT0, 0, kSessionT0 + 9999, false, false, Silence::kNone, kSessionT0 + 10001},
    {"denied retries after 10 s", [](TLoginSession& s) { s.OnAccessDenied(); }, false, false, false,
     kSessionT0, 0, kSessionT0 + 10001, true, false, Silence::kNone, kSessionT0 + 10001},
    {"regok brings back 4 s",
     [](TLoginSession& s) {
       // A refusal followed by an acceptance must not leave the 10 s refusal wait in force.
       s.OnAccessDenied();
       Accepted(s);
     },
     false, false, false, kSessionT0, 0, kSessionT0 + 4001, true, false, Silence::kNone,
     kSessionT0 + 4001},
    {"lookup waits for its answer", [](TLoginSession& s) { s.BeginLookup(kSessionT0); }, false,
     false, false, kSessionT0, 0, kSessionT0 + 10, false, false, Silence::kNone,
     kSessionT0 + TLoginSession::kResolveMs},
    {"first keep-alive at once", Accepted, true, true, false, kSessionT0, kSessionT0,
     kSessionT0 + 1, true, true, Silence::kNone, 1001},
    {"keep-alive waits 1 s",
     [](TLoginSession& s) {
       Accepted(s);
       s.TakeKeepAlive(true, kSessionT0);
     },
     true, true, false, kSessionT0, kSessionT0, kSessionT0 + 1000, false, false, Silence::kNone,
     kSessionT0 + 1001},
    {"keep-alive after 1 s",
     [](TLoginSession& s) {
       Accepted(s);
       s.TakeKeepAlive(true, kSessionT0);
     },
     true, true, false, kSessionT0, kSessionT0, kSessionT0 + 1001, false, true, Silence::kNone,
     kSessionT0 + 1001},
    {"silence of 10 s is allowed",
     [](TLoginSession& s) {
       Accepted(s);
       s.TakeKeepAlive(true, kSessionT0 + 9500);
     },
     true, true, false, kSessionT0, kSessionT0, kSessionT0 + 10000, false, false, Silence::kNone,
     kSessionT0 + 10001},
    {"silence beyond 10 s is a loss",
     [](TLoginSession& s) {
       Accepted(s);
       s.TakeKeepAlive(true, kSessionT0 + 9500);
     },
     true, true, false, kSessionT0, kSessionT0, kSessionT0 + 10001, false, false, Silence::kLost,
     kSessionT0 + 10001},
    {"no keep-alive while loading", Accepted, true, false, true, kSessionT0, kSessionT0,
     kSessionT0 + 5000, false, false, Silence::kNone, kSessionT0 + 30001},
    {"table request may wait 30 s", Accepted, true, false, true, kSessionT0, 0, kSessionT0 + 30000,
     false, false, Silence::kNone, kSessionT0 + 30001},
    {"table request unanswered", Accepted, true, false, true, kSessionT0, kSessionT0 + 30001,
     kSessionT0 + 30001, false, false, Silence::kLoadLost, kSessionT0 + 30001},
    {"a file packet restarts the wait",
     [](TLoginSession& s) {
       // Heard stamps the session itself. The wait for the table then runs from T0+20000 to
       // T0+50001, even though this row passes 0 as heard.
       Accepted(s);
       s.Heard(kSessionT0 + 20000);
     },
     true, false, true, kSessionT0, 0, kSessionT0 + 30001, false, false, Silence::kNone,
     kSessionT0 + 50001},
    {"nothing awaited, no silence", Accepted, true, false, false, kSessionT0, 0, kSessionT0 + 90000,
     false, false, Silence::kNone, kSessionT0 + 30001},
};

// Every row starts from a default session, so no row depends on what an earlier row did.
TEST(LoginSession, AnswersAtTheEdgesOfEachRule) {
  for (const SessionCase& c : kSessionCases) {
    SCOPED_TRACE(c.name);
    TLoginSession s;
    // A null setup step means the row starts from a session with no history.
    if (c.before) c.before(s);
    EXPECT_EQ(s.NextDeadline(c.connected, c.databaseLoad, c.connectTime, c.heard, c.now),
              c.deadline);
    // AttemptDue is asked only of rows that are not connected, so their attemptDue values are the
    // only ones checked.
    if (!c.connected) {
      EXPECT_EQ(s.AttemptDue(c.connectTime, c.now), c.attemptDue);
    }
    // Each question on its own copy: the answers stamp what they answer.
    TLoginSession k = s;
    EXPECT_EQ(k.TakeKeepAlive(c.databaseLoad, c.now), c.keepAliveDue);
    // CheckSilence can stamp a loss as well, so it also gets its own copy rather than the one
    // TakeKeepAlive has already changed.
    TLoginSession q = s;
    EXPECT_EQ(q.CheckSilence(c.databaseLoad, c.loadAwaited, c.heard, c.now), c.silence);
  }
}

// The keep-alive interval runs from the time it was last taken. It is due at T0+1001, not again at
// the same time, not at T0+2001 (exactly 1000 ms later), and due again at T0+2002.
TEST(LoginSession, ATakenKeepAliveOrLossStartsItsIntervalAgain) {
  TLoginSession s;
  Accepted(s);
  EXPECT_TRUE(s.TakeKeepAlive(true, kSessionT0 + 1001));
  EXPECT_FALSE(s.TakeKeepAlive(true, kSessionT0 + 1001));
  EXPECT_FALSE(s.TakeKeepAlive(true, kSessionT0 + 2001));
  EXPECT_TRUE(s.TakeKeepAlive(true, kSessionT0 + 2002));

  // After a table request's loss the silence counts from the loss, so the
  // next request is not lost at its first check.
  EXPECT_EQ(s.CheckSilence(false, true, 0, kSessionT0 + 30001), Silence::kLoadLost);
  // T0+60001 is exactly 30000 ms after the loss, which is still within the allowed wait; the
  // deadline is 1 ms later.
  EXPECT_EQ(s.CheckSilence(false, true, 0, kSessionT0 + 60001), Silence::kNone);
  EXPECT_EQ(s.NextDeadline(true, false, 0, 0, kSessionT0 + 60001), kSessionT0 + 60002);
  // While nothing is awaited the clock follows the time: a request made
  // later gets its whole 30 s.
  EXPECT_EQ(s.CheckSilence(false, false, 0, kSessionT0 + 200000), Silence::kNone);
  // The previous check, with nothing awaited, moved the start to T0+200000. T0+230000 is the last
  // allowed instant, and T0+230001 is a loss.
  EXPECT_EQ(s.CheckSilence(false, true, 0, kSessionT0 + 230000), Silence::kNone);
  EXPECT_EQ(s.CheckSilence(false, true, 0, kSessionT0 + 230001), Silence::kLoadLost);
}

TEST(LoginSession, TheTokenComesWithRegokAndGoesWithTheNextAttempt) {
  TLoginSession s;
  // Before any acceptance the token is all zero bytes.
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(s.Token(), zero, 16), 0);
  s.OnRegOk(kSessionTid, kSessionT0, 46000.25);
  const uint8_t want[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(s.Token(), want, 16), 0);
  EXPECT_EQ(s.Since(), 46000.25);
  // The accepted session reports a 1 s keep-alive.
  EXPECT_EQ(s.KeepAliveSeconds(), 1);
  // Starting a new attempt drops the token that the previous acceptance gave.
  s.OnAttempt();
  EXPECT_EQ(std::memcmp(s.Token(), zero, 16), 0);
}

TEST(LoginSession, ALookupPassesTheTurnUntilEveryAddressWasTried) {
  TLoginSession s;
  s.BeginLookup(kSessionT0);
  EXPECT_TRUE(s.Looking());
  // A lookup becomes overdue at exactly kResolveMs after it began, not one millisecond later.
  EXPECT_FALSE(s.LookupOverdue(kSessionT0 + TLoginSession::kResolveMs - 1));
  EXPECT_TRUE(s.LookupOverdue(kSessionT0 + TLoginSession::kResolveMs));
  // The first argument is the number of addresses. True means another address remains, and its own
  // resolve time starts at the time given.
  EXPECT_TRUE(s.NextLookup(3, kSessionT0 + 5000));  // second address, its own 5 s
  EXPECT_FALSE(s.LookupOverdue(kSessionT0 + 9999));
  // The second lookup began at T0+5000, so the session sleeps until T0+5000+kResolveMs, which is
  // T0+10000.
  EXPECT_EQ(s.NextDeadline(false, false, kSessionT0, 0, kSessionT0 + 6000), kSessionT0 + 10000);
  EXPECT_TRUE(s.NextLookup(3, kSessionT0 + 10000));
  EXPECT_FALSE(s.NextLookup(3, kSessionT0 + 15000));  // all three tried: the attempt ends
  EXPECT_FALSE(s.Looking());
  // and the next one waits its turn from the last datagram sent.
  EXPECT_EQ(s.NextDeadline(false, false, kSessionT0, 0, kSessionT0 + 15000), kSessionT0 + 4001);

  s.BeginLookup(kSessionT0 + 20000);
  // A lookup that finishes ends the lookup without passing the turn to the next address.
  s.LookupDone();
  EXPECT_FALSE(s.Looking());
}

}  // namespace
