// How long the main thread goes without getting back to its event loop: the
// time the window cannot answer the operator. Every event the application
// delivers is timed; when a nested loop (a modal dialog, the log-in loop)
// starts waiting, the event that opened it stops counting there. No timer of
// its own: watching costs two clock reads an event and no wake-ups.
#pragma once
#include <QApplication>
#include <array>
#include <cstdint>

// The figures, kept on the main thread.
class TStallStats {
 public:
  // Upper bounds of the histogram's buckets in milliseconds; the last bucket
  // takes everything longer.
  static constexpr std::array<int, 10> kBucketMs = {1, 2, 5, 10, 16, 33, 50, 100, 250, 1000};
  static constexpr size_t kBuckets = kBucketMs.size() + 1;

  void Record(int64_t us);
  int64_t LongestUs() const { return longest_us_; }
  // The longest since the previous call (the snapshot's "since the last one").
  int64_t TakeRecentLongestUs();
  const std::array<uint64_t, kBuckets>& Histogram() const { return histogram_; }
  uint64_t Count() const { return count_; }

 private:
  int64_t longest_us_ = 0;
  int64_t recent_us_ = 0;
  uint64_t count_ = 0;
  std::array<uint64_t, kBuckets> histogram_{};
};

class TMonitoredApplication : public QApplication {
 public:
  TMonitoredApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // The running application's figures; null when the application is not one of these.
  static TStallStats* Current();

 private:
  void LoopWaits();
  TStallStats stats_;
  int depth_ = 0;
  int open_depth_ = 0;  // the depth at which the span being timed began; 0: none
  int64_t start_us_ = 0;
};
