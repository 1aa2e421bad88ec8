/*
 * Runs posted jobs one at a time on its thread, in posting order; the destructor sets stop_ and
 * empties the queue under mu_, wakes the thread and joins it.
 */
#include "app/photo_image_worker.h"

TPhotoWorker::TPhotoWorker() : thread_([this] { Run(); }) {}

TPhotoWorker::~TPhotoWorker() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void TPhotoWorker::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TPhotoWorker::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lk(mu_);
      wake_.wait(lk, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run outside the lock, so Post never waits for a job.
    job();
  }
}
