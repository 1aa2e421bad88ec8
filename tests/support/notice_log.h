// The link's notices to the window (the JSON texts it hands the main thread),
// as a test reads them: every one kept in arrival order, waited for by their
// command "$c$".
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "tests/support/wait.h"

namespace testsupport {

class NoticeLog {
 public:
  // take: moves the next notice waiting at the link into its argument; false
  // when none waits.
  explicit NoticeLog(std::function<bool(std::string&)> take) : take_(std::move(take)) {}

  // Waits for a notice with command c after the one the last successful Wait
  // found, passing over the others.
  testing::AssertionResult Wait(const std::string& c, int timeout_ms = kWaitMs,
                                std::string* out = nullptr) {
    return WaitUntil(
        [&] {
          Drain();
          for (size_t i = next_; i < all_.size(); ++i)
            if (GetValueFromJSON(all_[i], "$c$") == c) {
              next_ = i + 1;
              if (out) *out = all_[i];
              return true;
            }
          return false;
        },
        timeout_ms, "the notice \"" + c + "\"");
  }
  // The notice the last successful Wait found.
  const std::string& Last() const {
    static const std::string none;
    return next_ > 0 ? all_[next_ - 1] : none;
  }
  // Every notice so far.
  const std::vector<std::string>& All() {
    Drain();
    return all_;
  }
  // Whether a notice so far was exactly text.
  bool Has(const std::string& text) {
    for (const std::string& n : All())
      if (n == text) return true;
    return false;
  }
  // Whether a notice so far had command c.
  bool Saw(const std::string& c) {
    for (const std::string& n : All())
      if (GetValueFromJSON(n, "$c$") == c) return true;
    return false;
  }

 private:
  void Drain() {
    for (std::string n; take_(n); n.clear()) all_.push_back(std::move(n));
  }
  std::function<bool(std::string&)> take_;
  std::vector<std::string> all_;
  size_t next_ = 0;  // where the next Wait starts looking
};

}  // namespace testsupport
