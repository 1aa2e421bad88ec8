// What the operator and support are shown of the link: the address in use,
// the log-in (user and since when) and the last loss with its reason in
// words. The link thread writes it; any thread reads a copy.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/mutex.h"

struct TLinkStatus {
  std::string Host;     // the configured entry in use ("localhost", "10.0.0.5")
  std::string Address;  // "ip:port" it resolved to; empty while it does not resolve
  std::string Problem;  // why the entry has no address (the resolver's reason)
  bool LoggedIn = false;
  std::string User;
  double Since = 0;  // date-time of the acceptance
  // The last disconnect (code 0: none yet).
  int LastCode = 0;
  std::string LastReason;
  double LastTime = 0;
  std::string LastAddress;
  // A table that keeps failing to load, in the operator's words (empty: none).
  std::string LoadProblem;

  // "host (ip:port)", or "ip:port" when the entry is the address itself.
  std::string Where() const;
};

// The reason for a "disconnected" code in the operator's words
// (Windows-1251); also used for refusals (-1) and unknown codes.
std::string DisconnectReason(int code);

class TLinkStatusBox {
 public:
  TLinkStatus Get() const {
    svc::MutexLock g(lock_);
    return s_;
  }
  template <class F>
  void Update(F&& f) {
    svc::MutexLock g(lock_);
    f(s_);
    version_.fetch_add(1, std::memory_order_release);
  }
  // Counts the updates: a reader that saw this number before has seen what
  // Get would return now (the status line skips its rewrite then).
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable svc::Mutex lock_;
  TLinkStatus s_ GUARDED_BY(lock_);
  std::atomic<uint64_t> version_{0};
};
