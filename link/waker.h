// Wakes the link thread when work arrives, so that an idle link sleeps instead
// of spinning, and still reacts within a millisecond.
//
// The sleeper waits in poll on a pipe, and a wake is a byte written to it. A
// pipe's wake-up tells the scheduler that the waker hands its work over, so
// the woken thread is placed on the waker's core when that core has nothing
// else to run: the link thread then shares the receiving thread's core (and
// its cache of the datagrams just queued) instead of landing beside whatever
// else is busy. With the wake-up of a condition variable the choice was left
// to chance, and a table transfer ran a third slower whenever it went wrong.
#pragma once
#include <atomic>
#include <string>

#include "foundation/fifo.h"

class TWaker {
 public:
  TWaker();
  ~TWaker();
  TWaker(const TWaker&) = delete;
  TWaker& operator=(const TWaker&) = delete;

  void Wake();
  // Waits until woken or timeout_ms (real time) passes; a wake that came
  // before the wait is not lost.
  void Wait(int timeout_ms);

 private:
  // The pipe's ends; -1 when it could not be made (no descriptors left):
  // Wait then sleeps at most a millisecond, which keeps the reaction time.
  int read_ = -1;
  int write_ = -1;
  std::atomic<bool> pending_{false};
  std::atomic<bool> waiting_{false};
};

// An outgoing text queue (`Soob`, `SoobFile`) that wakes the link thread on
// every accepted put. Same operations as OchFIFOJSON.
class TSoobQueue {
 public:
  TSoobQueue(int size, TWaker& waker) : fifo_(size), waker_(waker) {}
  int Size() const { return fifo_.Size(); }
  bool PutSoob(const std::string& text) {
    bool ok = fifo_.PutSoob(text);
    if (ok) waker_.Wake();
    return ok;
  }
  bool IsSoob() { return fifo_.IsSoob(); }
  bool GetSoob(std::string& out) { return fifo_.GetSoob(out); }
  bool GetSoobD(std::string& out) { return fifo_.GetSoobD(out); }
  void DeleteSoob() { fifo_.DeleteSoob(); }
  int Items() const { return fifo_.Items(); }
  int Count() { return fifo_.Count(); }
  // Discards everything queued.
  void Clear() {
    while (fifo_.IsSoob()) fifo_.DeleteSoob();
  }

 private:
  OchFIFOJSON fifo_;
  TWaker& waker_;
};
