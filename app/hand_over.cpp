/*
 * Lets a second start of the program for the same folder hand over to the running one. It uses a
 * Unix stream socket whose path derives from the folder. The caller connects to it, sends
 * "activate" with an optional activation token and a newline, and expects "ok" back. The running
 * instance listens through THandOver, reads each caller without blocking through socket notifiers,
 * and calls OnActivate with the cleaned token before emitting Activated. BringForward picks the
 * window to raise. The socket file is removed on Close only if it is still the one this instance
 * bound.
 */
#include "app/hand_over.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/crypto.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kRequest[] = "activate";
constexpr const char kReply[] = "ok\n";
// A request is one short line; anything longer is not ours.
constexpr size_t kMaxRequest = 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The token travels on one line: no line breaks, no control characters.
std::string CleanToken(std::string t) {
  std::string out;
  for (char c : t)
    if (static_cast<unsigned char>(c) > ' ' && c != 0x7F) out += c;
  return out.substr(0, 512);
}

}  // namespace

std::string HandOverSocketPath(const std::string& dir, const std::string& program,
                               const std::string& runtime_dir) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::path(dir), ec);
  // If canonicalising fails, the path is used as given. Trailing slashes are stripped so "/w/" and
  // "/w" give the same socket.
  std::string key = ec ? dir : canonical.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::string path;
  if (!runtime_dir.empty() && runtime_dir[0] == '/') {
    // In the runtime folder the name is the program plus the first 16 hex digits of the key's MD5.
    // Otherwise a hidden socket is put in the folder itself.
    path =
        runtime_dir + "/" + program + "-" + plat::Md5HexLower(key.data(), key.size()).substr(0, 16);
  } else {
    path = key + "/." + program + ".sock";
  }
  // The path and its terminating NUL must fit sun_path; an empty result is refused by both
  // HandOverTo and Listen.
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

std::string HandOverSocketPath(const std::string& dir, const std::string& program) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const bool usable = runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, ec);
  return HandOverSocketPath(dir, program, usable ? runtime : "");
}

std::string ActivationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != 0) return CleanToken(v);
  }
  return {};
}

bool HandOverTo(const std::string& socket_path, const std::string& token, int timeout_ms,
                std::string& error) {
  if (socket_path.empty()) {
    error = "no socket for the folder";
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Relies on the path fitting sun_path with room for the NUL that the zeroed addr supplies, as
  // HandOverSocketPath ensures.
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  const int64_t deadline = NowMs() + timeout_ms;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int e = errno;
    ::close(fd);
    fd = -1;
    // ENOENT and ECONNREFUSED mean nothing is listening at the path yet, so these two are retried
    // every 50 ms until the deadline; any other error ends at once.
    if ((e != ENOENT && e != ECONNREFUSED) || NowMs() >= deadline) {
      error = std::strerror(e);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string request =
      std::string(kRequest) + (token.empty() ? "" : " " + CleanToken(token)) + "\n";
  // MSG_NOSIGNAL turns a peer that has gone away into a failed send instead of SIGPIPE.
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  std::string reply;
  while (ok && reply.find('\n') == std::string::npos) {
    const int64_t left = deadline - NowMs();
    pollfd p{fd, POLLIN, 0};
    // Each wait is capped by what is left of the single deadline that also covered connecting.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      error = "no answer";
      ok = false;
      break;
    }
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      error = "closed without an answer";
      ok = false;
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The answer must be exactly "ok\n"; any extra bytes, even after the newline, count as
  // unexpected.
  if (ok && reply != kReply) {
    error = "unexpected answer";
    ok = false;
  }
  return ok;
}

QWidget* BringForward(QWidget* main) {
  QWidget* w = QApplication::activeModalWidget();
  if (w == nullptr && main != nullptr && main->isVisible()) w = main;
  if (w == nullptr) {
    // Before the main window: the login dialog (or whatever dialog is up).
    for (QWidget* t : QApplication::topLevelWidgets()) {
      if (!t->isVisible() || t == main) continue;
      // Among visible top-level windows, a TPasZas is preferred; otherwise the first visible one
      // found is used.
      if (w == nullptr || t->inherits("TPasZas")) w = t;
    }
  }
  if (w == nullptr) return nullptr;
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

THandOver::THandOver(QObject* parent) : QObject(parent) {}

THandOver::~THandOver() {
  Close();
}

void THandOver::Close() {
  while (!callers_.empty()) Drop(callers_.begin()->first);
  if (listen_fd_ < 0) return;
  delete listen_notifier_;
  listen_notifier_ = nullptr;
  ::close(listen_fd_);
  listen_fd_ = -1;
  struct stat st {};
  // The file is unlinked only if it is still the socket this instance bound; a socket another
  // instance has put there since is left alone.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
}

bool THandOver::Listen(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no socket for the folder";
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  // The socket is the operator's alone, like the folder (umask 077 is set).
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  struct stat st {};
  // The bound file's device and inode are recorded for the check in Close.
  if (::lstat(path.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  listen_fd_ = fd;
  path_ = path;
  listen_notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listen_notifier_, &QSocketNotifier::activated, this, &THandOver::Accept);
  return true;
}

void THandOver::Accept() {
  for (;;) {
    // The listening socket is non-blocking, so accept runs until it fails with nothing pending;
    // one notifier signal can cover several callers.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    callers_[fd] = Caller{n, std::string()};
    connect(n, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
  }
}

void THandOver::Drop(int fd) {
  auto it = callers_.find(fd);
  if (it == callers_.end()) return;
  it->second.notifier->setEnabled(false);
  // Deleted later rather than at once, because Drop can run from within this notifier's own
  // activated signal.
  it->second.notifier->deleteLater();
  ::close(fd);
  callers_.erase(it);
}

void THandOver::Read(int fd) {
  auto it = callers_.find(fd);
  if (it == callers_.end()) return;
  std::string& text = it->second.text;
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      // A caller sending more than 1024 bytes is cut off.
      if (text.size() > kMaxRequest) return Drop(fd);
      continue;
    }
    // Zero means the caller closed, and any error other than "would block" drops it; "would block"
    // means everything available has been read.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Drop(fd);
    break;
  }
  const size_t eol = text.find('\n');
  // No full line yet: the buffer is kept and the next notifier signal continues it.
  if (eol == std::string::npos) return;
  std::string line = text.substr(0, eol);
  const size_t n = std::strlen(kRequest);
  // Accepts "activate" alone or followed by a space; "activated" or any other word is dropped
  // without an answer.
  if (line.compare(0, n, kRequest) != 0 || (line.size() > n && line[n] != ' ')) return Drop(fd);
  const std::string token = CleanToken(line.substr(n));
  if (OnActivate) OnActivate(token);
  // Non-blocking and unchecked: the caller is dropped right after whether or not the reply went
  // out.
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, kReply, std::strlen(kReply), MSG_NOSIGNAL | MSG_DONTWAIT);
  Drop(fd);
  emit Activated();
}
