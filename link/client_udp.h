// The server link: the link thread `client_udp` and its receiving thread,
// behind TLink (link/link.h), which is all the rest of the program sees.
// One UDP socket carries JSON text messages, files and raw records to and from
// the server; the link logs in, keeps the log-in alive, sends through a window
// of acknowledged packets, reassembles what arrives, dispatches the server's
// commands, receives and sends files and drains the persistent backlog.
//
// Threads. The public part is what the main thread and the hooks may use, in
// sections saying which. The main thread talks to the link only through TLink:
// the queues (`Soob`, `SoobFile` in; `ReadJSON` out), the flags and the calls
// of the log-in. Not everything private is the link thread's: the
// credentials, written by the main thread, and LoadBaseName, read by it, are
// under user_lock_; the flags, the queues and the status are for any thread;
// the rest is the link thread's own, guarded by pass_lock_.
//
// Hooks for table and history delivery (TLinkHooks, link/link_hooks.h).
// The link itself knows no tables and no history objects. Install a subclass
// with SetHooks() before setting Connect; it is called on the link thread:
//  - OnLoginAttempt: each "reg" sent (clear NotSoob of the history objects).
//  - ResetTables / HasTables / StartTableLoading: on "regok". With tables the
//    link stays in Loading (DatabaseLoad false) until AllTablesLoaded().
//  - AllTablesLoaded, PrepareHistory, RequestNextTable, RefreshTables: the
//    per-pass steps of delivery; RequestNextTable runs while Connected, not
//    DatabaseLoad and not StartLoadDatabase (set it when a request goes out,
//    clear it when the table file is loaded). RefreshTables runs only while
//    DatabaseLoad and a refresh handler is set; call RefreshDataBase(name).
//  - KeepAliveHistory: the history part of "testex"; the link formats it and
//    runs MessagesStop / MessagesRefresh / MessagesStopTime.
//  - OnRaw: each completed raw message (packet types 2 and 3) while DatabaseLoad.
//  - OnGetArchiveOk, OnHistoryFromFile, OnTableRawFromFile,
//    OnRefreshDataDatabase: the dispatch rows of delivery (default: consumed).
//  - OnFileComplete: every completed incoming file; return true for a table,
//    history or archive file (the hook puts "tableload"/"archiveload"/... on
//    ReadJSON itself), false to let the link put "getfileok".
// Useful from hooks: SendOne, PutSoob, PutReadJSON, Log, the
// HookState() (tId, MessagesRefreshFileName set by the "testex" row, SizeLoad,
// SizePLoad, StartLoadDatabase, MessagesStop, MessagesRefresh),
// RefreshDataBase, host/port (ServerPort), TempDir(), WorkDir.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/backlog.h"
#include "foundation/fifo.h"
#include "foundation/mutex.h"
#include "foundation/tlog.h"
#include "link/bitmap.h"
#include "link/file_receiver.h"
#include "link/file_sender.h"
#include "link/link.h"
#include "link/link_hooks.h"
#include "link/link_net.h"
#include "link/link_status.h"
#include "link/login_session.h"
#include "link/reassembly.h"
#include "link/recieve.h"
#include "link/send_window.h"
#include "link/waker.h"
#include "platform/files.h"

// The program's version as the build knows it ("0.0.0.0" when it does not).
std::string GetVer();

class client_udp final : public TLink {
 public:
  static constexpr int kMaxOffers = TFileReceiver::kMaxOffers;
  // Longest sleep of an idle link thread (real milliseconds) before Connect
  // is raised (it is raised without a wake) and under a clock moved by hand.
  static constexpr int kIdleWaitMs = 100;
  // Longest sleep of an idle link thread otherwise: it sleeps until its next
  // deadline (keep-alive, silence, log-in attempt, backlog) within this.
  static constexpr int kLongIdleWaitMs = 1000;
  // Most receive records (acknowledgements, file packets) taken in one pass.
  static constexpr int kRecordRun = 256;
  // How long a host name's lookup may take before the next address is tried.
  static constexpr int64_t kResolveMs = TLoginSession::kResolveMs;

  // Id: client-kind identifier; port: the server's UDP port; addresses: comma-
  // separated server addresses; workDir: the folder holding temp/, logs/ and
  // dd8/ (the current directory when empty). Opens the socket and starts both
  // threads; nothing is sent until Connect is set.
  client_udp(std::string Id, uint16_t port, const std::string& addresses, std::string workDir = "");
  ~client_udp() override;
  client_udp(const client_udp&) = delete;
  client_udp& operator=(const client_udp&) = delete;

  void Terminate() override;
  bool Started() const override { return started_; }
  uint16_t locport() const override { return locport_; }

  // --- any thread: what the link was made with ---
  const std::string& Id() const override { return Id_; }
  const std::string& WorkDir() const { return WorkDir_; }
  std::string TempDir() const override { return TempDir_; }
  // The working folder held open: names the server chose are resolved below
  // it (plat::OpenBeneath), never through a link.
  const plat::Folder& WorkFolder() const { return workFolder_; }
  const std::vector<std::string>& host() const override { return net_.host; }
  uint16_t port() const override { return net_.port; }
  // The index in host() of the address in use.
  int TekHost() const { return net_.TekHost.load(); }
  // The address in use, the log-in and the last loss.
  TLinkStatus Status() const override { return status_.Get(); }
  uint64_t StatusVersion() const override { return status_.Version(); }
  void Log(const std::string& line) override { log_.Add(line); }

  // --- main thread: the log-in dialog's side ---
  void SetConnect(bool on) override;
  void SetConnectTime(int64_t ms) override { ConnectTime_.store(ms); }
  int64_t ConnectTime() const { return ConnectTime_.load(); }
  void SetAD(bool on) override { AD_.store(on); }
  void SetConnected(bool on) override { Connected_.store(on); }
  void SetFileStallMs(int64_t ms) override { FileStallMs_.store(ms); }
  bool Connect() const override { return Connect_.load(); }
  bool Connected() const override { return Connected_.load(); }
  bool PasOK() const override { return PasOK_.load(); }
  bool AD() const override { return AD_.load(); }
  bool DatabaseLoad() const override { return DatabaseLoad_.load(); }
  TLinkState State() const override;
  void SetCredentials(const std::string& username, const std::string& password) override;
  std::string LoadBaseName() override;
  TReceiveProgress ReceiveProgress() const override;
  // The queues: incoming notices and forwarded server messages for the main
  // window; outgoing texts (any thread) and file jobs.
  bool PutSoob(const std::string& text) override { return Soob_.PutSoob(text); }
  bool PutSoobFile(const std::string& job) override { return SoobFile_.PutSoob(job); }
  int SoobItems() const override { return Soob_.Items(); }
  bool GetReadJSON(std::string& notice) override { return ReadJSON_.GetSoobD(notice); }
  bool ReadJSONWaiting() override { return ReadJSON_.IsSoob(); }
  int ReadJSONItems() const override { return ReadJSON_.Items(); }
  bool PutReadJSON(const std::string& notice) override { return ReadJSON_.PutSoob(notice); }
  void SetOnReadJSON(std::function<void()> f) override { ReadJSON_.SetOnPut(std::move(f)); }
  void SetOnRefreshDatabase(std::function<void(TLink&, const std::string&)> f) override;
  void SetOnStateChange(std::function<void()> f) override;
  void SetHooks(TLinkHooks* hooks) override EXCLUDES(pass_lock_);

  // --- link thread: the hooks' side ---
  // What the delivery hooks and the link keep together about a log-in.
  struct THookState {
    // The log-in's token ("tid" of "regok"), named in file requests.
    std::string tId;
    // A table's load request is out; set by the hook that sends it, cleared
    // by the one that loads the table file (and by a loss).
    bool StartLoadDatabase = false;
    // Bytes of the table files announced, and of the file packets received.
    int64_t SizeLoad = 0;
    int64_t SizePLoad = 0;
    // The keep-alive reported history sizes: it reports none again until the
    // history delivery clears MessagesStop, or until MessagesStopTime.
    bool MessagesStop = false;
    bool MessagesRefresh = false;
    int64_t MessagesStopTime = 0;
    // The history file the server named in its "testex".
    std::string MessagesRefreshFileName;
  };
  // Only from a hook (the link holds its pass lock while it runs them).
  THookState& HookState();
  // Sends one text datagram at once, outside the window (from a hook or the
  // link's own pass).
  void SendOne(const std::string& text);
  // Raises the refresh event for the table `table`.
  void RefreshDataBase(const std::string& table);
  // A table's data went stale: the link is loading again.
  void SetDatabaseLoad(bool on) { DatabaseLoad_.store(on); }
  // What the operator is told of a table that keeps failing to load (the
  // status's LoadProblem; empty clears it).
  void SetLoadProblem(const std::string& text);

  // --- tests and statistics ---
  TDiagnostics Diagnostics() override EXCLUDES(pass_lock_);
  uint64_t Passes() const override { return passes_.load(); }
  // The socket's counters (atomic), the receiving FIFO and the address book.
  const TLinkNet& Net() const { return net_; }
  // Replaces the name lookup of host name entries (before Connect), so that
  // a test's lookups never leave the machine.
  void SetResolver(std::function<bool(const std::string&, uint32_t&, std::string*)> f) {
    net_.resolve = std::move(f);
  }

 private:
  void Execute() EXCLUDES(pass_lock_);
  bool Pass() REQUIRES(pass_lock_);
  // How long the thread may sleep after a pass that found nothing to do.
  int IdleWaitMs(int64_t now) REQUIRES(pass_lock_);
  void PassFailed(const char* what) REQUIRES(pass_lock_);
  void LogSocketBuffers();
  // log-in lifecycle
  void LoginAttempt(int64_t now) REQUIRES(pass_lock_);
  void OnRegOk(const std::string& text) REQUIRES(pass_lock_);
  void OnAccessDenied(const std::string& text) REQUIRES(pass_lock_);
  void KeepAlive(int64_t now) REQUIRES(pass_lock_);
  void SilenceCheck(int64_t now) REQUIRES(pass_lock_);
  void BaseLostConnect() REQUIRES(pass_lock_);
  // Ends the session's work under way: the transit, the outgoing queues and
  // the backlog entry in flight, the table request, the files being sent or
  // received and the offer count (a loss, and a second acceptance).
  void DropSessionWork() REQUIRES(pass_lock_);
  // BaseLostConnect and the "disconnected" notice with code p.
  void LostConnect(int p) REQUIRES(pass_lock_);
  // Notes a loss with code p from address `where` (status and log) and puts
  // the "disconnected" notice; the caller has already called BaseLostConnect.
  void NotifyDisconnected(int p, const std::string& where);
  // transport
  bool StartTextMessage() REQUIRES(pass_lock_);
  bool PumpWindow(int64_t now) REQUIRES(pass_lock_);
  bool TakeSoobE() REQUIRES(pass_lock_);
  // False when the run of records of this pass should end here.
  bool OnRecord(const std::vector<uint8_t>& rec, int64_t now) REQUIRES(pass_lock_);
  void Route(const TAssembled& a) REQUIRES(pass_lock_);
  // dispatch: a table from the command's name to its handler
  void Dispatch(const std::string& text) REQUIRES(pass_lock_);
  using TCommand = void (*)(client_udp&, const std::string&);
  static TCommand CommandFor(const std::string& c);
  // "testex": the server names a history file to fetch.
  void OnKeepAliveAnswer(const std::string& text) REQUIRES(pass_lock_);
  void BacklogStep(int64_t now) REQUIRES(pass_lock_);
  // files
  void OnOffer(const std::string& text) REQUIRES(pass_lock_);
  void OnFilePacket(const TAssembled& a, int64_t now) REQUIRES(pass_lock_);
  void FileStallCheck(int64_t now) REQUIRES(pass_lock_);
  bool StartFileJob(int64_t now) REQUIRES(pass_lock_);
  void OnServerAcceptsFile() REQUIRES(pass_lock_);
  void FileSent() REQUIRES(pass_lock_);
  void RepeatOffer(int64_t now) REQUIRES(pass_lock_);
  void CloseFiles() REQUIRES(pass_lock_);
  TLinkHooks& Hooks();
  bool HasRefreshHandler();
  // Tells the analysis (and a debug build) that the caller runs inside a pass.
  void AssertInPass() const ASSERT_CAPABILITY(pass_lock_);

  // The current address as "ip:port" (empty while unresolved).
  std::string CurrentAddress() const;

  // Held by the link thread for each pass and by SetHooks for the swap. The
  // link thread's own state is guarded by it too: the hooks' state, so that
  // it is touched only inside a pass, and the rest, so that the compiler sees
  // that only the link thread's passes use it (and tests may look between them).
  svc::Mutex pass_lock_;
  // The thread holding pass_lock_ for a pass (checked by debug builds).
  std::atomic<std::thread::id> passThread_{};
  THookState hookState_ GUARDED_BY(pass_lock_);

  const std::string Id_;
  const std::string WorkDir_;
  // The log-in flags (any thread).
  std::atomic<bool> Connect_{false};
  std::atomic<bool> Connected_{false};
  std::atomic<bool> PasOK_{false};
  std::atomic<bool> AD_{false};
  std::atomic<bool> DatabaseLoad_{false};
  std::atomic<int64_t> ConnectTime_{0};  // 0 makes the next attempt immediate
  std::atomic<int64_t> FileStallMs_{kFileStallMs};

  // Everything below is the link thread's own unless it says otherwise.
  const std::string ver;
  const std::string zip = "0";
  uint16_t locport_ = 0;
  // The log-in's timings, name lookup and token.
  TLoginSession login_ GUARDED_BY(pass_lock_);
  int64_t CountMes GUARDED_BY(pass_lock_) = 0;
  // Queues inside the link.
  OchFIFOJSON SoobEJSON{kJSONCapacity};
  OchFIFO SoobERAW{kRawCapacity};
  OchFIFOJSON SoobNewLk{kNewLkCapacity};  // "newlk" texts; nothing reads them
  TBackSoobString Back;
  bool StartSoob GUARDED_BY(pass_lock_) = false;
  std::string SoobStr GUARDED_BY(pass_lock_);
  int64_t SendSoobTime GUARDED_BY(pass_lock_) = 0;

  // The record taken from soobE last. Kept between passes: its memory goes
  // back into the queue with the next take (OchFIFO::GetSoobD) and is freed
  // by the receiving thread, which made it.
  std::vector<uint8_t> record_ GUARDED_BY(pass_lock_);
  // What the current pass is handling, for the log when it throws.
  std::string handling_ GUARDED_BY(pass_lock_);

  TLinkNet net_;
  // The queues between the main thread and the link (any thread).
  OchFIFOJSON ReadJSON_{kJSONCapacity};
  TSoobQueue Soob_;
  TSoobQueue SoobFile_;
  TLinkStatusBox status_;  // any thread
  recieve recv_;
  TReassembly reasm_ GUARDED_BY(pass_lock_);
  TSendWindow win_ GUARDED_BY(pass_lock_);
  TLog log_;  // any thread
  std::string TempDir_;
  plat::Folder workFolder_;
  // The file being received and the one being sent, below workFolder_.
  TFileReceiver receiver_ GUARDED_BY(pass_lock_){workFolder_};
  TFileSender sender_ GUARDED_BY(pass_lock_){workFolder_};
  // The receiver's progress counters (any thread).
  const TFileProgress& receiveProgress_{receiver_.Progress()};
  // WorkDir in Windows-1251, for the log.
  std::string WorkDirText_;
  std::atomic<TLinkHooks*> hooks_{nullptr};
  // The log-in dialog's credentials (written by the main thread) and the name
  // of the table being loaded (read by it).
  svc::Mutex user_lock_;
  std::string username_ GUARDED_BY(user_lock_);
  std::string password_ GUARDED_BY(user_lock_);
  std::string LoadBaseName_ GUARDED_BY(user_lock_);
  svc::Mutex refresh_lock_;
  std::function<void(TLink&, const std::string&)> fOnRefreshDatabase GUARDED_BY(refresh_lock_);
  void NotifyStateChange();
  svc::Mutex state_lock_;
  std::function<void()> onStateChange_ GUARDED_BY(state_lock_);
  unsigned lastState_ GUARDED_BY(state_lock_) = 0;
  bool started_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<uint64_t> passes_{0};
  std::thread thread_;
};
