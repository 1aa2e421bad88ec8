// Mutexes the compiler can check: std::mutex and std::recursive_mutex with
// the capability annotations of foundation/thread_annotations.h, and the
// scoped locks that hold them. Fields a mutex guards say so with GUARDED_BY;
// a clang build then refuses code that touches them without the lock.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/thread_annotations.h"

namespace svc {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // For std::condition_variable, which waits on the plain mutex.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// A mutex one thread may take again while it holds it (a table's lock: its
// public operations call one another). A debug build also knows which thread
// holds it, so that code reached through a pointer the analysis cannot follow
// can check that its caller took the lock.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() ACQUIRE() {
    m_.lock();
    Entered();
  }
  void unlock() RELEASE() {
    Leaving();
    m_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!m_.try_lock()) return false;
    Entered();
    return true;
  }
  // Whether this thread holds the lock; always true in a release build,
  // which does not keep track.
  bool HeldByThisThread() const {
#ifdef NDEBUG
    return true;
#else
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
#endif
  }

 private:
#ifdef NDEBUG
  void Entered() {}
  void Leaving() {}
#else
  // Only the holder writes these; another thread reading owner_ never sees
  // its own id there.
  void Entered() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Leaving() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
#endif
  std::recursive_mutex m_;
};

// Holds a mutex for its scope.
template <class M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& m_;
};

using MutexLock = LockGuard<Mutex>;
using RecursiveMutexLock = LockGuard<RecursiveMutex>;

}  // namespace svc
