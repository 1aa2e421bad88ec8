// The program as a desktop program: its name and version for Qt, the desktop
// entry it belongs to, the window icon every window gets, and Qt's own texts
// (context menus, standard buttons) in the program's language.
#pragma once
#include <QIcon>
#include <QString>

#include "app/main_window.h"

// The icon drawn for the program, at every size it is made in (48 to 256 pixels).
QIcon AppIcon();
class QTranslator;

// Loads Qt's translations for `language` ("ru") from Qt's translations folder
// into the application; the translator (owned by the application), or nullptr
// when there are none.
QTranslator* LoadQtTranslations(const QString& language);
// Name, version, desktop file name, window icon and Qt's Russian texts; needs
// the application object.
void SetUpApplication(TForm1::Kind kind);
