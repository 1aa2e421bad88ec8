#include "platform/cpu.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace plat {

#if defined(__linux__)

int CurrentCpu() {
  return sched_getcpu();
}

bool MoveToCpu(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  // The cores allowed now (whoever runs the machine may have narrowed them
  // since the thread started) are taken again and given back at once: the
  // first call moves the thread, the second lets the system move it on.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(cpu, &allowed))
    return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  // Giving back the set cannot fail unless it was narrowed in between; the
  // thread must not stay held to one core, so it then gets every core, of
  // which the system keeps those it may use.
  if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) {
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &all);
    sched_setaffinity(0, sizeof all, &all);
  }
  return true;
}

#else

int CurrentCpu() {
  return -1;
}

bool MoveToCpu(int) {
  return false;
}

#endif

}  // namespace plat
