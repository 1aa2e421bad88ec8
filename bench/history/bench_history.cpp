// The index walk over a day's history of 100 000 records, reading the fields
// and pool strings the technicians replay reads. Baseline: copying the same
// bytes (what taking a reader's snapshot costs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_writer.h"

namespace {

// Sets both the size of the generated day and the items each walk iteration reports, since one
// walk covers every record.
constexpr int kRecords = 100000;

// A day of a suite: mostly alarm-side events the workstation does not read,
// about a third technician events with pool references.
const THistoryWriter& Day() {
  // The static is built on the first call only, so both benchmarks read the same bytes and neither
  // timing loop pays for generating them.
  static const THistoryWriter w = [] {
    THistoryWriter w(3, 2021, 10, 18);
    // A fixed seed makes every run generate the same day, so results can be compared across runs.
    std::mt19937 rng(20211018);
    std::vector<int32_t> techs, objects, kinds;
    for (int i = 0; i < 60; ++i)
      techs.push_back(w.AddString("\xD2\xE5\xF5\xED\xE8\xEA " + std::to_string(i)));
    for (int i = 0; i < 3000; ++i)
      objects.push_back(
          w.AddString("\xCE\xE1\xFA\xE5\xEA\xF2 \xB9" + std::to_string(i) + " ul. Lenina"));
    for (const char* k : {"\xCC\xEE\xED\xF2\xE0\xE6", "\xC7\xE0\xFF\xE2\xEA\xE0",
                          "\xCE\xE1\xE5\xE4", "\xCE\xF4\xE8\xF1"})
      kinds.push_back(w.AddString(k));
    const uint16_t tech_types[] = {kHistWorkStarted,        kHistWorkEnded1,
                                   kHistWorkEnded2,         kHistWorkEnded3,
                                   kHistInstructionStarted, kHistInstructionEnded1};
    for (int i = 0; i < kRecords; ++i) {
      // Spreads the records evenly over the day; the 64-bit product avoids int overflow (99999 *
      // 86399 is about 8.6e9). Example: i = 50000 gives 43199 s, that is h 11, m 59, s 59.
      const int sec = static_cast<int>(int64_t{i} * 86399 / kRecords);
      const auto h = static_cast<uint8_t>(sec / 3600), m = static_cast<uint8_t>(sec / 60 % 60),
                 s = static_cast<uint8_t>(sec % 60);
      // About one record in three becomes a technician event with pool references; the rest are
      // filler.
      if (rng() % 3 == 0) {
        w.AddEvent(tech_types[rng() % 6], h, m, s, static_cast<int32_t>(rng() % 3000),
                   objects[rng() % objects.size()], techs[rng() % techs.size()],
                   kinds[rng() % kinds.size()]);
      } else {
        // Filler records get types 0x0100 to 0x0127 and a payload of 8 to 40 copies of one byte.
        w.AddRecord(static_cast<uint16_t>(0x0100 + rng() % 40), h, m, s,
                    std::string(8 + rng() % 33, static_cast<char>(rng())));
      }
    }
    return w;
  }();
  return w;
}

void BM_IndexWalk(benchmark::State& state) {
  const THistoryWriter& w = Day();
  for (auto _ : state) {
    // A fresh walk each iteration, so every iteration starts from the first record.
    THistoryWalk walk(w.Zag(), w.Zap(), 5);
    THistoryRecord r;
    size_t read = 0, names = 0;
    while (walk.Next(r)) {
      ++read;
      // Records whose type has no payload are counted but read no pool strings.
      if (HistoryPayloadSize(r.Type) == 0) continue;
      // For these two ended types the pool reference read is field 9; for every other payload type
      // it is field 13.
      const bool f57 = r.Type == kHistWorkEnded1 || r.Type == kHistWorkEnded3;
      names += HistoryPoolString(w.Memo(), r.I32(f57 ? 9 : 13)).size();
      names += HistoryPoolString(w.Memo(), r.I32(5)).size();
      // Keeps the compiler from dropping the read of field 1, whose value is otherwise unused.
      benchmark::DoNotOptimize(r.I32(1));
    }
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_CopyBytes(benchmark::State& state) {
  const THistoryWriter& w = Day();
  // The destination holds the three buffers back to back and is allocated once, outside the loop,
  // so only the copies are timed.
  const size_t n = w.Zag().size() + w.Zap().size() + w.Memo().size();
  std::vector<char> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), w.Zag().data(), w.Zag().size());
    std::memcpy(dst.data() + w.Zag().size(), w.Zap().data(), w.Zap().size());
    std::memcpy(dst.data() + w.Zag().size() + w.Zap().size(), w.Memo().data(), w.Memo().size());
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as observed, so the memcpy calls are not removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

BENCHMARK(BM_IndexWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so the ratio can be printed.
class Keeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  // Only per-iteration runs are stored, not aggregate rows, keyed by benchmark name.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration)
        ns[r.benchmark_name()] =
            r.GetAdjustedCPUTime() * 1e6;  // ms -> ns, CPU time: the machine is shared
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keeper k;
  benchmark::RunSpecifiedBenchmarks(&k);
  // operator[] yields 0 for a benchmark that did not run (for example, one left out by a filter),
  // and the checks below then print nothing.
  const double walk = k.ns["BM_IndexWalk"], copy = k.ns["BM_CopyBytes"];
  // Example: a 12 ms walk against a 3 ms copy prints ratio 4.0.
  if (walk > 0 && copy > 0)
    std::printf(
        "index walk of %d records: %.3f ms CPU; copying its bytes: %.3f ms CPU; ratio %.1f\n",
        kRecords, walk / 1e6, copy / 1e6, walk / copy);
  // One line a figure for scripts/bench's table.
  if (walk > 0 && copy > 0)
    std::printf(
        "RESULT|history index walk, %d records|%.3f ms|%.3f ms (copying its bytes)|%.1f|-\n",
        kRecords, walk / 1e6, copy / 1e6, walk / copy);
  benchmark::Shutdown();
  return 0;
}
