/*
 * Times how long each outermost event delivery keeps the main thread from its loop, and files each
 * span in TStallStats. notify tracks the nesting depth, so only the outermost delivery opens a
 * span. When the dispatcher is about to block inside that span, a nested loop is waiting, so
 * LoopWaits closes the span there and notify's close is then skipped.
 */
#include "app/stall_monitor.h"

#include <QAbstractEventDispatcher>
#include <chrono>

namespace {

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TStallStats::Record(int64_t us) {
  if (us < 0) us = 0;
  ++count_;
  if (us > longest_us_) longest_us_ = us;
  if (us > recent_us_) recent_us_ = us;
  size_t b = 0;
  while (b < kBucketMs.size() && us >= static_cast<int64_t>(kBucketMs[b]) * 1000) ++b;
  ++histogram_[b];
}

int64_t TStallStats::TakeRecentLongestUs() {
  int64_t r = recent_us_;
  recent_us_ = 0;
  return r;
}

TMonitoredApplication::TMonitoredApplication(int& argc, char** argv) : QApplication(argc, argv) {
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { LoopWaits(); });
}

TStallStats* TMonitoredApplication::Current() {
  auto* app = dynamic_cast<TMonitoredApplication*>(QCoreApplication::instance());
  return app != nullptr ? &app->stats_ : nullptr;
}

bool TMonitoredApplication::notify(QObject* receiver, QEvent* event) {
  ++depth_;
  if (open_depth_ == 0) {
    open_depth_ = depth_;
    start_us_ = NowUs();
  }
  bool r = QApplication::notify(receiver, event);
  if (open_depth_ == depth_) {
    stats_.Record(NowUs() - start_us_);
    open_depth_ = 0;
  }
  --depth_;
  return r;
}

void TMonitoredApplication::LoopWaits() {
  // A nested loop is about to wait: the event that opened it was busy until now.
  if (open_depth_ == 0) return;
  stats_.Record(NowUs() - start_us_);
  open_depth_ = 0;
}
