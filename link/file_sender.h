// The outgoing file: the job the main thread queued, its offer to the server
// repeated until the server accepts it, and the local file the window reads.
// It sends nothing: each call says what to do, and the link sends the offer,
// fills the window and tells the main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

class TFileSender {
 public:
  // The size field of a file transfer holds 32 bits.
  static constexpr int64_t kMaxSendSize = INT64_C(0xFFFFFFFF);

  // Local files are named below `work`, held open by the link.
  explicit TFileSender(const plat::Folder& work) : work_(work) {}
  TFileSender(const TFileSender&) = delete;
  TFileSender& operator=(const TFileSender&) = delete;

  enum class TStart {
    kOffer,     // send Offer() now, and again whenever OfferDue says so
    kRefused,   // a name that could leave the working folder
    kNotFound,  // missing, not a file or behind a link
    kTooBig,    // 4 GiB or more
  };
  // A queued job ({"name","nameinserv"}) taken at `now`; `timeout` paces the
  // offer's repeats. Anything but kOffer drops the job.
  TStart Start(const std::string& job, int64_t now, int64_t timeout);
  // The "sendfile" offer of the job, for the log-in's token `tId`.
  std::string Offer(const std::string& tId) const;
  // True when the offer is to go again at `now`; the next repeat is then due
  // `timeout` after the last one was.
  bool OfferDue(int64_t now, int64_t timeout);

  enum class TAccept {
    kIgnored,  // already sending, or the file cannot be opened now
    kTooBig,   // grew past what the size field holds since the offer: drop
    kStarted,  // the file is open at 0: start the window with Size()
  };
  // The server accepts the offered file.
  TAccept Accept();
  // The job is sent: the "sendfileok" notice of its `size` bytes; the file
  // is closed.
  std::string Sent(int64_t size);
  // Ends the job without a notice (a loss).
  void Stop() { StartFile = false; }
  void Close() { fstreamSend.Close(); }

  // Whether the server accepted the offer and the file's packets go out.
  bool Started() const { return StartFile; }
  bool IsOpen() const { return fstreamSend.IsOpen(); }
  int64_t Size() const { return fstreamSend.Size(); }
  const std::string& Name() const { return JobName; }
  // Up to n bytes of the file at pos; 0 at the end or on failure.
  size_t Read(int64_t pos, uint8_t* buf, size_t n);

 private:
  const plat::Folder& work_;
  plat::File fstreamSend;
  bool StartFile = false;
  int64_t StartFileTimeOut = 0;
  std::string JobName;
  std::string JobNameInServ;
};
