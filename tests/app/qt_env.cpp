// One QApplication for the whole test program (offscreen, set by the test
// runner's environment).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/stall_monitor.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The machine's own office settings stay out of the tests (and of the
    // programs they start); a test names its own file where it needs one.
    qputenv("SVCDESK_SYSTEM_SETUP_INI", "");
    // Nor does the desktop's session bus: the windows' new-sending
    // notifications find none (a test gives its own bus where it needs one).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/svcdesk-test-bus");
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // The program's own application class, whose stall figures are tested too.
    app_ = new TMonitoredApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
