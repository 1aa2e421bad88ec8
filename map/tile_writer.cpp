/*
 * Writes tiles to disk on one background thread. Put adds a job to a queue, or replaces the data
 * of a queued job for the same path. Run takes jobs in order, makes their folders, and calls the
 * current writer with the lock released. Afterwards it records any failure and counts the job as
 * finished. Flush compares that count with the number of Put calls, and the destructor lets the
 * thread empty the queue before it ends.
 */
#include "map/tile_writer.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/text1251.h"

namespace mapdraw {

// write_ is declared before thread_, so it is set before Run can read it.
TTileWriter::TTileWriter() : write_(&TTileWriter::WriteAside), thread_([this] { Run(); }) {}

TTileWriter::~TTileWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void TTileWriter::SetWrite(TWrite write) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty function puts back the default WriteAside.
  write_ = write ? std::move(write) : TWrite(&TTileWriter::WriteAside);
}

void TTileWriter::Put(std::vector<std::string> dirs, std::string path, Bytes data) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Every Put raises queued_ once, so Flush can count it.
    ++queued_;
    for (Job& j : queue_) {
      if (j.path == path) {
        j.data = std::move(data);
        // The queued job keeps its own dirs and takes only the newer data.
        ++finished_;  // the queued job carries both
        return;
      }
    }
    queue_.push_back(Job{std::move(dirs), std::move(path), std::move(data)});
  }
  work_.notify_one();
}

void TTileWriter::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t target = queued_;
  // With queued_ 5 and finished_ 3, Flush waits for two more jobs to finish; jobs put after this
  // call do not extend the wait.
  done_.wait(lock, [&] { return finished_ >= target; });
}

std::vector<std::string> TTileWriter::TakeFailures() {
  std::vector<Failure> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken.swap(failures_);
  }
  std::vector<std::string> out;
  for (const Failure& f : taken)
    out.push_back((f.folder ? W1251("Не удалось создать папку ") : W1251("Не удалось записать ")) +
                  f.path);
  return out;
}

bool TTileWriter::HasFailures() {
  std::lock_guard<std::mutex> lock(mu_);
  return !failures_.empty();
}

bool TTileWriter::WriteAside(const std::string& path, const Bytes& data) {
  // Nothing is written under the real name until the rename, so a reader never sees a partial tile
  // there.
  const std::string tmp = path + ".tmp";
  {
    plat::File f;
    if (!f.Open(tmp, plat::File::kCreate)) return false;
    if (!f.Write(data.data(), static_cast<int64_t>(data.size()))) {
      f.Close();
      plat::DeleteFile(tmp);
      return false;
    }
  }
  std::error_code ec;
  // The rename replaces any file already at path.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    plat::DeleteFile(tmp);
    return false;
  }
  return true;
}

void TTileWriter::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // This runs only once stop_ is set and the queue is empty, so the destructor's join waits for
    // every queued job to be written.
    if (queue_.empty()) return;  // stopping, and everything is written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Taking a copy under the lock lets SetWrite run during a write without changing the writer in
    // use.
    TWrite write = write_;
    lock.unlock();
    bool failed = false;
    Failure failure;
    for (const std::string& d : job.dirs) {
      if (!plat::ForceDirectories(d)) {
        failure = Failure{true, d};
        failed = true;
        break;
      }
    }
    // A cache that cannot be written (a full or read-only disk) is not fatal:
    // the tile is in memory and is fetched again another time.
    if (!failed && !write(job.path, job.data)) {
      failure = Failure{false, job.path};
      failed = true;
    }
    // Failures and finished_ are shared with the caller's thread, so they change only under mu_.
    lock.lock();
    if (failed) failures_.push_back(std::move(failure));
    ++finished_;
    done_.notify_all();
  }
}

}  // namespace mapdraw
