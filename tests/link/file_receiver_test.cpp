#include "link/file_receiver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "tests/link/link_fixture.h"

namespace file_receiver_test {

namespace fs = std::filesystem;
using link_test::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempFolder;
using Kind = TFileReceiver::TPacket::Kind;
using TOffer = TFileReceiver::TOffer;

constexpr uint32_t kPiece = 960;

// A receiver over a fresh working folder with its temp/, and the file the
// server sends in pieces of kPiece bytes.
class FileReceiverTest : public ::testing::Test {
 protected:
  FileReceiverTest() : data_(RandomBytes(3000, 7)) {
    fs::create_directories(dir_.path() / "temp");
    work_.Open(dir_.Path());
  }
  uint32_t Pieces() const { return static_cast<uint32_t>((data_.size() + kPiece - 1) / kPiece); }
  // Piece i (0-based) arriving at `now` at receiver r.
  TFileReceiver::TPacket Put(TFileReceiver& r, uint32_t i, int64_t now = 0, bool connected = true) {
    zag_ex h;
    h.typepacket = kTypeFile;
    h.sizepacket = kPiece + 2;
    h.pos = i * kPiece;
    h.Size = static_cast<uint32_t>(data_.size());
    h.AllPacket = Pieces();
    h.TPacket = i + 1;
    const size_t end = std::min<size_t>(data_.size(), h.pos + kPiece);
    return r.Packet(h, data_.data() + h.pos, end - h.pos, now, connected);
  }
  TFileReceiver::TPacket Put(uint32_t i, int64_t now = 0, bool connected = true) {
    return Put(r_, i, now, connected);
  }
  std::string Temp(const std::string& name) const { return dir_.File("temp/" + name); }
  std::string Noted() const { return Temp("receiving.tmp"); }

  TempFolder dir_{"file_receiver"};
  plat::Folder work_;
  TFileReceiver r_{work_};
  std::vector<uint8_t> data_;
};

// Whatever order the pieces come in, and however often, the file is complete
// exactly when the last missing piece arrives, holds the server's bytes, and
// the progress counts each piece once.
TEST_F(FileReceiverTest, FileCompletesWhenEveryPieceArrived) {
  struct Case {
    const char* what;
    std::vector<uint32_t> order;
    int64_t repeats;
  };
  const Case cases[] = {
      {"in order", {0, 1, 2, 3}, 0},
      {"out of order", {3, 1, 0, 2}, 0},
      {"duplicates", {0, 0, 2, 1, 2, 3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFileReceiver r(work_);
    ASSERT_EQ(r.Offer("f.bin"), TOffer::kAccepted);
    std::vector<bool> seen(Pieces());
    int64_t received = 0;
    for (size_t k = 0; k < c.order.size(); ++k) {
      const uint32_t i = c.order[k];
      const TFileReceiver::TPacket p = Put(r, i);
      EXPECT_TRUE(p.counted);
      if (!seen[i])
        received += std::min<int64_t>(kPiece, static_cast<int64_t>(data_.size()) - i * kPiece);
      seen[i] = true;
      if (k + 1 < c.order.size()) {
        ASSERT_EQ(p.kind, Kind::kStored) << "piece " << i;
        EXPECT_EQ(r.Progress().received.load(), received);
        EXPECT_EQ(r.Progress().size.load(), static_cast<int64_t>(data_.size()));
        EXPECT_TRUE(fs::exists(Noted()));
      } else {
        ASSERT_EQ(p.kind, Kind::kComplete);
        EXPECT_EQ(p.name, "f.bin");
      }
    }
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.Name().empty());
    EXPECT_EQ(r.Size(), static_cast<int64_t>(data_.size()));
    EXPECT_EQ(r.Repeats(), c.repeats);
    EXPECT_EQ(r.Progress().received.load(), 0);
    EXPECT_EQ(r.Progress().size.load(), 0);
    EXPECT_EQ(ReadFile(Temp("f.bin")), std::string(data_.begin(), data_.end()));
    EXPECT_FALSE(fs::exists(Noted()));
  }
}

// Pieces that do not fit the announced file, and any piece while the link is
// not logged in, are neither written nor counted.
TEST_F(FileReceiverTest, PiecesOutsideTheFileOrOfflineAreIgnored) {
  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  TFileReceiver::TPacket p = Put(0, 0, false);
  EXPECT_EQ(p.kind, Kind::kIgnored);
  EXPECT_FALSE(p.counted);
  EXPECT_TRUE(r_.IsOpen());  // the first piece opens the file all the same
  r_.Close();

  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  ASSERT_EQ(Put(0).kind, Kind::kStored);
  struct Case {
    const char* what;
    uint32_t TPacket;
    uint32_t pos;
    size_t n;
  };
  const Case cases[] = {
      {"packet number 0", 0, 0, 10},
      {"packet number past the count", 5, 0, 10},
      {"bytes past the end", 4, 2990, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zag_ex h;
    h.typepacket = kTypeFile;
    h.pos = c.pos;
    h.Size = static_cast<uint32_t>(data_.size());
    h.AllPacket = Pieces();
    h.TPacket = c.TPacket;
    std::vector<uint8_t> bytes(c.n, 0xAB);
    p = r_.Packet(h, bytes.data(), bytes.size(), 0, true);
    EXPECT_EQ(p.kind, Kind::kIgnored);
    EXPECT_FALSE(p.counted);
    EXPECT_EQ(r_.Progress().received.load(), kPiece);
  }
}

// The offer: names that could leave temp/ are refused, an offer while a file
// comes in is refused, and offers without a first piece are counted until
// the link gives up; a file's first piece starts the count again.
TEST_F(FileReceiverTest, OffersAreCheckedAndCounted) {
  struct Case {
    const char* name;
    TOffer expected;
  };
  const Case cases[] = {
      {"a.bin", TOffer::kAccepted}, {"", TOffer::kAccepted},    {"../a.bin", TOffer::kRefused},
      {"a/b", TOffer::kRefused},    {"a\\b", TOffer::kRefused}, {"..", TOffer::kRefused},
  };
  for (const Case& c : cases) {
    TFileReceiver r(work_);
    EXPECT_EQ(r.Offer(c.name), c.expected) << c.name;
    EXPECT_EQ(r.Name(), c.expected == TOffer::kAccepted ? c.name : "") << c.name;
  }

  for (int i = 1; i <= TFileReceiver::kMaxOffers; ++i)
    ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted) << i;
  EXPECT_EQ(r_.Offer("f.bin"), TOffer::kTooMany);
  r_.ResetOffers();
  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  ASSERT_EQ(Put(0).kind, Kind::kStored);
  EXPECT_EQ(r_.Offers(), 0);
  EXPECT_EQ(r_.Offer("g.bin"), TOffer::kBusy);
  EXPECT_EQ(r_.Name(), "f.bin");
}

// A piece nobody offered, and a file that cannot be made: the offer is
// forgotten, so late pieces of it open nothing.
TEST_F(FileReceiverTest, PieceWithoutAFileIsRefused) {
  EXPECT_EQ(Put(0).kind, Kind::kNoFile);
  fs::remove(dir_.path() / "temp");
  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  TFileReceiver::TPacket p = Put(0);
  EXPECT_EQ(p.kind, Kind::kOpenFailed);
  EXPECT_EQ(p.name, "f.bin");
  EXPECT_EQ(Put(1).kind, Kind::kNoFile);
  EXPECT_FALSE(r_.IsOpen());
}

// Pieces that stop past the deadline: the partial file goes, and with it the
// name, so that a later offer of it starts afresh.
TEST_F(FileReceiverTest, StalledFileIsGivenUp) {
  constexpr int64_t kStall = 30000;
  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  ASSERT_EQ(Put(0, 1000).kind, Kind::kStored);
  ASSERT_EQ(Put(1, 5000).kind, Kind::kStored);
  struct Case {
    int64_t now;
    bool stalled;
  };
  const Case cases[] = {{5000, false}, {5000 + kStall, false}, {5000 + kStall + 1, true}};
  for (const Case& c : cases) EXPECT_EQ(r_.Stalled(c.now, kStall), c.stalled) << c.now;
  ASSERT_TRUE(fs::exists(Temp("f.bin")));
  r_.Abandon();
  EXPECT_FALSE(r_.IsOpen());
  EXPECT_TRUE(r_.Name().empty());
  EXPECT_FALSE(fs::exists(Temp("f.bin")));
  EXPECT_FALSE(fs::exists(Noted()));
  EXPECT_EQ(r_.Progress().size.load(), 0);
  EXPECT_EQ(Put(2, 40000).kind, Kind::kNoFile);
}

// A disk that refuses the bytes (here: a file size limit below the file's
// size): the file is never reported complete and its name is forgotten.
TEST_F(FileReceiverTest, WriteFailureIsNeverComplete) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1000;
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_EQ(r_.Offer("f.bin"), TOffer::kAccepted);
  std::vector<Kind> kinds;
  for (uint32_t i = 0; i < Pieces(); ++i) kinds.push_back(Put(i).kind);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::kStored, Kind::kStored, Kind::kStored, Kind::kWriteFailed}));
  EXPECT_TRUE(r_.Name().empty());
  r_.Close();
  EXPECT_EQ(Put(0).kind, Kind::kNoFile);
}

}  // namespace file_receiver_test
