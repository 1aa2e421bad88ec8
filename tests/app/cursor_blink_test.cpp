#include "app/cursor_blink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include "tests/support/qt_wait.h"

namespace {

constexpr int kFlashMs = 500;  // the flash time the test sets: a blink every 250 ms

// Counts a widget's paint events.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs the event loop until a timer of the cursor's blink period, started
// now, has fired n times. A blink timer still running
// would have fired as often by then, and its repaint been delivered.
testing::AssertionResult PassBlinkPeriods(int n) {
  QTimer tick;
  int ticks = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(kFlashMs / 2);
  return testsupport::WaitUntilQt([&] { return ticks >= n; }, testsupport::kWaitMs,
                                  "blink periods");
}

testing::AssertionResult WaitStopped(const TCursorBlinkTimeout& b) {
  return testsupport::WaitUntilQt([&] { return b.Stopped(); }, testsupport::kWaitMs,
                                  "the blinking to stop");
}

TEST(CursorBlink, StopsAfterTheTimeoutWithoutInputAndComesBackWithAKey) {
  QStyleHints* hints = QGuiApplication::styleHints();
  hints->setCursorFlashTime(kFlashMs);
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
  PaintCounter counter;
  edit.installEventFilter(&counter);
  {
    TCursorBlinkTimeout blink(nullptr, 1500);
    EXPECT_TRUE(testsupport::WaitUntilQt([&] { return counter.paints > 0; }, testsupport::kWaitMs,
                                         "a blink"))
        << "the cursor blinks while the operator is about";
    EXPECT_FALSE(blink.Stopped());
    ASSERT_TRUE(WaitStopped(blink));
    EXPECT_EQ(hints->cursorFlashTime(), 0);
    ASSERT_TRUE(PassBlinkPeriods(1));  // a repaint already on its way
    counter.paints = 0;
    ASSERT_TRUE(PassBlinkPeriods(4));
    EXPECT_EQ(counter.paints, 0) << "a steady cursor needs no repaints";

    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_FALSE(blink.Stopped());
    EXPECT_EQ(hints->cursorFlashTime(), kFlashMs);
    EXPECT_EQ(edit.text(), "a");
    counter.paints = 0;
    // The typed letter's repaint, then the blinks.
    EXPECT_TRUE(testsupport::WaitUntilQt([&] { return counter.paints >= 3; }, testsupport::kWaitMs,
                                         "blinks after the key"));
    EXPECT_TRUE(WaitStopped(blink)) << "and stops again after another quiet spell";
  }
  EXPECT_EQ(hints->cursorFlashTime(), kFlashMs) << "the blinking is given back when it goes";
}

}  // namespace
