#include "link/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/link/link_fixture.h"

namespace {

using link_test::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempFolder;

// Whatever order pieces come in, and however often, the file ends as if each
// had been written at once; gathering never merges pieces that do not follow
// one another, and pieces larger in sum than the gather buffer are split.
TEST(WriteBehind, FileEndsAsWrittenPieceByPiece) {
  struct Case {
    size_t size, piece;
    double shuffle, dup;
  } cases[] = {{700000, 960, 0, 0},        // in order, past several gathers
               {700000, 960, 0.05, 0.05},  // mostly in order, a few late and twice
               {50000, 960, 1, 0.3},       // any order
               {3000, 1019, 0, 0}};
  TempFolder dir;
  for (uint32_t seed = 1; seed <= 3; ++seed)
    for (const Case& c : cases) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(c.size));
      const std::vector<uint8_t> want = RandomBytes(c.size, seed);
      std::vector<size_t> order;
      for (size_t p = 0; p < c.size; p += c.piece) order.push_back(p);
      std::mt19937 rng(seed);
      std::uniform_real_distribution<double> u(0, 1);
      for (size_t i = 0; i + 1 < order.size(); ++i)
        if (u(rng) < c.shuffle) std::swap(order[i], order[i + 1 + rng() % (order.size() - i - 1)]);
      std::vector<size_t> sent;
      for (size_t p : order) {
        sent.push_back(p);
        if (u(rng) < c.dup) sent.push_back(p);
      }
      const std::string path = dir.File("f.bin");
      plat::File f;
      ASSERT_TRUE(f.Open(path, plat::File::kCreate));
      ASSERT_TRUE(f.Truncate(static_cast<int64_t>(c.size)));
      TWriteBehind w(f);
      w.Opened();
      for (size_t p : sent) {
        const size_t n = std::min(c.piece, c.size - p);
        ASSERT_TRUE(w.Put(static_cast<int64_t>(p), want.data() + p, n));
      }
      ASSERT_TRUE(w.Flush());
      f.Close();
      EXPECT_EQ(ReadFile(path), std::string(want.begin(), want.end()));
    }
}

TEST(WriteBehind, AFailedWriteIsReportedNotLost) {
  TempFolder dir;
  const std::string path = dir.File("ro.bin");
  {
    plat::File make;
    ASSERT_TRUE(make.Open(path, plat::File::kCreate));
  }
  plat::File f;
  ASSERT_TRUE(f.Open(path, plat::File::kRead));  // every write fails
  TWriteBehind w(f);
  w.Opened();
  const std::vector<uint8_t> piece(960, 7);
  // Gathered in memory first; the failure shows when the gathered bytes go out.
  ASSERT_TRUE(w.Put(0, piece.data(), piece.size()));
  EXPECT_FALSE(w.Put(5000, piece.data(), piece.size()));
  EXPECT_FALSE(w.Flush());
}

}  // namespace
