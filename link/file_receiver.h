// The incoming file: the name the server offered, the file in temp/ and its
// writer, the packets' bitmap, the stall deadline and the progress the main
// thread shows. It sends nothing: each call says what happened, and the link
// answers the server, logs and drops the connection as the answer requires.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/bitmap.h"
#include "link/datagram.h"
#include "link/write_behind.h"
#include "platform/files.h"

// The incoming file's progress, for any thread; written by the receiver's.
struct TFileProgress {
  std::atomic<int64_t> received{0};  // new bytes of the open file so far
  std::atomic<int64_t> size{0};      // the open file's size
};

class TFileReceiver {
 public:
  // Offers in a row without a file's first packet before the link gives up.
  static constexpr int kMaxOffers = 10;

  // Files are received into temp/ below `work`, held open by the link.
  explicit TFileReceiver(const plat::Folder& work) : work_(work) {}
  TFileReceiver(const TFileReceiver&) = delete;
  TFileReceiver& operator=(const TFileReceiver&) = delete;

  enum class TOffer {
    kBusy,      // a file is being received: the connection is dropped
    kRefused,   // a name that could leave temp/ (code 3)
    kAccepted,  // answer "startrecivefile"
    kTooMany,   // answered, but past kMaxOffers: dropped (code 12)
  };
  // The server's "sendfile" offer of `name`.
  TOffer Offer(const std::string& name);

  struct TPacket {
    enum Kind {
      kNoFile,       // no offer named a file (code 4)
      kOpenFailed,   // the file in temp/ could not be made (code 3)
      kIgnored,      // the link is not connected, or the packet does not fit
      kStored,       // written (or gathered) and counted
      kWriteFailed,  // the disk refused: the file has holes (code 3)
      kComplete,     // the last packet: the file is closed and whole
    };
    Kind kind = kIgnored;
    // The packet's bytes were taken into the file, a repeat included.
    bool counted = false;
    // The file's name, for kOpenFailed, kWriteFailed and kComplete.
    std::string name;
  };
  // One packet of the offered file, arrived at `now` (milliseconds). The
  // first one opens the file; `connected` says whether the link is logged in.
  TPacket Packet(const zag_ex& h, const uint8_t* data, size_t n, int64_t now, bool connected);

  // Whether the open file's packets stopped longer than `stallMs` before `now`.
  bool Stalled(int64_t now, int64_t stallMs) const { return now - lastFilePacket_ > stallMs; }
  // Gives the open file up: closed, the partial file deleted (a later offer
  // of the same name must start afresh), the name forgotten.
  void Abandon();
  // Closes the file, keeping the offered name (a loss of the connection).
  void Close();
  // Forgets the offered name: late packets of that transfer open nothing.
  void ForgetOffer() { FileNameRecive.clear(); }
  // Starts the offer count again (a loss).
  void ResetOffers() { OfferCount = 0; }

  bool IsOpen() const { return fstreamRecive.IsOpen(); }
  const std::string& Name() const { return FileNameRecive; }
  int64_t Size() const { return ReciveSize; }
  int Percent() const { return perload; }
  int Offers() const { return OfferCount; }
  // Repeated packets of the files received so far.
  int64_t Repeats() const { return ResendPacket; }
  // The progress counters, which any thread may read.
  const TFileProgress& Progress() const { return progress_; }

  // Where an offered file lands, below the working folder.
  static std::string TempName(const std::string& name);

 private:
  bool OpenFile(const zag_ex& h, bool connected);
  void ResetProgress();

  const plat::Folder& work_;
  std::string FileNameRecive;
  plat::File fstreamRecive;
  int OfferCount = 0;
  int64_t ReciveSize = 0;
  int64_t RecivePos = 0;
  TWriteBehind reciveWrite_{fstreamRecive};
  TPacketBitmap PacketRsM;
  int perload = 100;
  int64_t ResendPacket = 0;
  // Stamp of the last packet of the incoming file.
  int64_t lastFilePacket_ = 0;
  TFileProgress progress_;
};
