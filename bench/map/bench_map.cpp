// Map control: full repaints with and without the decoded tile cache (one
// 1504 x 883 screen of JPEG tiles, and a 64-screen layout), and the idle tick
// against the 64 000-slot scan it replaces.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "map/drawmap.h"
#include "platform/clock.h"

namespace {

// Builds one QApplication lazily and reuses it for every map made here. The offscreen platform
// must be chosen before QApplication is constructed. argc and argv are static because QApplication
// requires them to stay valid for its whole lifetime.
QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_map";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// One fake clock is shared by every map. MakeMap installs it with plat::SetClock, and main removes
// it again before exiting.
plat::FakeClock g_clock(1000000, 46000.5);

// A tile with enough detail that decoding it costs what a map tile costs.
Bytes MapLikeJpeg(int seed) {
  QImage img(256, 256, QImage::Format_RGB32);
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      // Draws 16-pixel squares in three shades, with 0..23 of noise added. At x=0, y=0, seed=0 the
      // shade term is 0, so v is 0..23; v never exceeds 103, so the largest channel is
      // 180+103/2=231 and stays below 255.
      int v = ((x / 16 + y / 16 + seed) % 3) * 40 + static_cast<int>(rng() % 24);
      img.setPixel(x, y, qRgb(200 + v / 4, 190 + v / 3, 180 + v / 2));
    }
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 75);
  return Bytes(out.begin(), out.end());
}

Bytes Reply(int x, int y, int z, const Bytes& pic) {
  // The 26-byte head starts zeroed. Each of the five values is written little-endian at offsets 0,
  // 4, ..., 16, so x=0x01020304 becomes 04 03 02 01, and bytes 20..25 stay zero. The JPEG follows
  // the head.
  Bytes b(26, 0);
  const int32_t head[5] = {x, y, z, 1, 0};
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k)
      b[static_cast<size_t>(i * 4 + k)] = static_cast<uint8_t>(head[i] >> (8 * k));
  b.insert(b.end(), pic.begin(), pic.end());
  return b;
}

std::string Dir() {
  // The directory is created once per process, and the pid keeps concurrent runs apart. main
  // deletes the whole tree at the end.
  static std::string d = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("svcdesk_bench_map_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return d;
}

// A control with every visible tile of every active screen delivered.
std::unique_ptr<TDrawMap> MakeMap(bool sixty_four) {
  App();
  plat::SetClock(&g_clock);
  auto m = std::make_unique<TDrawMap>();
  // Stops the control's timer so the benchmarks drive it only through their own Tick calls.
  m->Timer()->stop();
  m->resize(1504, 883);
  m->SetTileCacheDir(Dir() + "/cache");
  m->UseTileMap(1);
  for (int s = 1; s <= TDrawMap::kScreens; ++s) {
    TDrawMap::TScreenPlace place;
    // Each screen a little further east, so the 64 screens show different tiles.
    place.CenterLon = 37.6 + (sixty_four ? (s - 1) * 0.03 : 0);
    place.CenterLat = 55.75;
    place.Zoom = 15;
    place.MapIndex = 1;
    m->PlaceScreen(s, place);
  }
  m->Initialize();
  std::string layout;
  // Builds 64 two-digit screen numbers. With sixty_four set, i=12 gives "12", so the layout is
  // "0102...64"; otherwise every cell is "01", giving 64 copies of screen 1.
  for (int i = 1; i <= 64; ++i) {
    int n = sixty_four ? i : 1;
    layout += static_cast<char>('0' + n / 10);
    layout += static_cast<char>('0' + n % 10);
  }
  m->SetLayout(layout);
  int seed = 0;
  for (int s = 1; s <= TDrawMap::kScreens; ++s) {
    // Only active screens are filled. Each visible tile gets its own seed, so no two delivered
    // JPEGs are identical.
    if (!m->Screen(s).Active) continue;
    for (const TVisibleTile& t : m->Screen(s).VisibleTiles)
      m->PutTile(Reply(t.X, t.Y, 15, MapLikeJpeg(seed++)));
  }
  // One tick and a full paint happen before returning, so measurement starts from a map that has
  // already been painted once.
  m->Tick();
  m->RepaintAll();
  m->Present();
  return m;
}

void Repaint(benchmark::State& state, bool sixty_four, bool cached) {
  auto m = MakeMap(sixty_four);
  size_t tiles = 0;
  for (int s = 1; s <= TDrawMap::kScreens; ++s)
    if (m->Screen(s).Active) tiles += m->Screen(s).VisibleTiles.size();
  for (auto _ : state) {
    // Without the decoded cache, each iteration clears it first, so every tile's JPEG is decoded
    // again during RepaintAll.
    if (!cached) m->ClearPictureCache();
    m->RepaintAll();
    m->Present();
  }
  // Reports the number of tiles painted per iteration, counted over the active screens only.
  state.counters["tiles"] = static_cast<double>(tiles);
}

void BM_RepaintOneScreenCached(benchmark::State& s) {
  Repaint(s, false, true);
}
void BM_RepaintOneScreenDecoding(benchmark::State& s) {
  Repaint(s, false, false);
}
void BM_Repaint64ScreensCached(benchmark::State& s) {
  Repaint(s, true, true);
}
void BM_Repaint64ScreensDecoding(benchmark::State& s) {
  Repaint(s, true, false);
}

// The idle tick: nothing awaited, nothing pending, no second elapsed.
void BM_IdleTick(benchmark::State& state) {
  auto m = MakeMap(false);
  // One tick outside the loop settles whatever the setup left, so the timed ticks are the idle
  // ones.
  m->Tick();
  for (auto _ : state) m->Tick();
}

// What every tick did before: look at all 64 x 1000 slots of map 1 for
// awaited tiles.
void BM_SlotScan(benchmark::State& state) {
  auto m = MakeMap(false);
  const TTileTable& table = m->MapFrame(1).Tiles;
  for (auto _ : state) {
    int awaited = 0;
    for (int src = 0; src < TTileTable::kSources; ++src) {
      const TTileSource& t = table[src];
      for (int i = 0; i < TTileSource::kSlots; ++i) {
        const stru_OSM& slot = t[i];
        // A slot counts as awaited if it is used, holds no data, and has not been requested.
        // DoNotOptimize on the total keeps the compiler from dropping the scan.
        if (slot.Used && slot.Data.empty() && !slot.Requested) ++awaited;
      }
    }
    benchmark::DoNotOptimize(awaited);
  }
}

BENCHMARK(BM_RepaintOneScreenCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintOneScreenDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint64ScreensCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repaint64ScreensDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotScan)->Unit(benchmark::kMicrosecond);

// Keeper stores each benchmark's CPU time in ns, keyed by name, then prints as the console
// reporter would. Only iteration runs are kept, not aggregate rows, and a repeated name overwrites
// the earlier value.
class Keeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) {
        // CPU time in ns per iteration, whatever unit the run reports in.
        double mult = r.time_unit == benchmark::kMillisecond   ? 1e6
                      : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                               : 1;
        // For example, 2.5 ms becomes 2.5e6 ns.
        ns[r.benchmark_name()] = r.GetAdjustedCPUTime() * mult;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keeper k;
  benchmark::RunSpecifiedBenchmarks(&k);
  // The same figures also as one line (name, baseline, target) for scripts/bench's table.
  auto line = [&](const char* what, const char* a, const char* b, double unit, const char* u,
                  const char* name, const char* base, const char* target) {
    // operator[] yields 0 for a benchmark that was filtered out, and the check below then skips
    // that line.
    double x = k.ns[a], y = k.ns[b];
    if (x > 0 && y > 0) {
      // With a cached figure of 2e6 ns, a decoding figure of 4e7 ns and a unit of 1e6, this prints
      // "2.000 ms against 40.000 ms; ratio 0.0500".
      std::printf("%s: %.3f %s against %.3f %s; ratio %.4f\n", what, x / unit, u, y / unit, u,
                  x / y);
      std::printf("RESULT|%s|%.3f %s|%.3f %s (%s)|%.4f|%s\n", name, x / unit, u, y / unit, u, base,
                  x / y, target);
    }
  };
  line("full repaint, one screen (decoded cache vs decoding every tile; target <= 5 ms)",
       "BM_RepaintOneScreenCached", "BM_RepaintOneScreenDecoding", 1e6, "ms",
       "map repaint, one screen", "decoding every tile", "<= 5 ms");
  line("full repaint, 64 screens (decoded cache vs decoding every tile; target <= 16 ms)",
       "BM_Repaint64ScreensCached", "BM_Repaint64ScreensDecoding", 1e6, "ms",
       "map repaint, 64 screens", "decoding every tile", "<= 16 ms");
  // The idle-tick pair is printed in microseconds (unit 1e3), matching how those two benchmarks
  // report.
  line("idle tick vs 64 000-slot scan (target ratio <= 0.01)", "BM_IdleTick", "BM_SlotScan", 1e3,
       "us", "map idle tick", "64 000-slot scan", "ratio <= 0.01");
  benchmark::Shutdown();
  // The fake clock is uninstalled only after benchmark shutdown. The error_code overload of
  // remove_all means a failed cleanup does not throw.
  plat::SetClock(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(Dir(), ec);
  return 0;
}
