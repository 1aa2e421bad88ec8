#include "app/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/form2.h"
#include "app/msgbox.h"
#include "app/site_start.h"
#include "app/state_dump.h"
#include "app/stop_signals.h"
#include "app/teh_page.h"
#include "link/client_udp.h"
#include "platform/keyboard.h"
#include "platform/text1251.h"

namespace {

const char* ProgramName(TForm1::Kind kind) {
  return kind == TForm1::Kind::Desk ? "svcdesk" : "svcphoto";
}

std::string Usage(TForm1::Kind kind) {
  std::string name = ProgramName(kind);
  std::string text =
      "Usage: " + name + " [--workdir DIR] [--state-dump FILE] | --help | --version\n\n";
  if (kind == TForm1::Kind::Desk) {
    text +=
        "The technical-service workstation of the \"КПО Тамир 8\" suite: the photos\n"
        "technicians send from the field and the technicians of the day on the map.\n";
  } else {
    text +=
        "The photo workstation of the \"КПО Тамир 8\" suite: the photos technicians\n"
        "send from the field, moved into the objects' photos or remarks, or deleted.\n";
  }
  text +=
      "\nThe working folder: --workdir DIR; else the current folder when it holds\n"
      "setup.ini; else, when started from the home folder or /, $XDG_DATA_HOME/" +
      name +
      "\n"
      "(~/.local/share/" +
      name +
      "), made with mode 0700; else the current folder. One program\n"
      "per working folder (the lock file svcdesk.lock names the holder).\n"
      "setup.ini there names the server:\n"
      "  [ServerHost]\n"
      "  Address=127.0.0.1     one or more addresses or host names separated by \",\"\n"
      "  ScramblerTable=       the site's scrambler table file (256 bytes, or 256\n"
      "                        integers as text); default: the built-in table\n";
  if (kind == TForm1::Kind::Desk) {
    text +=
        "  PortU=9010            UDP port\n"
        "  [Main]\n"
        "  Cache=                map tile cache folder (default: cache)\n"
        "  DefaultScreen=        screen-settings file (default: default.scr)\n"
        "  UserDefault=          last user name, kept by the program\n";
  } else {
    text +=
        "  Port=9010             UDP port\n"
        "  [Main]\n"
        "  UserDefault=          last user name, kept by the program\n";
  }
  text += "\nFolders under the working folder: temp, logs, dd8";
  text += kind == TForm1::Kind::Desk ? ", cache.\n" : ".\n";
  text += "\nSIGTERM, SIGINT and SIGHUP end the program as closing its window does.\n";
  text +=
      "\nOptions:\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n"
      "  --workdir DIR  the working folder (made when missing)\n"
      "  --state-dump FILE  rewrite FILE every few seconds with a JSON snapshot of the\n"
      "             link, the tables and the technicians (for support)\n";
  return text;
}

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

int HandleCommandLine(int argc, char** argv, TForm1::Kind kind, std::string& out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      out = Usage(kind);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      out = std::string(ProgramName(kind)) + " " + SVCDESK_VERSION + "\n";
      return 0;
    }
    // Qt's own options (-platform, -style, ...) are left to Qt.
    if (argv[i][0] == '-' && argv[i][1] == '-') {
      out = std::string(ProgramName(kind)) + ": unknown option " + argv[i] + " (see --help)\n";
      return 2;
    }
  }
  return -1;
}

// A start that cannot go on: the reason on stderr (for whoever started the
// program from a terminal or a service manager) and in a message box.
static int StartFails(const std::string& text_1251) {
  std::fprintf(stderr, "%s\n", plat::Cp1251ToUtf8(text_1251).c_str());
  ShowMessage(nullptr, text_1251);
  return 1;
}

int RunWorkstation(int argc, char** argv, TForm1::Kind kind) {
  bool bad_dump = false;
  const std::string dump = TakeStateDumpOption(argc, argv, bad_dump);
  if (bad_dump) {
    std::fprintf(stderr, "%s: --state-dump needs a file name\n", ProgramName(kind));
    return 2;
  }
  bool bad_workdir = false;
  const std::string workdir = TakeWorkDirOption(argc, argv, bad_workdir);
  if (bad_workdir) {
    std::fprintf(stderr, "%s: --workdir needs a folder\n", ProgramName(kind));
    return 2;
  }
  std::string out;
  int code = HandleCommandLine(argc, argv, kind, out);
  if (code >= 0) {
    std::fputs(out.c_str(), code == 0 ? stdout : stderr);
    return code;
  }
  // Logs, caches and the backlog hold operational data: the user's alone.
  ::umask(077);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(ProgramName(kind)));
  QApplication::setApplicationVersion(QStringLiteral(SVCDESK_VERSION));
  TStopSignals stop;
  AttachKeyboard();

  std::vector<std::string> notes;
  std::string failure;
  TFolderLock lock;
  if (!PrepareStart(ProgramName(kind), workdir, lock, notes, failure)) {
    const int rc = StartFails(failure);
    plat::KeyboardDetach();
    return rc;
  }

  auto form1 = std::make_unique<TForm1>(kind);
  form1->StartNotes = notes;
  {
    TForm1* f = form1.get();
    stop.SetOnStop([f](int sig) {
      if (f->clientU) f->clientU->Log(std::string("stop: signal SIG") + sigabbrev_np(sig));
    });
  }
  if (!dump.empty()) {
    // A child of the window: it stops with it.
    TForm1* f = form1.get();
    new TStateDump(
        dump, [f] { return CollectState(f->clientU.get(), &f->Base, f->Teh.get()); }, f);
  }
  if (!form1->FormCreate() || TStopSignals::StopRequested()) {
    // The operator cancelled the login (or a stop signal came); the window
    // still stops the link, which says goodbye to the server.
    form1.reset();
    lock.Release();
    plat::KeyboardDetach();
    return 0;
  }
  auto form2 = std::make_unique<TForm2>(form1.get());
  form1->SetForm2(form2.get());
  form1->show();
  int rc = app.exec();
  // The dialog is a child of the window: it goes first.
  form2.reset();
  form1.reset();
  lock.Release();
  plat::KeyboardDetach();
  return rc;
}
