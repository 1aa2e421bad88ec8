// Waiting in the window tests: the event loop runs between the looks.
#pragma once
#include <QCoreApplication>
#include <QEventLoop>

#include "tests/support/wait.h"

namespace testsupport {

inline testing::AssertionResult WaitUntilQt(const std::function<bool()>& done,
                                            int timeout_ms = kWaitMs,
                                            const std::string& what = "the condition") {
  return WaitUntil(done, timeout_ms, what,
                   [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace testsupport
