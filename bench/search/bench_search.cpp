// The object search over 1 000 000 objects, keystroke by keystroke, beside a
// bare memmem scan of the same folded texts for the same query (what any
// search of every name and address must at least pay).
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/object_search.h"
#include "platform/text1251.h"

namespace {

constexpr int kObjects = 1000000;

std::vector<std::string> Cp(std::initializer_list<const char*> utf8) {
  std::vector<std::string> v;
  for (const char* s : utf8) v.push_back(plat::Utf8ToCp1251(s));
  return v;
}

// Names and addresses as an office's table has them: a kind and a name or a
// number, a district and a street with a house.
objsearch::TObjectCatalog MakeCatalog() {
  const auto kinds = Cp({"Магазин", "Аптека", "Кафе", "Офис", "Склад", "Салон", "Квартира", "Гараж",
                         "Школа", "Детский сад", "Банк", "Автосервис", "ООО", "ИП"});
  const auto names = Cp({"Ромашка", "Берёзка", "Восход", "Радуга", "Север",    "Уют",    "Огонёк",
                         "Волна",   "Заря",    "Сокол",  "Звезда", "Меридиан", "Вектор", "Гранит",
                         "Ёлочка",  "Парус",   "Дружба", "Лидер",  "Престиж",  "Фортуна"});
  const auto districts = Cp({"Вахитовский", "Советский", "Приволжский", "Ново-Савиновский",
                             "Московский", "Кировский", "Авиастроительный"});
  const auto streets =
      Cp({"ул. Баумана", "ул. Пушкина", "ул. Ленина", "пр. Победы", "ул. Декабристов",
          "ул. Чистопольская", "ул. Гвардейская", "ул. Карла Маркса", "пр. Ямашева", "ул. Тукая",
          "ул. Садовая", "пер. Солнечный", "ул. Ершова", "ул. Сибгата Хакима"});
  std::mt19937_64 rng(20261213);
  auto pick = [&rng](const std::vector<std::string>& v) -> const std::string& {
    return v[rng() % v.size()];
  };
  // Numbers in no particular order of the rows, as a table grown over years.
  std::vector<int32_t> numbers(kObjects);
  std::iota(numbers.begin(), numbers.end(), 1);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  objsearch::TObjectCatalog c;
  for (int i = 0; i < kObjects; ++i) {
    std::string name = pick(kinds) + " ";
    if (rng() % 3 == 0)
      name += plat::Utf8ToCp1251("№") + std::to_string(rng() % 400 + 1);
    else
      name += plat::Utf8ToCp1251("«") + pick(names) + plat::Utf8ToCp1251("»");
    const std::string address = pick(districts) + " - " + pick(streets) +
                                plat::Utf8ToCp1251(", д. ") + std::to_string(rng() % 180 + 1);
    const bool placed = rng() % 20 != 0;
    c.Add(numbers[static_cast<size_t>(i)], i + 1, name, address, placed ? 49.1f : 0.0f,
          placed ? 55.8f : 0.0f);
  }
  c.Finish();
  return c;
}

const objsearch::TObjectCatalog& Catalog() {
  static const objsearch::TObjectCatalog c = MakeCatalog();
  return c;
}

// What the operator types, each keystroke a query of its own: a number, a
// name, an address, and texts nobody has.
const std::vector<std::string>& Keystrokes() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> out;
    // Besides: a text whose every pair and triple is common while the whole
    // is nowhere ("ская ул"), and the commonest (", д").
    for (const char* q : {"512345", "ёлочка", "баумана, 17", "сибгата хакима, 5", "уют", "щзщзщ",
                          "кварт", "ова", "ская ул", ", д"}) {
      const std::string w = plat::Utf8ToCp1251(q);
      for (size_t n = 1; n <= w.size(); ++n) out.push_back(w.substr(0, n));
    }
    return out;
  }();
  return k;
}

// One keystroke as the search line has it: the ranked hits and the texts of
// those it lists.
size_t Keystroke(const std::string& q) {
  size_t n = 0;
  for (const objsearch::THit& h : objsearch::Find(Catalog(), q))
    n += objsearch::Describe(nullptr, 7, Catalog(), h).Name.size();
  return n;
}

// The bare scan: every occurrence of the folded query in the names and the
// addresses, by glibc's memmem.
size_t BareScan(const std::string& q) {
  const std::string f = objsearch::InTextForm(q);
  if (f.empty()) return 0;
  size_t n = 0;
  for (const std::string* buf : {&Catalog().Names(), &Catalog().Addresses()}) {
    const char* p = buf->data();
    const char* end = p + buf->size();
    while (const void* hit = memmem(p, static_cast<size_t>(end - p), f.data(), f.size())) {
      ++n;
      p = static_cast<const char*>(hit) + 1;
    }
  }
  return n;
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median of the runs' real time, and beside it (the machine may be shared)
// the median of the time the thread was on a processor.
template <class F>
double MedianMs(F f, double* cpu_ms = nullptr, int runs = 7) {
  std::vector<double> t, c;
  for (int i = 0; i < runs; ++i) {
    const double c0 = ThreadCpuMs();
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f());
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    c.push_back(ThreadCpuMs() - c0);
  }
  std::sort(t.begin(), t.end());
  std::sort(c.begin(), c.end());
  if (cpu_ms != nullptr) *cpu_ms = c[c.size() / 2];
  return t[t.size() / 2];
}

void BM_KeystrokeNoMatch(benchmark::State& state) {
  const std::string q = plat::Utf8ToCp1251("щзщзщ");
  for (auto _ : state) benchmark::DoNotOptimize(Keystroke(q));
}
BENCHMARK(BM_KeystrokeNoMatch)->Unit(benchmark::kMillisecond);

void BM_BareScanNoMatch(benchmark::State& state) {
  const std::string q = plat::Utf8ToCp1251("щзщзщ");
  for (auto _ : state) benchmark::DoNotOptimize(BareScan(q));
}
BENCHMARK(BM_BareScanNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto built = std::chrono::steady_clock::now();
  const size_t size = Catalog().Size();
  const double build_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built).count();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The slowest keystroke of all, and the bare scan for that same query.
  double worst = 0, worst_bare = 0, total = 0;
  std::string worst_query;
  for (const std::string& q : Keystrokes()) {
    double cpu = 0;
    const double t = MedianMs([&] { return Keystroke(q); }, &cpu);
    if (std::getenv("BENCH_SEARCH_EACH") != nullptr)
      std::printf("  %-24s %7.2f ms (processor %6.2f ms)\n", plat::Cp1251ToUtf8(q).c_str(), t, cpu);
    total += t;
    if (t > worst) {
      worst = t;
      worst_query = q;
    }
  }
  worst_bare = MedianMs([&] { return BareScan(worst_query); });
  std::printf(
      "\n%zu objects (catalog made from the texts in %.0f ms; names %zu bytes, addresses %zu "
      "bytes)\n%zu keystrokes, mean %.2f ms; slowest \"%s\": %.2f ms; bare memmem scan of the "
      "same texts for it: %.2f ms; ratio %.3g (target <= 30 ms)\n",
      size, build_ms, Catalog().Names().size(), Catalog().Addresses().size(), Keystrokes().size(),
      total / static_cast<double>(Keystrokes().size()), plat::Cp1251ToUtf8(worst_query).c_str(),
      worst, worst_bare, worst / worst_bare);
  std::printf(
      "RESULT|object search per keystroke, 1 000 000 objects|%.2f ms|%.2f ms (bare memmem "
      "scan)|%.3g|<= 30 ms\n",
      worst, worst_bare, worst / worst_bare);
  return 0;
}
