// Writes arriving tiles into the disk cache on a thread of its own, so that a
// slow disk (a spinning one, a network home folder) never holds up the map.
//
// A tile file is written aside and renamed over its name, without a sync: on
// power loss the cache may lose its last tiles (they are fetched again), but
// it never holds half of one. Failures are kept for the main thread, which
// reports them from its tick (TakeFailures).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"

namespace mapdraw {

class TTileWriter {
 public:
  // Writes one tile file (its folders exist); false on failure. Runs on the
  // writer's thread.
  using TWrite = std::function<bool(const std::string& path, const Bytes& data)>;

  TTileWriter();
  // Writes what is queued, then stops the thread.
  ~TTileWriter();
  TTileWriter(const TTileWriter&) = delete;
  TTileWriter& operator=(const TTileWriter&) = delete;

  // Replaces the file writer (tests count and hold writes with it). Call
  // while nothing is queued.
  void SetWrite(TWrite write);

  // Queues a tile: the folders are made (each if missing), then the file is
  // written. A later tile for the same file replaces one still queued.
  void Put(std::vector<std::string> dirs, std::string path, Bytes data);
  // Waits until everything queued so far is on disk (or has failed).
  void Flush();
  // Texts of the failures since the last call (Windows-1251).
  std::vector<std::string> TakeFailures();
  bool HasFailures();

  // The default writer: path + ".tmp", then a rename; no sync.
  static bool WriteAside(const std::string& path, const Bytes& data);

 private:
  struct Job {
    std::vector<std::string> dirs;
    std::string path;
    Bytes data;
  };
  void Run();

  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Job> queue_;
  // (folder that could not be made, or file that could not be written): the
  // texts are made by TakeFailures on the caller's thread, so the writer
  // touches no program-wide texts (they may be gone while it finishes at exit).
  struct Failure {
    bool folder;
    std::string path;
  };
  std::vector<Failure> failures_;
  uint64_t queued_ = 0, finished_ = 0;
  bool stop_ = false;
  TWrite write_;
  std::thread thread_;
};

}  // namespace mapdraw
