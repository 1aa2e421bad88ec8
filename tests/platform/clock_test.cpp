#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace {

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  plat::FakeClock fake(5000, 46000.0);
  plat::SetClock(&fake);
  EXPECT_EQ(plat::TickMs(), 5000);
  plat::clock().SleepMs(250);  // advances instead of sleeping
  EXPECT_EQ(plat::TickMs(), 5250);
  fake.Advance(43200000 - 250);  // half a day in all
  EXPECT_DOUBLE_EQ(plat::Now(), 46000.5);
  EXPECT_DOUBLE_EQ(plat::Date(), 46000.0);
  fake.SetNow(1.75);
  EXPECT_DOUBLE_EQ(plat::Now(), 1.75);
  plat::SetClock(nullptr);
  EXPECT_NE(&plat::clock(), &fake);
}

TEST(Clock, SystemClockIsMonotonicAndLocal) {
  plat::SetClock(nullptr);
  const int64_t a = plat::TickMs();
  plat::clock().SleepMs(2);
  EXPECT_GE(plat::TickMs() - a, 2);
  // Now() agrees with the C library's local time to within a minute.
  const double expected = plat::UnixToDateTime(time(nullptr));
  EXPECT_NEAR(plat::Now(), expected, 60.0 / 86400);
}

TEST(Clock, CalendarArithmetic) {
  struct C {
    int y, m, d;
    double days;
  };
  const C cases[] = {
      {1899, 12, 30, 0},    {1899, 12, 31, 1},   {1900, 1, 1, 2},    {1900, 3, 1, 61},
      {2000, 2, 29, 36585}, {2026, 1, 1, 46023}, {1899, 12, 29, -1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(plat::EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    plat::DecodeDate(c.days, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  const double dt = plat::EncodeDate(2026, 12, 11) + plat::EncodeTime(14, 5, 9, 250);
  int h, mi, s, ms;
  plat::DecodeTime(dt, h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 140509250);
  EXPECT_EQ(plat::DateToYmd(dt), "20261211");
  EXPECT_DOUBLE_EQ(plat::EncodeTime(0, 0, 5), 5.0 / 86400);
  // A time a hair before midnight rounds into the next day as a whole.
  plat::DecodeTime(46023.0 - 1e-10, h, mi, s, ms);
  EXPECT_EQ(h + mi + s + ms, 0);
  EXPECT_EQ(plat::DateToYmd(46023.0 - 1e-10), "20260101");
}

TEST(Clock, UnixRoundTrip) {
  for (int64_t t : {int64_t{0}, int64_t{1700000000}, int64_t{1781181909}}) {
    EXPECT_EQ(plat::DateTimeToUnix(plat::UnixToDateTime(t)), t);
  }
}

}  // namespace

namespace {

// The calendar written out by hand, as the program has always counted it:
// <chrono> must give the same days and the same dates.
int64_t PlainDaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t PlainCivilFromDays(int64_t z) {  // yyyymmdd, the year signed
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return y * 10000 + (y < 0 ? -1 : 1) * (m * 100 + d);
}

TEST(Clock, CalendarAgreesWithAPlainCount) {
  const int64_t kEpoch = PlainDaysFromCivil(1899, 12, 30);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto check_day = [&](int64_t days) {
    int y, m, d;
    plat::DecodeDate(static_cast<double>(days), y, m, d);
    const int64_t got = int64_t{y} * 10000 + (y < 0 ? -1 : 1) * (m * 100 + d);
    ASSERT_EQ(got, PlainCivilFromDays(days + kEpoch)) << days;
  };
  // Every day of four centuries around the date-times the data holds, and the
  // leap-year rules at their edges.
  for (int64_t days = -73000; days < 146097 - 73000; ++days) check_day(days);
  for (int round = 0; round < 200000; ++round) {
    // Years far beyond what <chrono> counts, and days past a month's end.
    const int y = static_cast<int>(rng() % 2000001) - 1000000;
    const int m = static_cast<int>(rng() % 12) + 1;
    const int d = static_cast<int>(rng() % 31) + 1;
    ASSERT_EQ(plat::EncodeDate(y, m, d), static_cast<double>(PlainDaysFromCivil(y, m, d) - kEpoch))
        << y << "-" << m << "-" << d;
    check_day(static_cast<int64_t>(rng() % 2000000001) - 1000000000);
  }
}

}  // namespace
