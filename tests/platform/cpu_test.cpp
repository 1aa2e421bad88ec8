#include "platform/cpu.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// Each case runs on a thread of its own: it changes where its thread may run.
template <class F>
void OnOwnThread(F f) {
  std::thread(f).join();
}

std::vector<int> Cores(const cpu_set_t& set) {
  std::vector<int> out;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) out.push_back(i);
  return out;
}

TEST(Cpu, MoveTakesTheThreadThereAndLeavesItFreeToGo) {
  OnOwnThread([] {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    for (int cpu : Cores(before)) {
      // The system may move the thread on at any moment after the move, so
      // it must be seen there right after one of a few moves, not every one.
      bool seen = false;
      for (int i = 0; i < 5 && !seen; ++i) {
        ASSERT_TRUE(plat::MoveToCpu(cpu)) << cpu;
        seen = plat::CurrentCpu() == cpu;
      }
      EXPECT_TRUE(seen) << "never on core " << cpu;
      cpu_set_t after;
      ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
      EXPECT_TRUE(CPU_EQUAL(&before, &after)) << "the thread was left held to core " << cpu;
    }
  });
}

TEST(Cpu, ACoreTheThreadMayNotUseIsRefused) {
  OnOwnThread([] {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const std::vector<int> cores = Cores(allowed);
    ASSERT_FALSE(cores.empty());
    EXPECT_FALSE(plat::MoveToCpu(-1));
    EXPECT_FALSE(plat::MoveToCpu(CPU_SETSIZE));
    // Narrowed to one core, as whoever runs the machine may do: a move to
    // any other is refused and the narrowing stays.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cores.back(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (int cpu : cores) {
      if (cpu == cores.back()) continue;
      EXPECT_FALSE(plat::MoveToCpu(cpu)) << cpu;
    }
    EXPECT_TRUE(plat::MoveToCpu(cores.back()));
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&one, &after));
    EXPECT_EQ(plat::CurrentCpu(), cores.back());
  });
}

}  // namespace
