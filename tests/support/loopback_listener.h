// A TCP socket listening on 127.0.0.1 at a port the kernel picks: the far end
// of a connection the code under test makes (a tile server, say). The kernel
// completes connections up to the backlog whether or not anyone accepts them.
#pragma once
#include <cstdint>

namespace testsupport {

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 4);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // -1 when the socket could not be made (the test's connections then fail).
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  // Ends an accept() waiting on another thread; the socket stays open until
  // the listener goes.
  void Shutdown();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testsupport
