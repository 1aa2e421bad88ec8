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

cpu_set_t Allowed() {
  cpu_set_t s;
  CPU_ZERO(&s);
  EXPECT_EQ(sched_getaffinity(0, sizeof s, &s), 0);
  return s;
}

std::vector<int> Cores(const cpu_set_t& set) {
  std::vector<int> out;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) out.push_back(i);
  return out;
}

TEST(CoreHold, HoldsToACoreMovesTheHoldAndGivesTheCoresBack) {
  OnOwnThread([] {
    const cpu_set_t before = Allowed();
    plat::CoreHold hold;
    EXPECT_EQ(hold.Held(), -1);
    hold.Release();  // not held: nothing
    cpu_set_t now = Allowed();
    EXPECT_TRUE(CPU_EQUAL(&before, &now));
    // Every core in turn: each Hold moves the hold, and the thread is there.
    for (int cpu : Cores(before)) {
      ASSERT_TRUE(hold.Hold(cpu)) << cpu;
      EXPECT_EQ(hold.Held(), cpu);
      EXPECT_EQ(plat::CurrentCpu(), cpu);
      now = Allowed();
      EXPECT_EQ(Cores(now), std::vector<int>{cpu});
    }
    hold.Release();
    EXPECT_EQ(hold.Held(), -1);
    now = Allowed();
    EXPECT_TRUE(CPU_EQUAL(&before, &now)) << "the thread was left held";
  });
}

TEST(CoreHold, ACoreTheThreadMayNotUseIsRefused) {
  OnOwnThread([] {
    const std::vector<int> cores = Cores(Allowed());
    ASSERT_FALSE(cores.empty());
    plat::CoreHold hold;
    EXPECT_FALSE(hold.Hold(-1));
    EXPECT_FALSE(hold.Hold(CPU_SETSIZE));
    // Narrowed to one core, as whoever runs the machine may do: a hold on
    // any other is refused, and letting go keeps the narrowing.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cores.back(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (int cpu : cores) {
      if (cpu == cores.back()) continue;
      EXPECT_FALSE(hold.Hold(cpu)) << cpu;
      EXPECT_EQ(hold.Held(), -1);
    }
    EXPECT_TRUE(hold.Hold(cores.back()));
    hold.Release();
    const cpu_set_t after = Allowed();
    EXPECT_TRUE(CPU_EQUAL(&one, &after));
  });
}

}  // namespace
