// The program as a desktop program: icon, Qt's own texts, Qt's warnings in the log.
#include "app/desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <thread>

#include "app/qt_log.h"
#include "fixtures.h"

namespace {

// The fixture adds nothing of its own and gives each test the working folder set up by
// apptest::WorkDirTest.
class Desktop : public apptest::WorkDirTest {};

TEST_F(Desktop, IconHasEverySizeAndEveryWindowShowsIt) {
  const QIcon icon = AppIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {48, 64, 128, 256}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    // Drawn, not blank: the corners are clear, the middle is not.
    const QImage img = icon.pixmap(size, size).toImage();
    EXPECT_EQ(img.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << size;
    EXPECT_EQ(qAlpha(img.pixel(size / 2, size / 2)), 255) << size;
  }
  // The icon and name are saved here because SetUpApplication changes them for the whole
  // application, and later tests expect the old values back.
  const QIcon before = QApplication::windowIcon();
  const QString name_before = QApplication::applicationName();
  SetUpApplication(TForm1::Kind::Photo);
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("svcphoto"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("org.svcdesk.svcphoto"));
  QMessageBox box;
  TForm1 form(TForm1::Kind::Photo);
  // A plain message box and the main form both carry the icon's full set of sizes, so the icon is
  // applied application-wide.
  for (QWidget* w : {static_cast<QWidget*>(&box), static_cast<QWidget*>(&form)}) {
    EXPECT_EQ(w->windowIcon().availableSizes(), icon.availableSizes());
  }
  // Qt's standard buttons now speak Russian like the program.
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
  // Every translator under the application object is removed and deleted. The English "Cancel"
  // check below confirms that nothing Russian is left behind.
  for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  QApplication::setWindowIcon(before);
  QApplication::setApplicationName(name_before);
  QGuiApplication::setDesktopFileName(QString());
  QDialogButtonBox english(QDialogButtonBox::Cancel);
  EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
}

TEST_F(Desktop, QtTranslationsOnlyWhereTheyExist) {
  // With no translation for "xx" the result is nullptr. For "ru" the translator is already
  // installed, since translate answers in Russian at once, and the caller must remove and delete
  // it.
  QTranslator* none = LoadQtTranslations(QStringLiteral("xx"));
  EXPECT_EQ(none, nullptr);
  QTranslator* ru = LoadQtTranslations(QStringLiteral("ru"));
  ASSERT_NE(ru, nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
  QCoreApplication::removeTranslator(ru);
  delete ru;
}

TEST(QtMessageLog, MainThreadWarningsReachTheSink) {
  struct Case {
    int type;
    std::string category, text, line;
  } cases[] = {
      {QtWarningMsg, "default", "plain", "qt warning: plain"},
      {QtCriticalMsg, "qt.qpa.xcb", "no display", "qt critical: no display (qt.qpa.xcb)"},
      {QtInfoMsg, "", "Привет", "qt info: " + std::string("\xCF\xF0\xE8\xE2\xE5\xF2")},
  };
  for (const Case& c : cases) EXPECT_EQ(QtMessageLine(c.type, c.category, c.text), c.line);

  // The second call must not wrap the handler around itself, or each message would be handled
  // twice.
  InstallQtMessageLog();
  InstallQtMessageLog();  // once is enough; a second call must not loop the handler
  std::vector<std::string> lines;
  SetQtMessageSink([&](const std::string& l) { lines.push_back(l); });
  // Only two lines reach the sink. The debug message is left out, the warning from the other
  // thread does not reach it, and after the sink is reset to nullptr nothing is recorded.
  qWarning("first %d", 1);
  qDebug("debug stays out");
  // The thread is joined before qCritical, so the order of the messages is fixed.
  std::thread other([] { qWarning("from another thread"); });
  other.join();
  qCritical("second");
  SetQtMessageSink(nullptr);
  qWarning("after the sink is gone");
  EXPECT_EQ(lines, (std::vector<std::string>{"qt warning: first 1", "qt critical: second"}));
}

}  // namespace
