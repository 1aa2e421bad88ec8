#include "link/client_udp.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>

#include "foundation/json.h"
#include "link/leftovers.h"
#include "platform/clock.h"
#include "platform/text1251.h"

namespace {

TLinkHooks& NoHooks() {
  static TLinkHooks none;
  return none;
}

std::string WorkFolderPath(std::string dir) {
  return dir.empty() ? plat::CurrentDir() : dir;
}

}  // namespace

std::string GetVer() {
#ifdef SVCDESK_VERSION
  std::string v = SVCDESK_VERSION;
  return v.empty() ? "0.0.0.0" : v;
#else
  return "0.0.0.0";
#endif
}

client_udp::client_udp(std::string id, uint16_t port, const std::string& addresses,
                       std::string workDir)
    : Id_(std::move(id)),
      WorkDir_(WorkFolderPath(std::move(workDir))),
      ver(GetVer()),
      Back(WorkDir_),
      Soob_(kSoobCapacity, net_.waker),
      SoobFile_(kSoobFileCapacity, net_.waker),
      recv_(net_),
      reasm_(recv_.LastCountSoob),
      log_(WorkDir_) {
  net_.SetHosts(addresses);
  net_.port = port;
  TempDir_ = plat::JoinPath(WorkDir_, "temp");
  plat::ForceDirectories(TempDir_);
  workFolder_.Open(WorkDir_);
  WorkDirText_ = plat::Utf8ToCp1251(WorkDir_);
  log_.SetName("udpc");
  log_.Log.store(true);
  Back.NameBack = "dd8";
  Back.Init();
  // A run killed half-way left its downloads and spare files behind; the
  // folder is ours alone now (the program holds its lock).
  if (const int removed = RemoveTempLeftovers(workFolder_); removed > 0)
    Log("temp: " + std::to_string(removed) + " leftovers of an earlier run removed");
  if (net_.FSocket.Open(0)) {
    locport_ = net_.FSocket.LocalPort();
    LogSocketBuffers();
    started_ = true;
    recv_.Start();
    thread_ = std::thread([this] { Execute(); });
  }
}

void client_udp::LogSocketBuffers() {
  constexpr int kAsked = 524288;
  const int rcv = net_.FSocket.ReceiveBufferBytes();
  const int snd = net_.FSocket.SendBufferBytes();
  if (rcv >= kAsked && snd >= kAsked) return;
  // Smaller buffers work, but a burst of the server's window may then be lost
  // and sent again.
  Log("socket buffers: receive " + std::to_string(rcv) + ", send " + std::to_string(snd) +
      " bytes granted of " + std::to_string(kAsked) +
      " asked; raise the sysctls net.core.rmem_max and net.core.wmem_max");
}

std::unique_ptr<TLink> MakeLink(std::string Id, uint16_t port, const std::string& addresses,
                                std::string workDir) {
  return std::make_unique<client_udp>(std::move(Id), port, addresses, std::move(workDir));
}

client_udp::~client_udp() {
  Terminate();
  // A download that arrived as the program stopped was never taken up, and
  // no one will: it goes now rather than at the next start.
  if (const int removed = RemoveTempLeftovers(workFolder_); removed > 0)
    Log("temp: " + std::to_string(removed) + " files nobody took up removed at the stop");
  log_.Stop();
}

void client_udp::Terminate() {
  terminated_.store(true);
  net_.waker.Wake();
  if (thread_.joinable()) thread_.join();
}

void client_udp::SetCredentials(const std::string& username, const std::string& password) {
  svc::MutexLock g(user_lock_);
  username_ = username;
  password_ = password;
}

void client_udp::SetConnect(bool on) {
  // Raised without a wake: the idle link thread looks within kIdleWaitMs.
  Connect_.store(on);
}

TLinkState client_udp::State() const {
  TLinkState s;
  s.Connect = Connect_.load();
  s.Connected = Connected_.load();
  s.PasOK = PasOK_.load();
  s.AD = AD_.load();
  s.DatabaseLoad = DatabaseLoad_.load();
  return s;
}

std::string client_udp::LoadBaseName() {
  svc::MutexLock g(user_lock_);
  return LoadBaseName_;
}

client_udp::TReceiveProgress client_udp::ReceiveProgress() const {
  TReceiveProgress p;
  p.received = receiveProgress_.received.load(std::memory_order_relaxed);
  p.size = receiveProgress_.size.load(std::memory_order_relaxed);
  return p;
}

void client_udp::SetOnRefreshDatabase(std::function<void(TLink&, const std::string&)> f) {
  svc::MutexLock g(refresh_lock_);
  fOnRefreshDatabase = std::move(f);
}

bool client_udp::HasRefreshHandler() {
  svc::MutexLock g(refresh_lock_);
  return static_cast<bool>(fOnRefreshDatabase);
}

void client_udp::RefreshDataBase(const std::string& table) {
  std::function<void(TLink&, const std::string&)> f;
  {
    svc::MutexLock g(refresh_lock_);
    f = fOnRefreshDatabase;
  }
  if (f) f(*this, table);
}

void client_udp::SetLoadProblem(const std::string& text) {
  if (status_.Get().LoadProblem == text) return;
  status_.Update([&](TLinkStatus& st) { st.LoadProblem = text; });
}

void client_udp::SetHooks(TLinkHooks* hooks) {
  svc::MutexLock g(pass_lock_);
  hooks_.store(hooks);
}

void client_udp::AssertInPass() const {
  assert(passThread_.load() == std::this_thread::get_id());
}

client_udp::THookState& client_udp::HookState() {
  AssertInPass();
  return hookState_;
}

client_udp::TDiagnostics client_udp::Diagnostics() {
  TDiagnostics d;
  svc::MutexLock g(pass_lock_);
  d.tId = hookState_.tId;
  d.SizeLoad = hookState_.SizeLoad;
  d.PacketTimeOut = win_.PacketTimeOut;
  d.SoobEJSON = SoobEJSON.Items();
  d.SoobERAW = SoobERAW.Items();
  d.SoobNewLk = SoobNewLk.Items();
  d.SoobE = net_.soobE.Items();
  d.SoobESize = net_.soobE.Size();
  d.SoobEFull = net_.soobEFull.load();
  d.Backlog = Back.FCount();
  return d;
}

TLinkHooks& client_udp::Hooks() {
  TLinkHooks* h = hooks_.load();
  return h != nullptr ? *h : NoHooks();
}

void client_udp::SetOnStateChange(std::function<void()> f) {
  svc::MutexLock g(state_lock_);
  onStateChange_ = std::move(f);
}

void client_udp::NotifyStateChange() {
  // The address tried is part of what the log-in window shows.
  const unsigned state = (Connected_.load() ? 1u : 0u) | (PasOK_.load() ? 2u : 0u) |
                         (AD_.load() ? 4u : 0u) | (DatabaseLoad_.load() ? 8u : 0u) |
                         (static_cast<unsigned>(net_.TekHost.load()) << 4);
  svc::MutexLock g(state_lock_);
  if (state == lastState_) return;
  lastState_ = state;
  if (onStateChange_) onStateChange_();
}

void client_udp::Execute() {
  pthread_setname_np(pthread_self(), "svc-link");
  {
    svc::MutexLock g(pass_lock_);
    SendSoobTime = plat::TickMs();
  }
  while (!terminated_.load()) {
    bool worked = true;
    int wait_ms = 0;
    {
      svc::MutexLock g(pass_lock_);
      passThread_.store(std::this_thread::get_id());
      try {
        worked = Pass();
      } catch (const std::exception& e) {
        // Nothing the server sends may end the program: whatever one pass could
        // not cope with (memory included) costs the connection, and the next
        // log-in loads everything again.
        PassFailed(e.what());
      } catch (...) {
        PassFailed("unknown error");
      }
      passThread_.store(std::thread::id());
      // Arriving datagrams and queued messages wake the thread at once.
      // Between them it looks at its clocks every millisecond while a
      // transfer runs (its resend timers), and otherwise sleeps until the
      // next of its own deadlines. (It used to poll every millisecond for
      // 50 ms after any work too: fifty wake-ups a second at rest for the
      // keep-alive alone.)
      if (!worked) {
        const bool busy = win_.PacketSend.start_ || receiver_.IsOpen();
        wait_ms = busy ? 1 : IdleWaitMs(plat::TickMs());
      }
    }
    NotifyStateChange();
    passes_.fetch_add(1);
    if (worked) continue;
    net_.waker.Wait(wait_ms);
  }
  // The goodbye and the closing are one last pass.
  svc::MutexLock g(pass_lock_);
  passThread_.store(std::this_thread::get_id());
  SendOne("{\"$c$\":\"closeclient\"}");
  recv_.Stop();
  CloseFiles();
  net_.FSocket.Close();
  passThread_.store(std::thread::id());
}

int client_udp::IdleWaitMs(int64_t now) {
  if (!Connect_.load() || !plat::clock().Runs()) return kIdleWaitMs;
  int64_t due = now + kLongIdleWaitMs;
  auto at = [&](int64_t t) { due = std::min(due, t); };
  at(login_.NextDeadline(Connected_.load(), DatabaseLoad_.load(), ConnectTime_.load(),
                         net_.keepAlive.load(), now));
  if (hookState_.MessagesStop) at(hookState_.MessagesStopTime + 1);
  if (StartSoob || Back.FCount() > 0) at(SendSoobTime + 100);
  return static_cast<int>(std::clamp<int64_t>(due - now, 1, kLongIdleWaitMs));
}

void client_udp::PassFailed(const char* what) {
  try {
    Log("link error while handling " + handling_ + ": " + what);
    LostConnect(5);
  } catch (...) {
    // Not even the log has memory left: drop the connection all the same.
    Connected_.store(false);
  }
}

bool client_udp::Pass() {
  bool work = false;
  int64_t now = plat::TickMs();
  handling_ = "the link's timers";
  if (Connect_.load()) {
    if (Connected_.load()) {
      KeepAlive(now);
      // A file whose packets stopped is its own failure, told apart from a
      // silent server: its partial file goes, and the loss says "stalled".
      if (receiver_.IsOpen()) FileStallCheck(now);
      if (Connected_.load()) SilenceCheck(now);
      if (Connected_.load() && !win_.PacketSend.start_) {
        work |= StartFileJob(now);
        if (!win_.PacketSend.start_) work |= StartTextMessage();
      }
      if (Connected_.load()) work |= PumpWindow(now);
    } else {
      LoginAttempt(now);
    }
  }
  handling_ = "a received datagram";
  work |= TakeSoobE();
  TLinkHooks& hooks = Hooks();
  if (DatabaseLoad_.load()) {
    std::vector<uint8_t> raw;
    if (SoobERAW.GetSoobD(raw)) {
      handling_ = "a raw record of " + std::to_string(raw.size()) + " bytes";
      hooks.OnRaw(*this, raw);
      work = true;
    }
  }
  std::string text;
  if (SoobEJSON.GetSoobD(text)) {
    handling_ = "the message " + text.substr(0, 120);
    Dispatch(text);
    work = true;
  }
  handling_ = "the tables";
  hooks.CheckTables(*this);
  if (hooks.HasTables(*this) && !DatabaseLoad_.load() && hooks.AllTablesLoaded(*this))
    DatabaseLoad_.store(true);
  hooks.PrepareHistory(*this);
  if (Connected_.load() && !DatabaseLoad_.load() && !hookState_.StartLoadDatabase)
    hooks.RequestNextTable(*this);
  if (DatabaseLoad_.load() && HasRefreshHandler()) hooks.RefreshTables(*this);
  if (hookState_.MessagesStop && now > hookState_.MessagesStopTime) hookState_.MessagesStop = false;
  BacklogStep(now);
  return work;
}

void client_udp::SendOne(const std::string& text) {
  AssertInPass();
  // Stamped before it leaves, so an answer can never predate the stamp.
  const int64_t now = plat::TickMs();
  std::vector<uint8_t> dg = BuildTextDatagram(text, ++CountMes, login_.Token());
  net_.Send(dg.data(), dg.size());
  ConnectTime_.store(now);
}

void client_udp::BaseLostConnect() {
  Connected_.store(false);
  DatabaseLoad_.store(false);
  ConnectTime_.store(0);
  DropSessionWork();
  win_.SetWindow(TSendWindow::kStartWindow);
  reasm_.Reset();
  net_.NextHost();
}

void client_udp::DropSessionWork() {
  win_.Clear();
  sender_.Stop();
  hookState_.StartLoadDatabase = false;
  StartSoob = false;
  Soob_.Clear();
  SoobFile_.Clear();
  CloseFiles();
  receiver_.ResetOffers();
}

void client_udp::LostConnect(int p) {
  // The address before BaseLostConnect moves on to the next one.
  const std::string where = CurrentAddress();
  BaseLostConnect();
  NotifyDisconnected(p, where);
}

void client_udp::NotifyDisconnected(int p, const std::string& where) {
  const std::string reason = DisconnectReason(p);
  status_.Update([&](TLinkStatus& st) {
    st.LoggedIn = false;
    st.LastCode = p;
    st.LastReason = reason;
    st.LastTime = plat::Now();
    st.LastAddress = where;
  });
  Log("disconnected: code " + std::to_string(p) + " (" + reason + "), " + where);
  ReadJSON_.PutSoob("{\"$c$\":\"disconnected\",\"p\":" + std::to_string(p) + "}");
  Hooks().OnConnectionLost(*this, p);
}

std::string client_udp::CurrentAddress() const {
  const plat::Ipv4Addr a = net_.SendAddr();
  if (a.ip == 0) return std::string();
  return plat::FormatIpv4(a.ip) + ":" + std::to_string(a.port);
}

void client_udp::CloseFiles() {
  sender_.Close();
  receiver_.Close();
}

bool client_udp::StartTextMessage() {
  if (receiver_.IsOpen()) return false;
  std::string text;
  if (!Soob_.GetSoob(text)) return false;
  Log(">>>> " + text);
  if (GetValueFromJSON(text, "$c$") == "getfileclient") {
    svc::MutexLock g(user_lock_);
    LoadBaseName_ = GetValueFromJSON(text, "name");
  }
  if (text.size() > TReassembly::kMaxMessage) {
    // Would not fit the header's 32-bit sizes at the far end; drop it.
    Soob_.DeleteSoob();
    return true;
  }
  win_.StartText(text, ++CountMes);
  return true;
}

bool client_udp::PumpWindow(int64_t now) {
  if (!win_.PacketSend.start_) return false;
  bool work = false;
  if (win_.PacketSend.SFile && !sender_.Started()) {
    RepeatOffer(now);
    return false;
  }
  // Called by Fill, inside this pass.
  TFileSender* file = &sender_;
  TSendWindow::Reader reader = [file](int64_t pos, uint8_t* buf, size_t n) -> size_t {
    return file->Read(pos, buf, n);
  };
  if (win_.Fill(reader) > 0) work = true;
  int sent = 0;
  auto send = [this](const uint8_t* d, size_t n) { net_.Send(d, n); };
  if (!win_.Transmit(now, login_.Token(), send, sent)) {
    LostConnect(2);
    return true;
  }
  if (sent > 0) work = true;
  if (!win_.PacketSend.SFile && !win_.HandedOut()) win_.MaybeAdapt(now);
  if (win_.Complete()) {
    if (win_.PacketSend.SFile) {
      FileSent();
    } else {
      Soob_.DeleteSoob();
      win_.Clear();
    }
    work = true;
  }
  return work;
}

bool client_udp::TakeSoobE() {
  // Acknowledgements and file packets are taken in a run, with the pass's
  // other rules kept once for the run; a record that completes a message
  // ends it, so the message is dispatched before anything that came after it.
  bool work = false;
  std::vector<uint8_t>& rec = record_;
  // One reading of the clock serves the run: it is millisecond time, and
  // the run takes microseconds.
  const int64_t now = plat::TickMs();
  for (int i = 0; i < kRecordRun && net_.soobE.GetSoobD(rec); ++i) {
    net_.room.Wake();
    work = true;
    if (!OnRecord(rec, now)) break;
  }
  return work;
}

bool client_udp::OnRecord(const std::vector<uint8_t>& rec, int64_t now) {
  if (rec.empty()) return true;
  if (rec[0] == kSoobAck) {
    stru_Pod p;
    if (!Connect_.load() || !DecodePod(rec.data(), rec.size(), p)) return true;
    net_.keepAlive.store(now);
    win_.OnAck(p.Packet, p.number, now);
    return true;
  }
  TAssembled a = reasm_.Take(rec.data(), rec.size());
  if (rec[0] == kSoobData || rec[0] == kSoobLink) net_.keepAlive.store(now);
  switch (a.kind) {
    case TAssembled::kNothing:
      return true;
    case TAssembled::kBadPacket:
      Log(a.log);
      LostConnect(5);
      return false;
    case TAssembled::kFilePacket:
      OnFilePacket(a, now);
      // A completed file is handed on (a table load, a notice) before more.
      return receiver_.IsOpen();
    case TAssembled::kMessage:
      Route(a);
      return false;
  }
  return false;
}

void client_udp::Route(const TAssembled& a) {
  const uint8_t type = a.h.typepacket;
  if (type == kTypeRaw2 || type == kTypeRaw3) {
    SoobERAW.PutSoob(a.data);
    return;
  }
  std::string text(a.data.begin(), a.data.end());
  const bool newlk = Connect_.load() && text.find("newlk") != std::string::npos;
  if (type == kTypeLink) {
    SoobEJSON.PutSoob(text);
  } else if (!a.multi) {
    if (newlk)
      SoobNewLk.PutSoob(text);
    else
      SoobEJSON.PutSoob(text);
  } else if (text.find("testex") != std::string::npos) {
    SoobEJSON.PutSoob(text);
  } else if (newlk) {
    SoobNewLk.PutSoob(text);
  } else {
    ReadJSON_.PutSoob(text);
  }
}
