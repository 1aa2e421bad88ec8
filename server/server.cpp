/*
 * Runs the server around a ServerCore on one datagram thread. Start opens the socket and the core
 * and builds the optional demo and soak loads. It then connects the core's sender and work runner
 * and starts Run. Run waits on the socket, feeds datagrams to the core under mu_, and runs
 * callbacks handed back by the worker pools. It also ticks the core, the fault lines, the demo and
 * the soak load. Stop reverses this: it joins the thread, cancels tiles, stops the pools, then
 * closes the socket and the store.
 */
#include "server/server.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "server/demo.h"
#include "server/log.h"
#include "server/soak.h"

namespace srv {

namespace {
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
int SecondOfDay() {
  double now = plat::Now();
  // The fractional part of plat::Now is taken as a fraction of a day. For example, 0.5 gives
  // 43200, and the modulo keeps the result in 0..86399.
  return static_cast<int>((now - std::floor(now)) * 86400.0) % 86400;
}
}  // namespace

Server::Server(ServerOptions o) : o_(std::move(o)) {
  CoreOptions co;
  co.data_dir = o_.data_dir;
  co.tiles = o_.tiles;
  co.version = o_.version;
  co.history_name = o_.history_name;
  co.table_copies = o_.table_copies;
  co.stall_files = o_.faults.stall_files;
  co.password_iterations = o_.password_iterations;
  core_ = std::make_unique<ServerCore>(co);
}

Server::~Server() {
  Stop();
}

bool Server::Start() {
  // A second Start on a running server does nothing and succeeds.
  if (running_.load()) return true;
  error_.clear();
  // Address and socket first: a wrong --bind or a taken port is told at once,
  // before any demo data is built.
  uint32_t ip = 0;
  if (!plat::ParseIpv4(o_.bind, ip)) {
    error_ = "bad address " + o_.bind + ": not an IPv4 address";
  } else if (!sock_.Open(o_.port, ip)) {
    error_ =
        "cannot listen on " + o_.bind + ":" + std::to_string(o_.port) + ": " + std::strerror(errno);
  } else if (!core_->Open()) {
    error_ = "cannot use the data folder " + o_.data_dir + ": " + core_->OpenError();
    // The socket is closed when the data folder fails, so a failed Start leaves no open socket.
    sock_.Close();
  }
  if (!error_.empty()) {
    Log(error_);
    return false;
  }
  if (o_.demo) {
    CreateDemoData(*core_, o_.demo_seed, o_.demo_objects);
    demo_ = std::make_unique<DemoDay>(*core_, o_.demo_seed);
    demo_->FillDay(SecondOfDay());
  }
  port_ = sock_.LocalPort();
  // When bound to any address (ip 0), the wake-up datagram in Finished goes to loopback instead.
  sock_ip_ = ip != 0 ? ip : INADDR_LOOPBACK;
  if (o_.faults.Active()) {
    in_ = std::make_unique<FaultLine>(o_.faults, 1);
    out_ = std::make_unique<FaultLine>(o_.faults, 2);
    Log("fault injection: drop " + std::to_string(o_.faults.drop) + ", dup " +
        std::to_string(o_.faults.dup) + ", reorder " + std::to_string(o_.faults.reorder) +
        ", delay " + std::to_string(o_.faults.delay_ms) + " ms, seed " +
        std::to_string(o_.faults.seed));
  }
  core_->SetSender([this](const plat::Ipv4Addr& to, const Bytes& d) { Send(to, d); });
  table_workers_ = std::make_unique<WorkerPool>(1, "srv-tables");
  tile_workers_ = std::make_unique<WorkerPool>(4, "srv-tiles");
  // Work runs on a pool thread, tables on one thread and tiles on four. Its result callback is
  // queued through Finished so that it runs on the datagram thread.
  core_->SetRunner([this](ServerCore::WorkKind kind, ServerCore::Work work) {
    WorkerPool& pool = kind == ServerCore::WorkKind::kTables ? *table_workers_ : *tile_workers_;
    pool.Post([this, work = std::move(work)] { Finished(work()); });
  });
  next_live_ = SteadyMs() + o_.live_event_ms;
  if (o_.change_ms > 0 || o_.sending_ms > 0)
    soak_ =
        std::make_unique<SoakLoad>(*core_, o_.change_ms, o_.sending_ms, o_.demo_seed, SteadyMs());
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
  Log("listening on " + o_.bind + ":" + std::to_string(port_) + ", data in " + o_.data_dir);
  return true;
}

void Server::Stop() {
  // The exchange makes Stop run once, even when called again by the destructor.
  if (!running_.exchange(false)) return;
  // The thread is joined before the pools stop, so Run queues no more finished work.
  if (thread_.joinable()) thread_.join();
  // Workers may be inside a tile fetch: it is broken off, and what they
  // finish now is dropped.
  core_->CancelTiles();
  if (table_workers_) table_workers_->Stop();
  if (tile_workers_) tile_workers_->Stop();
  {
    std::lock_guard<std::mutex> g(finished_mu_);
    finished_.clear();
  }
  sock_.Close();
  // mu_ is held while the store closes, as Run holds it around every use of the core.
  std::lock_guard<std::mutex> lock(mu_);
  core_->store().Close();
  Log("stopped");
}

void Server::Send(const plat::Ipv4Addr& to, const Bytes& d) {
  if (out_)
    out_->Push(Datagram{to, d}, SteadyMs());
  else
    sock_.SendTo(to, d.data(), d.size());
}

void Server::Finished(std::function<void()> done) {
  if (!done) return;
  {
    std::lock_guard<std::mutex> g(finished_mu_);
    finished_.push_back(std::move(done));
  }
  // An empty datagram to ourselves ends the datagram thread's wait at once;
  // empty datagrams are not looked at.
  sock_.SendTo({sock_ip_, port_}, "", 0);
}

void Server::RunFinished() {
  std::vector<std::function<void()>> done;
  {
    std::lock_guard<std::mutex> g(finished_mu_);
    done.swap(finished_);
  }
  for (auto& f : done) f();
}

void Server::Run() {
  pthread_setname_np(pthread_self(), "srv-datagrams");
  std::vector<uint8_t> buf(65536);
  while (running_.load()) {
    // While a table is being encoded a slice at a time, only look for datagrams.
    int wait = core_->Busy() ? 0 : 5;
    if (in_) {
      int64_t now = SteadyMs();
      for (FaultLine* l : {in_.get(), out_.get()}) {
        int d = l->NextDueIn(now);
        // The wait is shortened to the earliest held datagram, so delayed traffic leaves on time.
        if (d >= 0 && d < wait) wait = d;
      }
    }
    sock_.WaitReadable(wait);
    std::lock_guard<std::mutex> lock(mu_);
    int64_t now = SteadyMs();
    // At most 2000 datagrams are read per pass, so a flood cannot hold off the ticks below.
    for (int i = 0; i < 2000; ++i) {
      plat::Ipv4Addr from;
      int n = sock_.RecvFrom(buf.data(), buf.size(), from);
      if (n < 0) break;
      // Zero-length datagrams are the wake-ups sent by Finished and carry nothing.
      if (n == 0) continue;
      if (in_)
        in_->Push(Datagram{from, Bytes(buf.begin(), buf.begin() + n)}, now);
      else
        core_->HandleDatagram(from, buf.data(), static_cast<size_t>(n), now);
    }
    if (in_)
      for (Datagram& d : in_->Due(now))
        core_->HandleDatagram(d.addr, d.bytes.data(), d.bytes.size(), now);
    // Finished work runs under mu_, like the handling of datagrams.
    RunFinished();
    core_->Tick(now);
    if (out_)
      for (Datagram& d : out_->Due(now)) sock_.SendTo(d.addr, d.bytes.data(), d.bytes.size());
    if (demo_ && o_.live_event_ms > 0 && now >= next_live_) {
      // The next event is timed from now, not from the missed deadline, so a late pass does not
      // produce a burst of events.
      next_live_ = now + o_.live_event_ms;
      demo_->Step(SecondOfDay());
    }
    if (soak_) soak_->Tick(now);
  }
}

void Server::AddUser(const std::string& name, const std::string& password) {
  With([&](ServerCore& c) { c.store().AddUser(name, password); });
}
int Server::AddRecord(const std::string& table, const Fields& fields) {
  return With([&](ServerCore& c) { return c.AddRecord(table, fields); });
}
bool Server::EditRecord(const std::string& table, int n_abs, const Fields& fields) {
  return With([&](ServerCore& c) { return c.EditRecord(table, n_abs, fields); });
}
bool Server::DeleteRecord(const std::string& table, int n_abs) {
  return With([&](ServerCore& c) { return c.DeleteRecord(table, n_abs); });
}
bool Server::AppendHistory(const HistoryEvent& e) {
  return With([&](ServerCore& c) { return c.AppendHistory(e); });
}
std::vector<std::string> Server::ReceivedCommands() {
  return With([](ServerCore& c) { return c.ReceivedCommands(); });
}
int Server::LoggedIn() {
  return With([](ServerCore& c) { return c.LoggedIn(); });
}

}  // namespace srv
