// A host-name lookup off the link thread. The system resolver blocks for as
// long as the name servers take (seconds each, and for ever with one that
// swallows its questions); the link must neither wait for it in a pass nor
// when it stops. Each lookup runs on a thread of its own that nobody joins:
// the link looks at the answer when it comes, gives up on it at its own
// deadline, and forgets it when it goes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/mutex.h"

class TNameLookup {
 public:
  using Resolver = std::function<bool(const std::string&, uint32_t&, std::string*)>;

  // Starts looking `name` up with `resolve`; `wake` is called on the lookup's
  // thread when the answer is in, unless Abandon came first.
  static std::shared_ptr<TNameLookup> Start(const std::string& name, Resolver resolve,
                                            std::function<void()> wake);
  // True once the answer is in; then ok and ip, or the resolver's reason.
  bool Done(bool& ok, uint32_t& ip, std::string& error) const;
  // The asker is going away: once this returns, `wake` is never called.
  void Abandon();

 private:
  void Finish(bool ok, uint32_t ip, const std::string& error);

  mutable svc::Mutex m_;
  bool done_ GUARDED_BY(m_) = false;
  bool ok_ GUARDED_BY(m_) = false;
  uint32_t ip_ GUARDED_BY(m_) = 0;
  std::string error_ GUARDED_BY(m_);
  std::function<void()> wake_ GUARDED_BY(m_);
};
