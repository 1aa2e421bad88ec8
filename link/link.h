// The server link as the program uses it: the log-in, the flags the log-in
// dialog follows, the queues of texts and file jobs to the server and of
// notices from it, the status the window shows, and what tests and support
// look at. The link itself (`client_udp`) is private to link/; MakeLink makes
// one.
//
// Threads. Everything here may be called from the main thread; the queues,
// the flags, the status and Log from any thread. The change notice, the
// refresh event and the hooks are called on the link's own thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/link_status.h"

class TLinkHooks;

// The log-in flags at one moment.
struct TLinkState {
  bool Connect = false;
  bool Connected = false;
  bool PasOK = false;
  bool AD = false;
  bool DatabaseLoad = false;
};

class TLink {
 public:
  // Queue capacities.
  static constexpr int kSoobCapacity = 1000;
  static constexpr int kSoobFileCapacity = 100;
  static constexpr int kJSONCapacity = 1000;
  static constexpr int kRawCapacity = 10000;
  static constexpr int kNewLkCapacity = 100;
  // An incoming file whose packets stop this long is given up (texts wait
  // while a file is being received, so a stalled one would hold them forever).
  static constexpr int64_t kFileStallMs = 30000;

  virtual ~TLink() = default;

  // --- what the link was made with ---
  // False when the socket could not be opened or the threads not started.
  virtual bool Started() const = 0;
  // The socket's local port (0 when it could not be opened).
  virtual uint16_t locport() const = 0;
  virtual const std::string& Id() const = 0;
  virtual const std::vector<std::string>& host() const = 0;
  virtual uint16_t port() const = 0;
  // Where received files go.
  virtual std::string TempDir() const = 0;
  // A line in the link's daily log.
  virtual void Log(const std::string& line) = 0;
  // Ends the link thread (sends "closeclient") and the receiving thread. Idempotent.
  virtual void Terminate() = 0;

  // --- the log-in dialog's side ---
  virtual void SetCredentials(const std::string& username, const std::string& password) = 0;
  // The name of the table being loaded, for the loading window.
  virtual std::string LoadBaseName() = 0;
  // The operator wants to be logged in (or no longer).
  virtual void SetConnect(bool on) = 0;
  // The time of the last log-in attempt: 0 makes the next one immediate.
  virtual void SetConnectTime(int64_t ms) = 0;
  // The dialog has shown a refusal: it clears AD and Connected itself.
  virtual void SetAD(bool on) = 0;
  virtual void SetConnected(bool on) = 0;
  // How long an incoming file may go without a packet (set before Connect).
  virtual void SetFileStallMs(int64_t ms) = 0;
  virtual bool Connect() const = 0;
  virtual bool Connected() const = 0;
  virtual bool PasOK() const = 0;
  virtual bool AD() const = 0;
  virtual bool DatabaseLoad() const = 0;
  virtual TLinkState State() const = 0;
  // Called on the link thread after a pass that changed Connected, PasOK, AD,
  // DatabaseLoad or the address in use, so that a waiting window need not
  // poll them. Once this returns, an earlier handler is no longer running.
  virtual void SetOnStateChange(std::function<void()> f) = 0;
  // The address in use, the log-in and the last loss; the version moves on
  // with every change.
  virtual TLinkStatus Status() const = 0;
  virtual uint64_t StatusVersion() const = 0;
  // The file being received, for the loading window: bytes of its distinct
  // packets so far and the size its first packet announced (0 before that).
  // Both zero between files.
  struct TReceiveProgress {
    int64_t received = 0;
    int64_t size = 0;
  };
  virtual TReceiveProgress ReceiveProgress() const = 0;

  // --- the queues ---
  // A text for the server (`Soob`) and a file job, a "filetoserver" message
  // (`SoobFile`). False when the queue is full.
  virtual bool PutSoob(const std::string& text) = 0;
  virtual bool PutSoobFile(const std::string& job) = 0;
  virtual int SoobItems() const = 0;
  // Takes the next notice or forwarded server message for the main window
  // (`ReadJSON`). False when there is none.
  virtual bool GetReadJSON(std::string& notice) = 0;
  virtual bool ReadJSONWaiting() = 0;
  virtual int ReadJSONItems() const = 0;
  // Puts a notice on ReadJSON as the link does (the link itself, and whoever
  // stands in for it).
  virtual bool PutReadJSON(const std::string& notice) = 0;
  // Called (on the putting thread) after each notice put; nullptr: none.
  // Once this returns, an earlier handler is no longer running.
  virtual void SetOnReadJSON(std::function<void()> f) = 0;

  // --- delivery ---
  // Delivery hooks (nullptr: none), called on the link thread. Waits for a
  // pass in progress, so that once this returns the earlier hooks are no
  // longer in use and may go.
  virtual void SetHooks(TLinkHooks* hooks) = 0;
  // The refresh event: the link and the name of a table whose data changed.
  // Called on the link thread.
  virtual void SetOnRefreshDatabase(std::function<void(TLink&, const std::string&)> f) = 0;

  // --- tests and statistics ---
  // A snapshot of the link's inner state, taken between passes (never from a
  // hook or the refresh handler: those run inside one).
  struct TDiagnostics {
    std::string tId;
    int64_t SizeLoad = 0;
    int PacketTimeOut = 0;  // the send window's resend time, ms
    int SoobEJSON = 0;      // items on the inner queues
    int SoobERAW = 0;
    int SoobNewLk = 0;
    int SoobE = 0;  // records from the receiving thread, and the room for them
    int SoobESize = 0;
    // Times the receiving thread found SoobE full and waited for room.
    uint64_t SoobEFull = 0;
    int32_t Backlog = 0;  // entries in the persistent backlog
  };
  virtual TDiagnostics Diagnostics() = 0;
  // Passes of the link thread finished so far, the state-change call included:
  // once it has moved on by two, a whole pass began after the caller looked.
  virtual uint64_t Passes() const = 0;
};

// Makes the link. Id: client-kind identifier; port: the server's UDP port;
// addresses: comma-separated server addresses; workDir: the folder holding
// temp/, logs/ and dd8/ (the current directory when empty). Opens the socket
// and starts both threads; nothing is sent until Connect is set.
std::unique_ptr<TLink> MakeLink(std::string Id, uint16_t port, const std::string& addresses,
                                std::string workDir = "");
