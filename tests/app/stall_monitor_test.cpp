// The main thread's stall figures: the histogram's buckets, the longest since
// start and since the last look, and the application's timing of real events,
// where the wait inside a nested event loop does not count as a stall.
#include "app/stall_monitor.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace {

TEST(StallStats, BucketsLongestAndRecent) {
  struct Case {
    int64_t us;
    size_t bucket;
  };
  const Case cases[] = {{0, 0},     {999, 0},   {1000, 1},   {4999, 2},     {16000, 5},
                        {16999, 5}, {49999, 6}, {999999, 9}, {1000000, 10}, {7000000, 10}};
  TStallStats s;
  std::array<uint64_t, TStallStats::kBuckets> want{};
  for (const Case& c : cases) {
    s.Record(c.us);
    ++want[c.bucket];
  }
  EXPECT_EQ(s.Histogram(), want);
  EXPECT_EQ(s.Count(), std::size(cases));
  EXPECT_EQ(s.LongestUs(), 7000000);
  EXPECT_EQ(s.TakeRecentLongestUs(), 7000000);
  EXPECT_EQ(s.TakeRecentLongestUs(), 0);
  s.Record(20);
  EXPECT_EQ(s.TakeRecentLongestUs(), 20);
  EXPECT_EQ(s.LongestUs(), 7000000);
}

void Busy(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(StallMonitor, AnEventThatKeepsTheThreadIsTimedAWaitInANestedLoopIsNot) {
  TStallStats* st = TMonitoredApplication::Current();
  ASSERT_NE(st, nullptr);
  QEventLoop outer;
  // A handler busy for 40 ms, then one that waits a second in a nested loop.
  QTimer::singleShot(0, [] { Busy(40); });
  QTimer::singleShot(5, [&] {
    st->TakeRecentLongestUs();
    QEventLoop nested;
    QTimer::singleShot(1000, &nested, &QEventLoop::quit);
    nested.exec();
    outer.quit();
  });
  const int64_t before = st->LongestUs();
  const uint64_t count = st->Count();
  outer.exec();
  EXPECT_GE(st->LongestUs(), std::max<int64_t>(before, 40000));
  EXPECT_GT(st->Count(), count);
  // Since the busy handler: the nested loop's second of waiting is no stall.
  EXPECT_LT(st->TakeRecentLongestUs(), 500000);
}

}  // namespace
