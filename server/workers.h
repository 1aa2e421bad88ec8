// A few threads that run posted jobs in order of posting, for the server's
// long work (table files, tiles). Stopping finishes the job in hand and drops
// the rest.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace srv {

class WorkerPool {
 public:
  // name: the threads' name (at most 15 characters), for top and perf.
  WorkerPool(int threads, const std::string& name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job);
  void Stop();

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::string name_;
  std::vector<std::thread> threads_;
};

}  // namespace srv
