// The technicians replay over a day of 100 000 history records, whole and up
// to a minute of the day (the time line), beside the bare index walk over the
// same history (the least any replay must pay).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "history/history.h"
#include "history/history_writer.h"
#include "platform/text1251.h"
#include "tehwork/tehwork.h"

namespace {

THistoryData MakeDay(int records) {
  THistoryWriter w(3, 2026, 12, 11);
  std::mt19937 rng(7);
  std::vector<int32_t> techs, objects, kinds;
  for (int i = 0; i < 8; ++i) techs.push_back(w.AddString("Technician " + std::to_string(i)));
  for (int i = 0; i < 500; ++i) objects.push_back(w.AddString("Object " + std::to_string(i)));
  for (const char* k : {"Монтаж", "Заявка", "Обед", "Офис", "Проверка тревожных кнопок"})
    kinds.push_back(w.AddString(plat::Utf8ToCp1251(k)));
  // Each technician goes from object to object, now and then with a second
  // one open; most of the day's records are alarm-panel events of other kinds.
  std::vector<std::vector<std::pair<int, int32_t>>> open(techs.size());  // object, kind
  const uint16_t ends[] = {kHistWorkEnded2, kHistWorkEnded1, kHistWorkEnded3,
                           kHistInstructionEnded1};
  for (int i = 0; i < records; ++i) {
    const int minute = i * 1440 / records;
    if (rng() % 10 < 6) {
      w.AddRecord(0x0100 + rng() % 16, minute / 60, minute % 60, 0, std::string(20, '\x01'));
      continue;
    }
    const size_t t = rng() % techs.size();
    auto& o = open[t];
    if (!o.empty() && (o.size() > 1 || rng() % 3 != 0)) {
      const auto [obj, kind] = o.back();
      o.pop_back();
      w.AddEvent(ends[rng() % 4], minute / 60, minute % 60, 0, obj, objects[obj], techs[t], kind);
    } else {
      const int obj = static_cast<int>(rng() % objects.size());
      const int32_t kind = kinds[rng() % kinds.size()];
      o.emplace_back(obj, kind);
      w.AddEvent(rng() % 8 ? kHistWorkStarted : kHistInstructionStarted, minute / 60, minute % 60,
                 0, obj, objects[obj], techs[t], kind);
    }
  }
  return w.Data();
}

const THistoryData& Day() {
  static const THistoryData d = MakeDay(100000);
  return d;
}

void BM_IndexWalk(benchmark::State& state) {
  for (auto _ : state) {
    THistoryWalk walk(Day());
    THistoryRecord r;
    size_t n = 0;
    while (walk.Next(r)) n += r.Type;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_IndexWalk)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
  TTehWorkReplay replay;
  auto address = [](int32_t n, std::string& a) {
    a = "addr " + std::to_string(n);
    return true;
  };
  for (auto _ : state) {
    replay.Rebuild(Day(), address);
    benchmark::DoNotOptimize(replay.TehWork().data());
  }
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

// The technicians at one minute of the day, as the time line asks for them
// while its handle moves.
void BM_ReplayAtMinute(benchmark::State& state) {
  TTehWorkReplay replay;
  for (auto _ : state) {
    replay.Rebuild(Day(), static_cast<int32_t>(state.range(0)), nullptr);
    benchmark::DoNotOptimize(replay.TehWork().data());
  }
}
BENCHMARK(BM_ReplayAtMinute)->Arg(600)->Arg(1439)->Unit(benchmark::kMillisecond);

template <class F>
double MedianMs(F f) {
  std::vector<double> t;
  for (int i = 0; i < 15; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double walk = MedianMs([] {
    THistoryWalk w(Day());
    THistoryRecord r;
    size_t n = 0;
    while (w.Next(r)) n += r.Type;
    benchmark::DoNotOptimize(n);
  });
  const double replay = MedianMs([] {
    TTehWorkReplay rp;
    rp.Rebuild(Day(), [](int32_t n, std::string& a) {
      a = "addr " + std::to_string(n);
      return true;
    });
    benchmark::DoNotOptimize(rp.TehWork().data());
  });
  // The handle swept over the day, a minute an hour: the slowest of them
  // (late in the day every event counts).
  double at_minute = 0;
  for (int32_t minute = 59; minute < 1440; minute += 60) {
    const double ms = MedianMs([minute] {
      TTehWorkReplay rp;
      rp.Rebuild(Day(), minute, [](int32_t n, std::string& a) {
        a = "addr " + std::to_string(n);
        return true;
      });
      benchmark::DoNotOptimize(rp.TehWork().data());
    });
    at_minute = std::max(at_minute, ms);
  }
  std::printf(
      "\nreplay of 100000 records: %.2f ms; bare index walk: %.2f ms; ratio %.2f "
      "(target <= 3.0 and <= 10 ms)\n",
      replay, walk, replay / walk);
  std::printf(
      "RESULT|technicians replay, 100000 records|%.2f ms|%.2f ms (bare index walk)|%.2f|"
      "ratio <= 3.0, <= 10 ms\n",
      replay, walk, replay / walk);
  std::printf(
      "RESULT|time line rebuild at a minute, 100000 records|%.2f ms|%.2f ms (bare index walk)|"
      "%.2f|<= 5 ms\n",
      at_minute, walk, at_minute / walk);
  return 0;
}
