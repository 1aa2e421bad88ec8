#include "app/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "foundation/tlog.h"

namespace {

int g_pipe[2] = {-1, -1};
// The second SIGINT or SIGTERM: written by the handler, read by the thread
// that ends the program at once.
int g_hard_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
// Stop signals taken in by the handler (the main thread may be too busy to
// read the first one).
std::atomic<int> g_taken{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_old[3];
bool g_handler_installed[3] = {};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  const bool again = g_taken.fetch_add(1) > 0 && sig != SIGHUP;
  // A full pipe already carries a stop; losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = ::write(again ? g_hard_pipe[1] : g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
  g_taken.store(0);
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (::pipe2(g_hard_pipe, O_CLOEXEC) != 0) return;
  // The hard pipe's writer must never block the handler.
  ::fcntl(g_hard_pipe[1], F_SETFL, O_NONBLOCK);
  hard_ = std::thread([] {
    unsigned char b = 0;
    // Ends when the destructor closes the writing end.
    if (::read(g_hard_pipe[0], &b, 1) != 1) return;
    // What the logs hold reaches their files; the folder lock goes with the
    // process. Nothing else is waited for.
    TLog::WriteOutAll();
    ::_exit(128 + b);
  });
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TStopSignals::OnReadable);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (::sigaction(kSignals[i], nullptr, &g_old[i]) != 0) continue;
    // Started under nohup (SIGHUP ignored), the program keeps ignoring it.
    if (kSignals[i] == SIGHUP && g_old[i].sa_handler == SIG_IGN) continue;
    g_handler_installed[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
  }
}

TStopSignals::~TStopSignals() {
  for (int i = 0; i < 3; ++i) {
    if (g_handler_installed[i]) ::sigaction(kSignals[i], &g_old[i], nullptr);
    g_handler_installed[i] = false;
  }
  delete notifier_;
  notifier_ = nullptr;
  // The hard-stop thread sees the end of its pipe and goes.
  if (g_hard_pipe[1] >= 0) ::close(g_hard_pipe[1]);
  g_hard_pipe[1] = -1;
  if (hard_.joinable()) hard_.join();
  for (int* p : {g_pipe, g_hard_pipe}) {
    for (int k = 0; k < 2; ++k) {
      if (p[k] >= 0) ::close(p[k]);
      p[k] = -1;
    }
  }
}

bool TStopSignals::StopRequested() {
  return g_signal.load() != 0;
}

int TStopSignals::StopSignal() {
  return g_signal.load();
}

void TStopSignals::OnReadable() {
  unsigned char b = 0;
  int sig = 0;
  while (::read(g_pipe[0], &b, 1) == 1) sig = b;
  if (sig == 0 || g_signal.load() != 0) return;
  g_signal.store(sig);
  if (on_stop_) on_stop_(sig);
  // Every running loop ends, a modal box's included, and control unwinds to
  // the teardown that closing the window runs.
  QCoreApplication::exit(0);
}
