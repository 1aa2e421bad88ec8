#include "platform/cpu.h"

#include <cstring>

#if defined(__linux__)
#include <sched.h>
#endif

namespace plat {

#if defined(__linux__)

int CurrentCpu() {
  return sched_getcpu();
}

bool CoreHold::Hold(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  if (cpu == cpu_) return true;
  // The cores allowed now: whoever runs the machine may have narrowed them
  // since the thread started, and a core outside them is not ours to take.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (cpu_ < 0) {
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  } else {
    std::memcpy(&allowed, allowed_.data(), sizeof allowed);
  }
  if (!CPU_ISSET(cpu, &allowed)) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  if (cpu_ < 0) {
    allowed_.resize(sizeof allowed);
    std::memcpy(allowed_.data(), &allowed, sizeof allowed);
  }
  cpu_ = cpu;
  return true;
}

void CoreHold::Release() {
  if (cpu_ < 0) return;
  cpu_set_t allowed;
  std::memcpy(&allowed, allowed_.data(), sizeof allowed);
  // Giving back the set fails only when it was narrowed meanwhile to cores
  // it does not hold; the thread must not stay held to one core, so it then
  // gets every core, of which the system keeps those it may use.
  if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) {
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &all);
    sched_setaffinity(0, sizeof all, &all);
  }
  cpu_ = -1;
}

#else

int CurrentCpu() {
  return -1;
}

bool CoreHold::Hold(int) {
  return false;
}

void CoreHold::Release() {}

#endif

}  // namespace plat
