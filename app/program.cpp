#include "app/program.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/form2.h"
#include "app/qt_log.h"
#include "app/state_dump.h"
#include "app/teh_page.h"
#include "app/working_dir.h"
#include "link/client_udp.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/keyboard.h"

namespace {

// On X11 the login dialog reads and switches the keyboard layout through the
// display Qt already has open.
void AttachKeyboard() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  void* display = nullptr;
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    display = x11->display();
  }
  plat::KeyboardAttach(display);
}

}  // namespace

int RunWorkstation(int argc, char** argv, TForm1::Kind kind) {
  const TCommandLine cmd = ParseCommandLine(ArgumentList(argc, argv), kind);
  if (cmd.exit_code >= 0) {
    std::fputs(cmd.output.c_str(), cmd.exit_code == 0 ? stdout : stderr);
    return cmd.exit_code;
  }
  const std::string& dump = cmd.state_dump;
  // A crash leaves its report in the working folder's logs.
  plat::InstallCrashHandler(WorkingDir(plat::CurrentDir()));
  InstallQtMessageLog();
  QApplication app(argc, argv);
  SetUpApplication(kind);
  AttachKeyboard();

  auto form1 = std::make_unique<TForm1>(kind);
  if (!dump.empty()) {
    // A child of the window: it stops with it.
    TForm1* f = form1.get();
    new TStateDump(
        dump, [f] { return CollectState(f->clientU.get(), &f->Base, f->Teh.get()); }, f);
  }
  // Qt's warnings go to the link's daily log while the window has a link.
  SetQtMessageSink([f = form1.get()](const std::string& line) {
    if (f->clientU) f->clientU->Log(line);
  });
  if (!form1->FormCreate()) {
    SetQtMessageSink(nullptr);
    // The operator cancelled the login; the window still stops the link.
    form1.reset();
    plat::KeyboardDetach();
    return 0;
  }
  auto form2 = std::make_unique<TForm2>(form1.get());
  form1->SetForm2(form2.get());
  form1->show();
  int rc = app.exec();
  SetQtMessageSink(nullptr);
  // The dialog is a child of the window: it goes first.
  form2.reset();
  form1.reset();
  plat::KeyboardDetach();
  return rc;
}
