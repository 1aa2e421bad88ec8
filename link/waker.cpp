#include "link/waker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

TWaker::TWaker() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_ = fds[0];
    write_ = fds[1];
  }
}

TWaker::~TWaker() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

void TWaker::Wake() {
  // The flag first, then the look at the sleeper; Wait does the reverse, so
  // at least one of the two sees the other and no wake falls between them.
  pending_.store(true);
  // Most wakes find the link thread at work; only a sleeper needs the call.
  if (!waiting_.load() || write_ < 0) return;
  const char one = 1;
  // A full pipe already holds a wake.
  while (::write(write_, &one, 1) < 0 && errno == EINTR) {
  }
}

void TWaker::Wait(int timeout_ms) {
  waiting_.store(true);
  if (!pending_.load()) {
    if (read_ < 0) {
      ::usleep(static_cast<useconds_t>(std::clamp(timeout_ms, 0, 1)) * 1000);
    } else {
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, std::max(timeout_ms, 0)) > 0 && (p.revents & POLLIN)) {
        // Every wake written so far is spent by this one.
        char spent[64];
        while (::read(read_, spent, sizeof spent) > 0) {
        }
      }
    }
  }
  waiting_.store(false);
  pending_.store(false);
}
