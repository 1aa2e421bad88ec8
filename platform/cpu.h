// Which core a thread runs on, and holding a thread to one core for a while.
#pragma once
#include <cstdint>
#include <vector>

namespace plat {

// The core the calling thread runs on now; -1 where the system cannot say.
int CurrentCpu();

// Holds the thread that calls it to one core, and gives the thread back the
// cores it was allowed when it lets go. Every call must come from that one
// thread: the system call acts on its caller.
class CoreHold {
 public:
  CoreHold() = default;
  CoreHold(const CoreHold&) = delete;
  CoreHold& operator=(const CoreHold&) = delete;

  // Holds the calling thread to `cpu`, or moves the hold there. False, and
  // nothing changed, when the thread may not run there or the system has no
  // such call.
  bool Hold(int cpu);
  // Gives back the cores the thread was allowed when first held; nothing
  // when not held.
  void Release();
  // The core held to, -1 when not held.
  int Held() const { return cpu_; }

 private:
  int cpu_ = -1;
  // The cores allowed before the hold, in the system's own form.
  std::vector<uint8_t> allowed_;
};

}  // namespace plat
