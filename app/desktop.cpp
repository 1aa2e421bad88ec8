#include "app/desktop.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/command_line.h"

QIcon AppIcon() {
  // The icons live in the app library; a static library's resources are
  // registered by hand.
  Q_INIT_RESOURCE(svcdesk_icons);
  QIcon icon;
  for (int size : {48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/" SVCDESK_APP_ID ".png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

QTranslator* LoadQtTranslations(const QString& language) {
  // qtbase carries the texts of the widgets, dialogs and standard buttons.
  auto* t = new QTranslator(qApp);
  if (!t->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return nullptr;
  }
  QCoreApplication::installTranslator(t);
  return t;
}

void SetUpApplication(TForm1::Kind kind) {
  const QString name = QString::fromLatin1(ProgramName(kind));
  QApplication::setApplicationName(name);
  QApplication::setApplicationVersion(QStringLiteral(SVCDESK_VERSION));
  // The window class on X11 and the app id on Wayland name the desktop entry.
  QGuiApplication::setDesktopFileName(
      QStringLiteral("%1").arg(kind == TForm1::Kind::Desk ? SVCDESK_APP_ID : SVCDESK_PHOTO_ID));
  QApplication::setWindowIcon(AppIcon());
  // Every text of the program is Russian; Qt's own texts and numbers follow
  // it whatever the system locale.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  LoadQtTranslations(QStringLiteral("ru"));
}
