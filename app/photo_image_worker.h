// A thread of the photo page's own for the slow work on photos (decoding,
// turning a file), one job after another in the order given. Results go back
// to the main thread as queued calls made by the jobs themselves.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TPhotoWorker {
 public:
  TPhotoWorker();
  // Drops what has not started, waits for the job running, stops the thread.
  ~TPhotoWorker();
  TPhotoWorker(const TPhotoWorker&) = delete;
  TPhotoWorker& operator=(const TPhotoWorker&) = delete;

  void Post(std::function<void()> job);

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stop_ = false;                       // guarded by mu_
  std::thread thread_;
};
