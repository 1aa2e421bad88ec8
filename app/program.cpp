#include "app/program.h"

#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "app/command_line.h"
#include "app/cursor_blink.h"
#include "app/day_report_run.h"
#include "app/desktop.h"
#include "app/hand_over.h"
#include "app/msgbox.h"
#include "app/photo_description_dialog.h"
#include "app/qt_log.h"
#include "app/self_drive.h"
#include "app/setup_ini.h"
#include "app/site_start.h"
#include "app/stall_monitor.h"
#include "app/state_dump.h"
#include "app/stop_signals.h"
#include "app/teh_page.h"
#include "app/working_dir.h"
#include "link/link.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/text1251.h"

namespace {

// How long a second start waits for the holder of its folder to answer.
constexpr int kHandOverMs = 3000;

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

// A start that cannot go on: the reason on stderr (for whoever started the
// program from a terminal or a service manager) and in a message box.
int StartFails(const std::string& text_1251) {
  std::fprintf(stderr, "%s\n", plat::Cp1251ToUtf8(text_1251).c_str());
  ShowMessage(nullptr, text_1251);
  return 1;
}

}  // namespace

int RunWorkstation(int argc, char** argv, TForm1::Kind kind) {
  const TCommandLine cmd = ParseCommandLine(ArgumentList(argc, argv), kind);
  if (cmd.exit_code >= 0) {
    std::fputs(cmd.output.c_str(), cmd.exit_code == 0 ? stdout : stderr);
    return cmd.exit_code;
  }
  if (cmd.day_report) return RunDayReport(cmd, argc, argv);
  const std::string& dump = cmd.state_dump;
  const std::string program = ProgramName(kind);
  // Logs, caches and the backlog hold operational data: the user's alone.
  ::umask(077);
  InstallQtMessageLog();
  // Times every event, for the stall figures of --state-dump.
  TMonitoredApplication app(argc, argv);
  SetUpApplication(kind);
  TCursorBlinkTimeout blink;
  TStopSignals stop;
  AttachKeyboard();

  std::vector<std::string> notes;
  std::string failure;
  std::string held_dir;
  TFolderLock lock;
  if (!PrepareStart(program, cmd.workdir, lock, notes, failure, &held_dir)) {
    std::string why;
    // Another start of this program holds the folder: its window comes
    // forward instead of a second one.
    if (!held_dir.empty() &&
        HandOverTo(HandOverSocketPath(held_dir, program), ActivationToken(), kHandOverMs, why)) {
      std::printf("%s: the running %s for %s is brought forward\n", program.c_str(),
                  program.c_str(), held_dir.c_str());
      plat::KeyboardDetach();
      return 0;
    }
    const int rc = StartFails(failure);
    plat::KeyboardDetach();
    return rc;
  }
  const std::string dir = WorkingDir(plat::CurrentDir());
  // A crash leaves its report in the working folder's logs (the folder is
  // the current directory from here on).
  plat::InstallCrashHandler(dir, program, SVCDESK_VERSION);

  std::unique_ptr<TForm1> form1;
  THandOver hand_over;
  {
    std::string why;
    if (hand_over.Listen(HandOverSocketPath(dir, program), why))
      notes.push_back("second starts hand over through " + plat::Utf8ToCp1251(hand_over.path()));
    else
      notes.push_back("second starts cannot hand over: " + plat::Utf8ToCp1251(why));
  }
  hand_over.OnActivate = [&form1](const std::string& token) {
    // The launcher's token lets the window take the focus on Wayland.
    if (!token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    QWidget* w = BringForward(form1.get());
    if (form1 && form1->Link())
      form1->Link()->Log(std::string("second start: ") +
                         (w != nullptr ? "window brought forward" : "no window to bring forward"));
  };

  TStateDump* dumper = nullptr;
  TLoginCarry carry;
  for (;;) {
    form1 = std::make_unique<TForm1>(kind);
    form1->SetStartNotes(notes);
    form1->SetLoginCarry(carry);
    dumper = nullptr;
    if (!dump.empty()) {
      // A child of the window: it stops with it.
      TForm1* f = form1.get();
      dumper = new TStateDump(
          dump, [f] { return CollectState(f->Link(), &f->Base(), f->Teh()); }, f);
    }
    // Qt's warnings go to the link's daily log while the window has a link.
    SetQtMessageSink([f = form1.get()](const std::string& line) {
      if (f->Link()) f->Link()->Log(line);
    });
    stop.SetOnStop([f = form1.get()](int sig) {
      if (f->Link()) f->Link()->Log(std::string("stop: signal SIG") + sigabbrev_np(sig));
    });
    if (form1->FormCreate()) break;
    const bool again = form1->ServerChanged() && !TStopSignals::StopRequested();
    carry = form1->LoginCarry();
    SetQtMessageSink(nullptr);
    stop.SetOnStop(nullptr);
    // The operator cancelled the login (or a stop signal came), or saved new
    // server settings; the window still stops the link, which says goodbye to
    // the server.
    form1.reset();
    if (!again) {
      hand_over.Close();
      lock.Release();
      plat::KeyboardDetach();
      return 0;
    }
    // A new link for the new settings, on the table they name.
    std::string line, error;
    if (!InstallSiteScramblerTable(dir, line, error)) {
      hand_over.Close();
      lock.Release();
      const int rc = StartFails(W1251("Таблица скремблера ") + error);
      plat::KeyboardDetach();
      return rc;
    }
    notes = {"server settings changed by the operator", line};
    for (const std::string& l : TSetupIni(dir).ServerSourceLines(PortKey(program)))
      notes.push_back(l);
  }
  // Logged in with every table loaded: said at once, not at the snapshot's
  // next look up to two seconds later (whoever waits for it, such as the
  // cold-start measurement, would count those seconds as the load's).
  if (dumper != nullptr) dumper->WriteIfChanged();
  auto form2 = std::make_unique<TForm2>(form1.get());
  form1->SetForm2(form2.get());
  form1->show();
  TSelfDrive::StartIfAsked(form1.get());
  int rc = app.exec();
  SetQtMessageSink(nullptr);
  stop.SetOnStop(nullptr);
  // The dialog is a child of the window: it goes first.
  form2.reset();
  form1.reset();
  hand_over.Close();
  lock.Release();
  plat::KeyboardDetach();
  return rc;
}
