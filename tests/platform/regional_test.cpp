/*
 * Tests the process-wide regional settings that drive date, time and float formatting and parsing.
 * SetRegional changes state that every formatting call reads, so the fixture saves
 * plat::regional() before each test and puts it back after. A default-constructed Regional gives
 * day-first dates with '.', times with ':' and ',' as the decimal point. RegionalFromLocale must
 * return exactly those forms whatever LC_ALL names.
 */
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"

namespace {

// Installs settings for one test and puts the previous ones back.
class RegionalTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = plat::regional(); }
  void TearDown() override { plat::SetRegional(saved_); }
  plat::Regional saved_;
};

// Date-time values add: EncodeDate supplies the day and EncodeTime the time of day, and their sum
// is one value.
const double kDt = plat::EncodeDate(2026, 3, 7) + plat::EncodeTime(9, 5, 4);

TEST_F(RegionalTest, RussianStyleFormats) {
  plat::SetRegional(plat::Regional{});  // dd.MM.yyyy hh:mm:ss ','
  EXPECT_EQ(plat::FormatShortDate(kDt), "07.03.2026");
  EXPECT_EQ(plat::FormatLongTime(kDt), "09:05:04");
  EXPECT_EQ(plat::FormatDateTime(kDt), "07.03.2026 09:05:04");
  // A value with no time part prints as the date alone.
  EXPECT_EQ(plat::FormatDateTime(plat::EncodeDate(2026, 3, 7)), "07.03.2026");
  // Floats print without trailing zeros and switch to 'E' notation for small values such as 1e-5
  // and for 1e15, while a 15-digit integer still prints in full.
  const std::pair<double, const char*> floats[] = {
      {3.25, "3,25"}, {-1234.5, "-1234,5"}, {0, "0"},       {100, "100"},
      {0.1, "0,1"},   {1e-5, "1E-5"},       {1e15, "1E15"}, {123456789012345.0, "123456789012345"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(plat::FormatFloat(v), text) << v;
}

TEST_F(RegionalTest, OtherFormatsAndSeparators) {
  plat::Regional r;
  // M, d and h print without padding and yy as two digits, while mm stays padded.
  r.ShortDateFormat = "M/d/yy";
  r.LongTimeFormat = "h:mm";
  r.DateSeparator = '-';
  r.TimeSeparator = '.';
  r.DecimalSeparator = '.';
  plat::SetRegional(r);
  // '/' and ':' in a format stand for the regional separators.
  EXPECT_EQ(plat::FormatShortDate(kDt), "3-7-26");
  EXPECT_EQ(plat::FormatLongTime(kDt), "9.05");
  EXPECT_EQ(plat::FormatFloat(2.5), "2.5");
}

// A time after the date is optional, and single-digit parts and two-digit years are accepted.
// Calendar ranges are checked: day 29 of month 2 passes only in a leap year, and hour 24 fails.
TEST_F(RegionalTest, ParseDateTime) {
  plat::SetRegional(plat::Regional{});
  struct C {
    const char* text;
    bool ok;
    double dt;
  };
  const C cases[] = {
      {"07.03.2026 09:05:04", true, kDt},
      {"07.03.2026", true, plat::EncodeDate(2026, 3, 7)},
      {"7.3.26 9:05", true, plat::EncodeDate(2026, 3, 7) + plat::EncodeTime(9, 5, 0)},
      {"29.02.2024", true, plat::EncodeDate(2024, 2, 29)},
      {"29.02.2026", false, 0},
      {"32.01.2026", false, 0},
      {"07.13.2026", false, 0},
      {"07.03.2026 24:00", false, 0},
      {"07.03", false, 0},
      {"07.03.2026 x", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a successful parse has to set it.
    double dt = -1;
    EXPECT_EQ(plat::TryParseDateTime(c.text, dt), c.ok) << c.text;
    if (c.ok) {
      // A tolerance is needed because the time of day is a fraction and may not be exact.
      EXPECT_NEAR(dt, c.dt, 1e-9) << c.text;
    }
  }
}

// Both ',' and '.' are taken as the decimal point and surrounding spaces are trimmed; the
// FormatFloat round trip gives back the same double.
TEST_F(RegionalTest, ParseFloatAcceptsBothPoints) {
  plat::SetRegional(plat::Regional{});
  double v = 0;
  EXPECT_TRUE(plat::TryParseFloat("3,25", v));
  EXPECT_DOUBLE_EQ(v, 3.25);
  EXPECT_TRUE(plat::TryParseFloat(" -3.5 ", v));
  EXPECT_DOUBLE_EQ(v, -3.5);
  EXPECT_TRUE(plat::TryParseFloat(plat::FormatFloat(0.1), v));
  EXPECT_DOUBLE_EQ(v, 0.1);
  // A second separator, letters, 'inf' and trailing characters all fail.
  for (const char* bad : {"", "1,2,3", "abc", "inf", "1.5x"}) {
    EXPECT_FALSE(plat::TryParseFloat(bad, v)) << bad;
  }
}

TEST_F(RegionalTest, RussianFormsWhateverTheLocale) {
  // The program's texts are Russian: a locale of another language (the C
  // locale writes dates month first with '/' and uses '.' for decimals) does
  // not mix its forms in, nor does a Russian one that is not installed.
  const char* old = getenv("LC_ALL");
  // A copy is kept, since the pointer getenv returned may not stay valid after setenv.
  const std::string saved = old ? old : "";
  for (const char* name : {"C", "C.UTF-8", "POSIX", "en_US.UTF-8", "ru_RU.NOT-INSTALLED"}) {
    SCOPED_TRACE(name);
    setenv("LC_ALL", name, 1);
    // Every locale named, including one that is not installed, must give the same fixed forms.
    const plat::Regional r = plat::RegionalFromLocale();
    EXPECT_EQ(r.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(r.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(r.DecimalSeparator, ',');
    EXPECT_EQ(r.DateSeparator, '.');
    EXPECT_EQ(r.TimeSeparator, ':');
    plat::SetRegional(r);
    EXPECT_EQ(plat::FormatDateTime(plat::EncodeDate(2026, 12, 13) + plat::EncodeTime(8, 36, 38)),
              "13.12.2026 08:36:38");
    EXPECT_EQ(plat::FormatFloat(2.5), "2,5");
  }
  // The variable is restored, or removed if it was unset, so later tests see the original
  // environment.
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
