// The link's bulk receive rate against bare sockets doing the same exchange,
// and the CPU an idle, connected link costs.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fifo.h"
#include "foundation/json.h"
#include "link/datagram.h"
#include "link/link.h"
#include "platform/files.h"
#include "platform/udp_socket.h"
#include "tests/link/scripted_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 20u << 20;
constexpr size_t kPackets = (kFileBytes - 1) / kPacketData + 1;

std::string TempFolder(const char* tag) {
  std::string p = (std::filesystem::temp_directory_path() /
                   (std::string("svcdesk_bench_") + tag + "_" + std::to_string(getpid())))
                      .string();
  std::filesystem::create_directories(p);
  return p;
}

// CPU milliseconds a thread has run, from its schedstat file (nanoseconds;
// the stat file counts clock ticks, 10 ms each, too coarse for a 50 ms round).
double ThreadCpuMs(const std::filesystem::path& schedstat) {
  std::ifstream f(schedstat);
  unsigned long long ns = 0;
  f >> ns;
  return static_cast<double>(ns) / 1e6;
}

// CPU milliseconds used so far by the threads of this process with this
// name, and the times they went to sleep (voluntary context switches).
struct ThreadUse {
  double cpuMs = 0;
  double sleeps = 0;
  ThreadUse operator-(const ThreadUse& o) const { return {cpuMs - o.cpuMs, sleeps - o.sleeps}; }
};
ThreadUse Use(const std::string& name) {
  ThreadUse u;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream c(e.path() / "comm");
    std::string line;
    std::getline(c, line);
    if (line != name) continue;
    u.cpuMs += ThreadCpuMs(e.path() / "schedstat");
    std::ifstream s(e.path() / "status");
    while (std::getline(s, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.sleeps += std::stod(line.substr(24));
  }
  return u;
}

// The same for the calling thread.
ThreadUse SelfUse() {
  ThreadUse u;
  u.cpuMs = ThreadCpuMs("/proc/thread-self/schedstat");
  std::ifstream s("/proc/thread-self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.sleeps += std::stod(line.substr(24));
  return u;
}

// The sending side stands for a server on another host: it gets a core of its
// own, the last one the process may use, and the receiving side (the link's
// threads, the bare exchange's acknowledging thread, this main thread) the
// others. With a single core there is nothing to split and both share it.
struct TCoreSplit {
  cpu_set_t all, sender, receiver;
  bool split = false;
};
TCoreSplit SplitCores() {
  TCoreSplit c;
  CPU_ZERO(&c.all);
  sched_getaffinity(0, sizeof c.all, &c.all);
  c.sender = c.receiver = c.all;
  if (CPU_COUNT(&c.all) < 2) return c;
  int last = CPU_SETSIZE - 1;
  while (!CPU_ISSET(last, &c.all)) --last;
  CPU_ZERO(&c.sender);
  CPU_SET(last, &c.sender);
  CPU_CLR(last, &c.receiver);
  c.split = true;
  return c;
}

// Places the thread of this process with this name (0: the caller) on `cores`.
bool PlaceThread(const std::string& name, const cpu_set_t& cores) {
  if (name.empty()) return sched_setaffinity(0, sizeof cores, &cores) == 0;
  bool placed = false;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream c(e.path() / "comm");
    std::string line;
    std::getline(c, line);
    if (line != name) continue;
    const pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
    placed = sched_setaffinity(tid, sizeof cores, &cores) == 0;
  }
  return placed;
}

bool WaitNotice(TLink& l, const std::string& command, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string t;
  while (Clock::now() < end) {
    while (l.GetReadJSON(t))
      if (GetValueFromJSON(t, "$c$") == command) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Two bare sockets: one sends 1019-byte datagrams through a window of 250,
// the other acknowledges each one with 57 bytes. The sending thread runs on
// the sender's cores, the acknowledging one on the caller's. Returns seconds;
// the acknowledging thread's CPU milliseconds go to ackerMs, the sending
// thread's use to senderUse.
double BareExchange(const cpu_set_t& senderCores, double& ackerMs, ThreadUse& senderUse) {
  uint32_t lo = 0;
  plat::ParseIpv4("127.0.0.1", lo);
  plat::UdpSocket a, b;
  a.Open(0, lo);
  b.Open(0, lo);
  const plat::Ipv4Addr toB{lo, b.LocalPort()}, toA{lo, a.LocalPort()};
  std::atomic<bool> stop{false};
  std::thread acker([&] {
    pthread_setname_np(pthread_self(), "bare-ack");
    uint8_t buf[2048];
    uint8_t ack[kDatagramHead] = {};
    plat::Ipv4Addr from;
    while (!stop) {
      int n = b.RecvFrom(buf, sizeof buf, from);
      if (n < 0) {
        b.WaitReadable(10);
        continue;
      }
      std::memcpy(ack, buf, sizeof ack);
      b.SendTo(toA, ack, sizeof ack);
    }
    ackerMs = ThreadCpuMs("/proc/thread-self/schedstat");
  });
  double s = 0;
  std::thread sender([&] {
    pthread_setname_np(pthread_self(), "bare-send");
    PlaceThread("", senderCores);
    const ThreadUse use0 = SelfUse();
    uint8_t dg[kMaxSendDatagram] = {};
    uint8_t buf[2048];
    plat::Ipv4Addr from;
    size_t sent = 0, acked = 0;
    auto t0 = Clock::now();
    auto lastProgress = t0;
    while (acked < kPackets) {
      while (sent < kPackets && sent - acked < 250) {
        a.SendTo(toB, dg, sizeof dg);
        ++sent;
      }
      int n = a.RecvFrom(buf, sizeof buf, from);
      if (n >= 0) {
        ++acked;
        lastProgress = Clock::now();
        continue;
      }
      a.WaitReadable(5);
      // A datagram lost in a full buffer: let the window move on.
      if (Clock::now() - lastProgress > std::chrono::milliseconds(20)) {
        acked = sent;
        lastProgress = Clock::now();
      }
    }
    s = std::chrono::duration<double>(Clock::now() - t0).count();
    senderUse = SelfUse() - use0;
  });
  sender.join();
  stop = true;
  acker.join();
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ten rounds, each a file through the link and the same bytes through the
// bare exchange right after it. The machine may be shared, so each round
// prints what explains its figure: the sender's resends, how often the
// receiving thread found the link thread's FIFO full, how often the link
// thread went to sleep, and the CPU time of each stage.
//
// The sender (the scripted peer, the bare exchange's sending thread) has a
// core to itself that the receiving side never uses, as a server on another
// host would: the figures are the link's as users meet it, not a contest for
// a core between the link and a sender on the same machine.
//
// The ten rounds follow one transfer that is printed ("round 0") and given
// as a figure of its own, but not counted among the ten: the first transfer
// of a process runs at about 0.7 of the bare exchange where the later ones
// run at about 0.9, and a bare exchange before it does not change that. It
// is the link's first use in the process (memory the queues and the file
// grow into), paid once; the ten measure the link as it runs from then on.
void BM_BulkReceive(benchmark::State& state) {
  constexpr int kRounds = 10;
  std::string dir = TempFolder("bulk");
  // Threads take their cores from the thread that starts them: the receiving
  // side's all start from here.
  const TCoreSplit cores = SplitCores();
  struct TGiveBack {
    const cpu_set_t& all;
    ~TGiveBack() { PlaceThread("", all); }
  } giveBack{cores.all};
  PlaceThread("", cores.receiver);
  TestPeer peer;
  // The peer's thread takes its name as it starts: it is looked for until then.
  bool placed = !cores.split;
  for (int i = 0; i < 2000 && !placed; ++i) {
    placed = PlaceThread("test-peer", cores.sender);
    if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!placed) {
    state.SkipWithError("the sender could not be given a core of its own");
    return;
  }
  std::printf("sender on a core of its own: %s\n", cores.split ? "yes" : "no (one core)");
  peer.SetWindow(250, 200);
  peer.SetRecording(false);
  std::vector<uint8_t> file(kFileBytes);
  std::mt19937 rng(1);
  for (auto& b : file) b = static_cast<uint8_t>(rng());
  peer.ServeFile("bulk.bin", file);
  std::unique_ptr<TLink> made = MakeLink("BENCH", peer.Port(), "127.0.0.1", dir);
  TLink& link = *made;
  link.SetConnect(true);
  if (!WaitNotice(link, "connected", 10000)) {
    state.SkipWithError("no log-in");
    return;
  }
  std::vector<double> linkRates, bareRates;
  double firstRate = 0;
  for (auto _ : state) {
    for (int round = -1; round < kRounds; ++round) {
      const uint64_t sent0 = peer.PacketsSent(), resent0 = peer.Resent(),
                     full0 = link.Diagnostics().SoobEFull;
      const ThreadUse recv0 = Use("svc-recv"), link0 = Use("svc-link"), peer0 = Use("test-peer");
      auto t0 = Clock::now();
      link.PutSoob("{\"$c$\":\"getfile\",\"name\":\"bulk.bin\"}");
      if (!WaitNotice(link, "getfileok", 120000)) {
        state.SkipWithError("file did not arrive");
        return;
      }
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      const uint64_t sent = peer.PacketsSent() - sent0;
      const ThreadUse recv = Use("svc-recv") - recv0, lk = Use("svc-link") - link0,
                      snd = Use("test-peer") - peer0;
      const double n = std::max<double>(1, static_cast<double>(sent));
      std::printf(
          "round %d: link %.1f MB/s; sender sent %llu, resent %llu; FIFO full %llu; "
          "CPU ms / sleeps a packet: receiving %.0f / %.2f, link %.0f / %.2f, sender %.0f / "
          "%.2f\n",
          round + 1, kFileBytes / s / 1e6, static_cast<unsigned long long>(sent),
          static_cast<unsigned long long>(peer.Resent() - resent0),
          static_cast<unsigned long long>(link.Diagnostics().SoobEFull - full0), recv.cpuMs,
          recv.sleeps / n, lk.cpuMs, lk.sleeps / n, snd.cpuMs, snd.sleeps / n);
      std::string got;
      if (!plat::ReadWholeFile(dir + "/temp/bulk.bin", got) ||
          got != std::string(file.begin(), file.end())) {
        state.SkipWithError("the file arrived damaged");
        return;
      }
      std::filesystem::remove(dir + "/temp/bulk.bin");
      if (round < 0) {
        firstRate = kFileBytes / s / 1e6;
        continue;
      }
      linkRates.push_back(kFileBytes / s / 1e6);
      double ackerMs = 0;
      ThreadUse bs;
      bareRates.push_back(kFileBytes / BareExchange(cores.sender, ackerMs, bs) / 1e6);
      std::printf(
          "round %d: bare sockets %.1f MB/s; CPU ms / sleeps a packet: sender %.0f / %.2f, "
          "acknowledging %.0f\n",
          round + 1, bareRates.back(), bs.cpuMs, bs.sleeps / kPackets, ackerMs);
    }
    state.SetIterationTime(kFileBytes / 1e6 / Median(linkRates));
  }
  const double worst = *std::min_element(linkRates.begin(), linkRates.end());
  const double median = Median(linkRates), bare = Median(bareRates);
  state.counters["worst_MBps"] = worst;
  state.counters["median_MBps"] = median;
  state.counters["bare_MBps"] = bare;
  std::printf(
      "bulk receive: link worst %.1f MB/s, median %.1f MB/s; bare sockets median %.1f MB/s; "
      "ratios %.2f and %.2f (targets >= 0.6 and >= 0.75)\n",
      worst, median, bare, worst / bare, median / bare);
  std::printf(
      "RESULT|link bulk receive, worst of 10|%.1f MB/s|%.1f MB/s (bare sockets, median of "
      "10)|%.2f|ratio >= 0.6\n",
      worst, bare, worst / bare);
  std::printf(
      "RESULT|link bulk receive, median of 10|%.1f MB/s|%.1f MB/s (bare sockets, median of "
      "10)|%.2f|ratio >= 0.75\n",
      median, bare, median / bare);
  std::printf(
      "RESULT|link bulk receive, first transfer of the process|%.1f MB/s|%.1f MB/s (bare "
      "sockets, median of 10)|%.2f|-\n",
      firstRate, bare, firstRate / bare);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BulkReceive)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU share of one core used by this process while `idle` runs for `seconds`.
template <class F>
double CpuShare(double seconds, F idle) {
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  idle(seconds);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return (CpuSeconds() - c0) / wall * 100.0;
}

void BM_IdleCost(benchmark::State& state) {
  // The peer runs in a child process so that only the link is measured.
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    TestPeer peer;
    uint16_t port = peer.Port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) {
    state.SkipWithError("no peer");
    return;
  }
  close(fds[0]);
  std::string dir = TempFolder("idle");
  double linkShare = 0, baseShare = 0;
  for (auto _ : state) {
    std::unique_ptr<TLink> made = MakeLink("BENCH", port, "127.0.0.1", dir);
    TLink& link = *made;
    link.SetConnect(true);
    if (!WaitNotice(link, "connected", 10000)) {
      state.SkipWithError("no log-in");
      break;
    }
    linkShare = CpuShare(
        10.0, [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
    bool stillConnected = link.Connected();
    link.Terminate();
    // Baseline: a thread that wakes every millisecond to look for work.
    baseShare = CpuShare(2.0, [](double s) {
      std::atomic<bool> stop{false};
      OchFIFOJSON q(10);
      std::thread t([&] {
        std::string x;
        while (!stop) {
          if (!q.GetSoobD(x)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      std::this_thread::sleep_for(std::chrono::duration<double>(s));
      stop = true;
      t.join();
    });
    if (!stillConnected) state.SkipWithError("the link lost its log-in while idle");
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  state.counters["link_idle_pct"] = linkShare;
  state.counters["sleep1ms_pct"] = baseShare;
  state.counters["ratio"] = baseShare > 0 ? linkShare / baseShare : 0;
  state.counters["target_pct"] = 0.5;
  std::printf(
      "idle cost: link %.3f %% of a core, 1 ms polling thread %.3f %%, ratio %.2f "
      "(target <= 0.5 %%)\n",
      linkShare, baseShare, baseShare > 0 ? linkShare / baseShare : 0);
  std::printf(
      "RESULT|link idle CPU|%.3f %% of a core|%.3f %% (1 ms polling thread)|%.2f|<= 0.5 %%\n",
      linkShare, baseShare, baseShare > 0 ? linkShare / baseShare : 0);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleCost)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
