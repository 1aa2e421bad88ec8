/*
 * Start builds the shared state and a detached thread that runs the resolver and hands its answer
 * to Finish. Finish records the answer under m_ and calls wake. Done polls that answer, and
 * Abandon clears wake.
 */
#include "link/name_lookup.h"

#include <pthread.h>

#include <exception>
#include <thread>

std::shared_ptr<TNameLookup> TNameLookup::Start(const std::string& name, Resolver resolve,
                                                std::function<void()> wake) {
  auto lookup = std::make_shared<TNameLookup>();
  {
    // wake_ is set before the thread exists, so Finish always sees it.
    svc::MutexLock g(lookup->m_);
    lookup->wake_ = std::move(wake);
  }
  try {
    // The thread holds the lookup (and a copy of the resolver), so it may
    // outlive whoever asked.
    std::thread([lookup, name, resolve = std::move(resolve)] {
      pthread_setname_np(pthread_self(), "svc-resolve");
      uint32_t ip = 0;
      std::string error;
      bool ok = false;
      try {
        ok = resolve(name, ip, &error);
      } catch (const std::exception& e) {
        // An exception from the resolver becomes a failure with its message.
        error = e.what();
      }
      lookup->Finish(ok, ip, error);
    }).detach();
  } catch (const std::exception& e) {
    svc::MutexLock g(lookup->m_);
    lookup->done_ = true;
    lookup->error_ = std::string("no lookup thread: ") + e.what();
  }
  return lookup;
}

void TNameLookup::Finish(bool ok, uint32_t ip, const std::string& error) {
  svc::MutexLock g(m_);
  done_ = true;
  ok_ = ok;
  ip_ = ip;
  // A failure always has a reason.
  error_ = ok ? std::string() : (error.empty() ? std::string("not found") : error);
  // Called with m_ held, so Abandon, which takes m_, cannot return while wake runs.
  if (wake_) wake_();
}

bool TNameLookup::Done(bool& ok, uint32_t& ip, std::string& error) const {
  svc::MutexLock g(m_);
  if (!done_) return false;
  ok = ok_;
  ip = ip_;
  error = error_;
  return true;
}

void TNameLookup::Abandon() {
  svc::MutexLock g(m_);
  wake_ = nullptr;
}
