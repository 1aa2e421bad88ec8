// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl+C) end the
// program the way closing the window does. The handler only writes the signal
// number into a pipe; the main thread reads it through a socket notifier, so
// the stop runs between events, never inside one. A second SIGINT or SIGTERM
// ends the program at once (an operator who pressed Ctrl+C twice does not
// wait for a stop that hangs): a thread of its own writes out the logs and
// exits; the kernel drops the folder lock. A SIGHUP
// ignored at start (nohup) stays ignored.
#pragma once
#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

class QSocketNotifier;

class TStopSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; one object per process. on_stop runs on the main
  // thread with the signal number, before every event loop is told to end.
  explicit TStopSignals(QObject* parent = nullptr);
  ~TStopSignals() override;

  void SetOnStop(std::function<void(int)> on_stop) { on_stop_ = std::move(on_stop); }

  // Set once a stop signal has been taken in: loops that pump events by hand
  // (the login dialog's) end when they see it.
  static bool StopRequested();
  // The signal that asked for the stop, 0 before one.
  static int StopSignal();

 private:
  void OnReadable();

  QSocketNotifier* notifier_ = nullptr;
  std::thread hard_;
  std::function<void(int)> on_stop_;
};
