#include "app/cursor_blink.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

namespace {

// Counts a widget's paint events.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool SpinUntilStopped(const TCursorBlinkTimeout& b) {
  QElapsedTimer t;
  t.start();
  while (!b.Stopped() && t.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return b.Stopped();
}

TEST(CursorBlink, StopsAfterTheTimeoutWithoutInputAndComesBackWithAKey) {
  QStyleHints* hints = QGuiApplication::styleHints();
  hints->setCursorFlashTime(500);
  QLineEdit edit;
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
  PaintCounter counter;
  edit.installEventFilter(&counter);
  {
    TCursorBlinkTimeout blink(nullptr, 1500);
    Spin(600);
    EXPECT_FALSE(blink.Stopped());
    EXPECT_GT(counter.paints, 0) << "the cursor blinks while the operator is about";
    ASSERT_TRUE(SpinUntilStopped(blink));
    EXPECT_EQ(hints->cursorFlashTime(), 0);
    Spin(100);  // a repaint already on its way
    counter.paints = 0;
    Spin(1200);
    EXPECT_EQ(counter.paints, 0) << "a steady cursor needs no repaints";

    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_FALSE(blink.Stopped());
    EXPECT_EQ(hints->cursorFlashTime(), 500);
    EXPECT_EQ(edit.text(), "a");
    counter.paints = 0;
    Spin(600);
    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(SpinUntilStopped(blink)) << "and stops again after another quiet spell";
  }
  EXPECT_EQ(hints->cursorFlashTime(), 500) << "the blinking is given back when it goes";
}

}  // namespace
