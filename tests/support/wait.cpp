#include "tests/support/wait.h"

#include <chrono>
#include <thread>

namespace testsupport {

testing::AssertionResult WaitUntil(const std::function<bool()>& done, int timeout_ms,
                                   const std::string& what, const std::function<void()>& between) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return testing::AssertionSuccess();
    if (between)
      between();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, so a slow final step is not taken for a timeout.
  if (done()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "waited " << timeout_ms << " ms for " << what;
}

}  // namespace testsupport
