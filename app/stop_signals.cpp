#include "app/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  // A full pipe already carries a stop; losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TStopSignals::OnReadable);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}

TStopSignals::~TStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  delete notifier_;
  notifier_ = nullptr;
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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
