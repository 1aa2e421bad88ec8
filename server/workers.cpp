/*
 * Runs a fixed set of threads that take jobs from one shared queue under mu_, in posting order,
 * and run each outside the lock. Stop drops queued jobs and joins the threads, and Post after Stop
 * discards its job.
 */
#include "server/workers.h"

#include <pthread.h>

namespace srv {

// Linux refuses a thread name longer than 15 characters, so the name is cut here.
WorkerPool::WorkerPool(int threads, const std::string& name) : name_(name.substr(0, 15)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
  Stop();
}

void WorkerPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::Run() {
  pthread_setname_np(pthread_self(), name_.c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(mu_);
      cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace srv
