// Waiting for something another thread or the event loop brings about.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testsupport {

// How long a test waits for what should come at once on an idle machine: long,
// because a loaded machine is slow, and only a failing test waits it out.
inline constexpr int kWaitMs = 30000;

// Looks at `done` until it holds or `timeout_ms` of real time have passed; on
// failure the result says what was awaited (`what`) and for how long.
// `between` runs between two looks: a short sleep unless given (the window
// tests run the event loop there).
testing::AssertionResult WaitUntil(const std::function<bool()>& done, int timeout_ms = kWaitMs,
                                   const std::string& what = "the condition",
                                   const std::function<void()>& between = {});

}  // namespace testsupport
