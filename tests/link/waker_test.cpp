// The link thread's sleep: a wake that comes before the sleep is kept, one
// that comes during it ends it at once, and without one the sleep lasts its
// time. Many wakes while the thread works leave at most one early return.
#include "link/waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double WaitMs(TWaker& w, int timeout_ms) {
  const auto t0 = Clock::now();
  w.Wait(timeout_ms);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TEST(Waker, KeepsAnEarlyWakeEndsASleepAndOtherwiseTimesOut) {
  TWaker w;
  w.Wake();
  EXPECT_LT(WaitMs(w, 5000), 1000);  // woken before it slept
  EXPECT_GE(WaitMs(w, 30), 29);      // that wake is spent

  std::atomic<bool> sleeping{false};
  std::thread waker([&] {
    while (!sleeping.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.Wake();
  });
  sleeping = true;
  EXPECT_LT(WaitMs(w, 5000), 1000);
  waker.join();

  // A flood of wakes while nobody sleeps is one wake, not a backlog.
  for (int i = 0; i < 100000; ++i) w.Wake();
  EXPECT_LT(WaitMs(w, 5000), 1000);
  EXPECT_GE(WaitMs(w, 30), 29);
}

// Two threads hand work back and forth many times: no wake is ever lost
// between a look at the work and the sleep (the wait would then run out).
TEST(Waker, NoWakeIsLostBetweenALookAndTheSleep) {
  TWaker w;
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 20000; ++i) {
      posted.fetch_add(1);
      w.Wake();
      if (i % 64 == 0) std::this_thread::yield();
    }
    done = true;
    w.Wake();
  });
  int taken = 0;
  int slow = 0;
  while (!done.load() || taken < posted.load()) {
    if (taken < posted.load()) {
      taken = posted.load();
      continue;
    }
    if (WaitMs(w, 2000) > 1500) ++slow;
  }
  producer.join();
  EXPECT_EQ(taken, 20000);
  EXPECT_EQ(slow, 0);
}

}  // namespace
