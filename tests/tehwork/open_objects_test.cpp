// A technician's open objects: random pushes, finds and erases, checked step
// by step against a plain vector, past the four kept inline and back.
#include "tehwork/open_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

void ExpectSame(const TOpenObjects& got, const std::vector<int32_t>& want) {
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.empty(), want.empty());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "at " << i;
}

TEST(OpenObjects, AgreesWithVectorUnderRandomUse) {
  for (uint32_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TOpenObjects got;
    std::vector<int32_t> want;
    // Few distinct numbers, so finds hit and numbers come back after an erase;
    // 0 is among them, as are the extremes.
    const int32_t numbers[] = {0, 5, 15, -5, 7, 2147483647, -2147483647 - 1, 51, 9};
    for (int step = 0; step < 300; ++step) {
      const int32_t n = numbers[rng() % std::size(numbers)];
      const size_t expected =
          static_cast<size_t>(std::find(want.begin(), want.end(), n) - want.begin());
      ASSERT_EQ(got.Find(n), expected) << "find " << n << " at step " << step;
      switch (rng() % 6) {
        case 0:
        case 1:
        case 2:
          // The replay never holds a number twice.
          if (expected == want.size()) {
            got.Push(n);
            want.push_back(n);
          }
          break;
        case 3:
        case 4:
          if (expected != want.size()) {
            got.Erase(expected);
            want.erase(want.begin() + static_cast<ptrdiff_t>(expected));
          }
          break;
        default:
          if (rng() % 8 == 0) {
            got.Reset(n);
            want.assign(1, n);
          }
          break;
      }
      ExpectSame(got, want);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
