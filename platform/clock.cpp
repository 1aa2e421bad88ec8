#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace plat {

namespace {

constexpr int64_t kMsPerDay = 86400000;

namespace chr = std::chrono;

constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// <chrono> counts years only to 32767; the Gregorian calendar repeats every 400
// years (146097 days), so a date is moved into the cycle that begins in 2000
// and the cycles are counted apart.
constexpr int64_t kDaysPerCycle = 146097;
constexpr int64_t kCycleStart = chr::sys_days(chr::year(2000) / 1 / 1).time_since_epoch().count();

// Days from 1970-01-01 to a civil date. A day past the month's end runs on
// into the next month.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  const int64_t cycles = FloorDiv(y - 2000, 400);
  const chr::year_month ym =
      chr::year(static_cast<int>(y - cycles * 400)) / chr::month(1) + chr::months(m - 1);
  const chr::sys_days day = chr::sys_days(ym / chr::day(1)) + chr::days(d - 1);
  return day.time_since_epoch().count() + cycles * kDaysPerCycle;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  const int64_t cycles = FloorDiv(z - kCycleStart, kDaysPerCycle);
  const chr::year_month_day ymd{chr::sys_days(chr::days(z - cycles * kDaysPerCycle))};
  y = static_cast<int>(static_cast<int>(ymd.year()) + cycles * 400);
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

// Whole days and milliseconds of the day. Negative values keep the time of day
// as the absolute fraction, as date-time arithmetic has always done.
void Split(double dt, int64_t& days, int64_t& ms) {
  if (!std::isfinite(dt)) {
    days = 0;
    ms = 0;
    return;
  }
  if (dt >= 0) {
    const int64_t total = std::llround(dt * kMsPerDay);
    days = total / kMsPerDay;
    ms = total % kMsPerDay;
  } else {
    const double whole = std::trunc(dt);
    days = static_cast<int64_t>(whole);
    ms = std::llround((whole - dt) * kMsPerDay);
    if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  }
}

class SystemClock : public Clock {
 public:
  int64_t TickMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  double Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm lt;
    localtime_r(&ts.tv_sec, &lt);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  }
};

Clock& SystemInstance() {
  static SystemClock c;
  return c;
}

// nullptr means the system clock.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

void Clock::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : SystemInstance();
}

void SetClock(Clock* c) {
  g_clock.store(c, std::memory_order_release);
}

void FakeClock::SleepMs(int ms) {
  if (ms > 0) Advance(ms);
}

void FakeClock::Advance(int64_t ms) {
  tick_.fetch_add(ms);
  // The date-time moves with the tick so both views of time agree.
  double cur = now_.load();
  while (!now_.compare_exchange_weak(cur, cur + static_cast<double>(ms) / kMsPerDay)) {
  }
}

double EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
}

double EncodeTime(int hour, int min, int sec, int msec) {
  return (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / kMsPerDay;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
  int64_t days, ms;
  Split(dt, days, ms);
  CivilFromDays(days + kEpochOffset, year, month, day);
}

void DecodeTime(double dt, int& hour, int& min, int& sec, int& msec) {
  int64_t days, ms;
  Split(dt, days, ms);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

std::string DateToYmd(double dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

double UnixToDateTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
         EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec);
}

int64_t DateTimeToUnix(double dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  tm lt{};
  lt.tm_year = y - 1900;
  lt.tm_mon = mo - 1;
  lt.tm_mday = d;
  lt.tm_hour = h;
  lt.tm_min = mi;
  lt.tm_sec = s;
  lt.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&lt));
}

}  // namespace plat
