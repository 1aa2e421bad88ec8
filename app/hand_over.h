// One window per operator: a second start for a working folder that a running
// program holds asks that program to bring its window forward, and ends. The
// holder listens on a local socket named from the folder; a holder that does
// not answer (hung, or a process of another machine on a shared folder) leaves
// the second start to say that the folder is taken.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
class QWidget;

// The holder's socket: <runtime_dir>/<program>-<16 hex digits of the MD5 of the
// folder's canonical path>, or without a runtime folder <dir>/.<program>.sock.
// Empty when the path does not fit a socket address.
std::string HandOverSocketPath(const std::string& dir, const std::string& program,
                               const std::string& runtime_dir);
// The same with $XDG_RUNTIME_DIR (ignored unless an absolute folder).
std::string HandOverSocketPath(const std::string& dir, const std::string& program);

// The second start's side: asks the holder at `socket_path` to come forward,
// passing the launcher's activation token (may be empty). True when the
// holder said it did within timeout_ms; a socket that is missing or refuses
// is tried again until then, as the holder may be starting. No Qt: it runs
// before anything is shown.
bool HandOverTo(const std::string& socket_path, const std::string& token, int timeout_ms,
                std::string& error);

// The launcher's activation token of this start (Wayland's
// XDG_ACTIVATION_TOKEN or X11's DESKTOP_STARTUP_ID), empty without one.
std::string ActivationToken();

// Brings `main` forward when it is shown, else the dialog in front (the login
// dialog before the main window exists): restored, raised and activated.
// Returns the window it brought forward (nullptr when nothing is shown).
QWidget* BringForward(QWidget* main);

// The holder's side: listens while it exists, on the main thread.
class THandOver : public QObject {
  Q_OBJECT

 public:
  explicit THandOver(QObject* parent = nullptr);
  ~THandOver() override;

  // Listens at path. A socket file left there by a holder that crashed is
  // removed first: the caller holds the folder's lock, so no one else does.
  bool Listen(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  // Stops listening and removes the socket (only while it is still the one
  // this object made). Call before the folder's lock goes, so a new holder's
  // socket is never taken away.
  void Close();

  // Called on the main thread for each request, with its activation token.
  std::function<void(const std::string& token)> OnActivate;

 signals:
  // After OnActivate, for each request answered.
  void Activated();

 private:
  void Accept();
  void Read(int fd);
  void Drop(int fd);

  int listen_fd_ = -1;
  // The socket file as made, to know it is still ours when removing it.
  uint64_t dev_ = 0, ino_ = 0;
  QSocketNotifier* listen_notifier_ = nullptr;
  struct Caller {
    QSocketNotifier* notifier;
    std::string text;
  };
  std::map<int, Caller> callers_;
  std::string path_;
};
