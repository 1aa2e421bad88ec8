/*
 * Runs whole file transfers between a link and a test peer, in both directions. Incoming: the peer
 * offers with sendfile, the link accepts with startrecivefile, then pieces of up to 960 bytes
 * arrive under zag_ex headers that share one count; the file lands in temp/ and a getfileok notice
 * follows, unless a hook claims the file. Outgoing: a filetoserver job makes the link offer the
 * file with sendfile until the peer answers startrecivefile; the bytes follow, then a sendfileok
 * notice. Names that could leave the working folder, links and oversized files are refused and
 * logged. Broken transfers end the connection with a numeric code that the tests read from the
 * disconnected notice.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "link/datagram.h"
#include "platform/text1251.h"
#include "tests/link/link_fixture.h"

namespace {

namespace fs = std::filesystem;
using link_test::LinkTest;
using link_test::RandomBytes;
using testsupport::ReadFile;
using testsupport::WaitUntil;

// Adds helpers for offering, for hand-made file packets and for checking disconnect codes.
class FileTest : public LinkTest {
 protected:
  // Offers a file and waits for the link's acceptance.
  void Offer(const std::string& name) {
    // Taking the count first means the wait passes only on this offer's acceptance, not on an
    // earlier one.
    int before = peer_.Count("startrecivefile");
    peer_.Send("{\"$c$\":\"sendfile\",\"name\":\"" + name + "\"}");
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("startrecivefile") == before + 1; }));
  }
  // Packet i (0-based) of a file, sent by hand.
  void Packet(const std::vector<uint8_t>& file, uint32_t i, int64_t count) {
    // Number of pieces, rounded up with at least one: 2000 bytes gives 1999 / 960 + 1 = 3, and an
    // empty file gives 1.
    uint32_t all = file.empty() ? 1 : static_cast<uint32_t>((file.size() - 1) / 960 + 1);
    zag_ex h;
    h.typepacket = kTypeFile;
    h.pos = i * 960;
    h.Size = static_cast<uint32_t>(file.size());
    // Every piece of one file must carry the same count, which the caller takes once from
    // NextCount.
    h.count = count;
    h.AllPacket = all;
    h.TPacket = i + 1;
    // The last piece is cut at the file's end: piece 2 of a 2000-byte file covers bytes 1920 to
    // 2000, 80 bytes.
    size_t end = std::min(file.size(), static_cast<size_t>(i + 1) * 960);
    peer_.SendPacket(h, std::vector<uint8_t>(file.begin() + h.pos, file.begin() + end));
  }
  std::string Temp(const std::string& name) { return dir_.File("temp/" + name); }
  void ExpectDisconnect(int code) {
    ASSERT_TRUE(WaitNotice("disconnected")) << code;
    EXPECT_EQ(notices_.Last(), "{\"$c$\":\"disconnected\",\"p\":" + std::to_string(code) + "}");
  }
};

TEST_F(FileTest, ThreePacketsInAnyOrderWithADuplicate) {
  Connected();
  Offer("f.bin");
  std::vector<uint8_t> file = RandomBytes(2000, 3);
  int64_t count = peer_.NextCount();
  // Pieces arrive out of order, and piece 0 twice; the file must still come out byte-exact.
  Packet(file, 2, count);
  Packet(file, 0, count);
  Packet(file, 0, count);
  Packet(file, 1, count);
  std::string notice;
  ASSERT_TRUE(WaitNotice("getfileok", 10000, &notice));
  EXPECT_EQ(notice, "{\"$c$\":\"getfileok\",\"name\":\"f.bin\"}");
  EXPECT_EQ(ReadFile(Temp("f.bin")), std::string(file.begin(), file.end()));
  std::string accept;
  ASSERT_TRUE(peer_.WaitText("startrecivefile", 1000, &accept));
  // The acceptance carries nothing but its $c$ field.
  EXPECT_EQ(accept, "{\"$c$\":\"startrecivefile\"}");
  std::string log = LinkLog();
  // The token's first two bytes, 0x0A and 0x1B, written as decimals.
  EXPECT_NE(log.find(" - sendfile {\"$c$\":\"sendfile\",\"name\":\"f.bin\"} 127.0.0.1:" +
                     std::to_string(peer_.Port()) + " "),
            std::string::npos);
  // Those two bytes as decimals, 10 and 27, run together at the end of a line.
  EXPECT_NE(log.find(" 1027\r\n"), std::string::npos);
  // Completion is logged with the file's name.
  EXPECT_NE(log.find(" - fileok f.bin\r\n"), std::string::npos);
}

// What the loading window reads while a file comes: bytes of distinct packets
// of the announced size; nothing between files.
TEST_F(FileTest, ReceiveProgressCountsDistinctPacketsOfTheAnnouncedSize) {
  client_udp& l = Connected();
  Offer("p.bin");
  auto progress_is = [&](int64_t received, int64_t size) {
    return WaitUntil([&] {
      client_udp::TReceiveProgress p = l.ReceiveProgress();
      return p.received == received && p.size == size;
    });
  };
  // Before any piece arrives, progress reads zero of zero.
  EXPECT_TRUE(progress_is(0, 0));
  std::vector<uint8_t> file = RandomBytes(2000, 5);
  int64_t count = peer_.NextCount();
  Packet(file, 2, count);  // the last one, 80 bytes
  // Only the 80 bytes of the last piece so far, against the announced 2000.
  EXPECT_TRUE(progress_is(80, 2000));
  Packet(file, 2, count);  // a duplicate counts once
  Packet(file, 0, count);
  // The duplicate added nothing: 80 + 960 = 1040.
  EXPECT_TRUE(progress_is(1040, 2000));
  Packet(file, 1, count);
  ASSERT_TRUE(WaitNotice("getfileok"));
  // Once the file completes, progress falls back to zero of zero.
  EXPECT_TRUE(progress_is(0, 0));
}

TEST_F(FileTest, EmptyFileAndAnExistingFileCutToTheAnnouncedSize) {
  Connected();
  Offer("empty.bin");
  // One piece with no bytes: all is 1, pos 0, and the file must still be created.
  Packet({}, 0, peer_.NextCount());
  ASSERT_TRUE(WaitNotice("getfileok"));
  EXPECT_TRUE(fs::exists(Temp("empty.bin")));
  EXPECT_EQ(fs::file_size(Temp("empty.bin")), 0u);

  // A 5000-byte file already sits under the name; after a 1500-byte transfer only the new 1500
  // bytes may remain.
  testsupport::WriteFile(Temp("old.bin"), std::string(5000, 'o'));
  Offer("old.bin");
  std::vector<uint8_t> file = RandomBytes(1500, 4);
  int64_t count = peer_.NextCount();
  Packet(file, 0, count);
  Packet(file, 1, count);
  ASSERT_TRUE(WaitNotice("getfileok"));
  EXPECT_EQ(ReadFile(Temp("old.bin")), std::string(file.begin(), file.end()));
}

TEST_F(FileTest, CompletedFileGoesToTheHookWhenItClaimsIt) {
  // Records what it got, queues a tableload notice and claims only t.bin; returning false for any
  // other name lets the usual getfileok through.
  struct Claim : TLinkHooks {
    std::mutex m;
    std::string got;
    bool OnFileComplete(client_udp& l, const std::string& name, const std::string& path,
                        int64_t size) override {
      std::lock_guard<std::mutex> g(m);
      got = name + " " + std::to_string(size) + " " + ReadFile(path);
      l.PutReadJSON("{\"$c$\":\"tableload\"}");
      return name == "t.bin";
    }
  } hooks;
  // Declared after hooks, so it is destroyed before them.
  link_test::LinkGuard guard{link_};
  client_udp& l = MakeLink();
  l.SetHooks(&hooks);
  Connected();
  Offer("t.bin");
  Packet({'a', 'b'}, 0, peer_.NextCount());
  // A claimed file gives no getfileok, so the test waits on the hook's own notice.
  ASSERT_TRUE(WaitNotice("tableload"));
  {
    std::lock_guard<std::mutex> g(hooks.m);
    EXPECT_EQ(hooks.got, "t.bin 2 ab");
  }
  Offer("other.bin");
  Packet({'c'}, 0, peer_.NextCount());
  // other.bin is not claimed, so its completion is announced as usual.
  EXPECT_TRUE(WaitNotice("getfileok"));
}

TEST_F(FileTest, UnsafeOrUncreatableNamesAreRefusedWithCode3) {
  client_udp& l = Connected();
  fs::create_directories(Temp("adir"));
  // adir is a plain name, but a folder of that name already exists under temp/, so creating the
  // file fails.
  const char* names[] = {"../escape.bin", "a/b.bin", "a\\\\b.bin", "/tmp/abs.bin", "..", "adir"};
  for (const char* n : names) {
    int accepted = peer_.Count("startrecivefile");
    std::string name = n;
    peer_.Send("{\"$c$\":\"sendfile\",\"name\":\"" + name + "\"}");
    if (name == "adir") {
      // A plain name, accepted; creating it fails when the data comes.
      ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("startrecivefile") > accepted; }));
      Packet({'x'}, 0, peer_.NextCount());
    }
    // Refused names and the failed creation alike end the connection with code 3.
    ExpectDisconnect(3);
    if (name != "adir") {
      // A refused name never receives an acceptance.
      EXPECT_EQ(peer_.Count("startrecivefile"), accepted) << name;
    }
    ASSERT_TRUE(WaitNotice("connected"));
    ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }));
  }
  EXPECT_FALSE(fs::exists(dir_.File("escape.bin")));
  EXPECT_FALSE(fs::exists("/tmp/abs.bin"));
  // A late packet of the file that could not be created, once it could be,
  // opens nothing: that transfer was lost with the connection.
  fs::remove(Temp("adir"));
  // With the folder gone the file could now be made, yet this piece must open nothing, since the
  // transfer died with the connection; it ends with code 4.
  Packet(RandomBytes(3000, 1), 0, peer_.NextCount());
  ExpectDisconnect(4);
  EXPECT_FALSE(fs::exists(Temp("adir")));
}

TEST_F(FileTest, DataWithoutOfferIsCode4AndElevenOffersAreCode12) {
  client_udp& l = Connected();
  // A piece with no offer before it ends the connection with code 4.
  Packet({'x'}, 0, peer_.NextCount());
  ExpectDisconnect(4);
  ASSERT_TRUE(WaitNotice("connected"));
  ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }));
  // An offer without a name is accepted; its data then finds no file expected.
  Offer("");
  Packet({'x'}, 0, peer_.NextCount());
  ExpectDisconnect(4);
  ASSERT_TRUE(WaitNotice("connected"));
  ASSERT_TRUE(WaitUntil([&] { return l.Connected(); }));
  // Ten offers without data are all accepted; the eleventh ends the connection with code 12.
  for (int i = 0; i < 10; ++i) Offer("again.bin");
  peer_.Send("{\"$c$\":\"sendfile\",\"name\":\"again.bin\"}");
  ExpectDisconnect(12);
}

TEST_F(FileTest, SecondOfferWhileReceivingDropsTheConnectionSilently) {
  client_udp& l = Connected();
  Offer("half.bin");
  std::vector<uint8_t> file = RandomBytes(3000, 5);
  Packet(file, 0, peer_.NextCount());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Temp("half.bin")); }));
  // A second offer while half.bin is arriving makes the link log in again, visible as a second reg
  // at the peer, with no disconnected notice.
  peer_.Send("{\"$c$\":\"sendfile\",\"name\":\"next.bin\"}");
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("reg") == 2; }));
  ASSERT_TRUE(WaitNotice("connected"));
  for (const auto& n : Notices()) EXPECT_NE(GetValueFromJSON(n, "$c$"), "disconnected");
  (void)l;
}

TEST_F(FileTest, SendingALocalFileTheServerAskedFor) {
  std::vector<uint8_t> file = RandomBytes(5000, 6);
  testsupport::WriteFile(dir_.File("up.bin"), std::string(file.begin(), file.end()));
  // The peer accepts every upload offer at once.
  peer_.OnText([](TestPeer& p, const std::string& t) {
    if (t.find("\"$c$\":\"sendfile\"") != std::string::npos)
      p.Send("{\"$c$\":\"startrecivefile\"}");
  });
  Connected();
  // The missing file is skipped and the next job is still served.
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"nothere.bin\",\"nameinserv\":\"x\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"up.bin\",\"nameinserv\":\"srv\\\\up.bin\"}");
  std::string notice;
  ASSERT_TRUE(WaitNotice("sendfileok", 10000, &notice));
  EXPECT_EQ(notice,
            "{\"$c$\":\"sendfileok\",\"name\":\"up.bin\",\"nameinserv\":\"srv\\\\up.bin\","
            "\"size\":5000}");
  std::string offer;
  ASSERT_TRUE(peer_.WaitText("sendfile", 1000, &offer));
  EXPECT_EQ(offer,
            "{\"$c$\":\"sendfile\",\"name\":\"up.bin\",\"nameinserv\":\"srv\\\\up.bin\","
            "\"tid\":\"" +
                peer_.Tid + "\"}");
  EXPECT_EQ(peer_.Count("sendfile"), 1);  // the missing file was never offered
  auto files = peer_.Files();
  ASSERT_EQ(files.size(), 1u);
  // The peer holds exactly the bytes of the local file.
  EXPECT_EQ(files.begin()->second, file);
}

// The server may ask only for files of the working folder: an absolute name
// (either slash, a drive letter) or one with a ".." step is refused like a
// missing file, and logged.
TEST_F(FileTest, FilesOutsideTheWorkingFolderAreNeverSent) {
  fs::create_directories(dir_.File("temp"));
  testsupport::WriteFile(dir_.File("temp/ok.bin"), "inside");
  testsupport::WriteFile(dir_.File("setup.ini"), "[ServerHost]");
  // The process id keeps the name unique to this run; the file lies just outside the working
  // folder.
  const std::string outside = dir_.File("../outside-" + std::to_string(::getpid()) + ".bin");
  testsupport::WriteFile(outside, "secret");
  peer_.OnText([](TestPeer& p, const std::string& t) {
    if (t.find("\"$c$\":\"sendfile\"") != std::string::npos)
      p.Send("{\"$c$\":\"startrecivefile\"}");
  });
  Connected();
  const std::string base = fs::path(outside).filename().string();
  // Beyond absolute paths, drive letters and .. steps, "./setup.ini" and "temp//ok.bin" are
  // refused too, although both point inside; the accepted names below use backslashes only.
  const std::string refused[] = {"/etc/hostname",      "\\\\etc\\\\hostname",
                                 "../" + base,         "..\\\\" + base,
                                 "temp/../../" + base, "temp\\\\..\\\\..\\\\" + base,
                                 "C:\\\\x.bin",        "c:x.bin",
                                 JSONString(outside),  "./setup.ini",
                                 "temp//ok.bin"};
  for (const std::string& name : refused)
    peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"" + name + "\",\"nameinserv\":\"x\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"temp\\\\ok.bin\",\"nameinserv\":\"a\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"setup.ini\",\"nameinserv\":\"b\"}");
  // Both allowed files must reach the peer, and only they.
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Files().size() == 2; }, 10000));
  auto files = peer_.Files();
  std::vector<std::string> contents;
  for (const auto& [name, bytes] : files) contents.emplace_back(bytes.begin(), bytes.end());
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"[ServerHost]", "inside"}));
  EXPECT_EQ(peer_.Count("sendfile"), 2);
  const std::string log = LinkLog();
  for (const std::string& name : refused)
    EXPECT_NE(log.find("filetoserver refused " + GetValueFromJSON("{\"n\":\"" + name + "\"}", "n")),
              std::string::npos)
        << name;
  fs::remove(outside);
}

// A table file whose packets stop while the tables load: the server has gone
// silent too, but the loss is told as the stalled file (code 12, not the
// silence's 7) and the partial file is gone.
TEST_F(FileTest, AStalledFileWhileTablesLoadIsCode12AndLeavesNothing) {
  struct Loading : TLinkHooks {
    // Tables exist but never finish loading, the state in which the stall must be reported as the
    // file's.
    bool HasTables(client_udp&) override { return true; }
    bool AllTablesLoaded(client_udp&) override { return false; }
  } hooks;
  // Fake time, so only Advance moves the stall deadline.
  UseFakeClock();
  link_test::LinkGuard guard{link_};
  client_udp& l = MakeLink();
  l.SetHooks(&hooks);
  l.SetCredentials("ivan", "pw");
  l.SetConnect(true);
  ASSERT_TRUE(WaitNotice("connected"));
  Offer("object.tbl");
  std::vector<uint8_t> file = RandomBytes(3000, 8);
  Packet(file, 0, peer_.NextCount());
  // The first piece has been counted before the clock is moved.
  ASSERT_TRUE(WaitUntil([&] { return l.ReceiveProgress().received == 960; }));
  // Just past the stall limit after the first piece.
  Advance(client_udp::kFileStallMs + 1);
  ExpectDisconnect(12);
  EXPECT_FALSE(fs::exists(Temp("object.tbl")));
  EXPECT_NE(LinkLog().find(" - file stalled object.tbl "), std::string::npos);
}

// Links planted in the working folder lead nowhere: neither a linked folder
// (temp -> elsewhere, sub -> elsewhere) nor a linked file is offered, however
// the name is written; each refusal is logged.
TEST_F(FileTest, LinksInTheWorkingFolderNeverLeadTheServerOut) {
  const fs::path outside = testsupport::FreshDir("outside");
  testsupport::WriteFile(outside / "secret.txt", "secret");
  fs::create_directories(dir_.File("real"));
  testsupport::WriteFile(dir_.File("real/ok.bin"), "inside");
  // sub leads outside; inner is a relative link to a folder inside, and is refused all the same.
  fs::create_directory_symlink(outside, dir_.File("sub"));
  fs::create_directory_symlink("real", dir_.File("inner"));
  // A file link whose target is outside.
  fs::create_symlink(outside / "secret.txt", dir_.File("file.lnk"));
  peer_.OnText([](TestPeer& p, const std::string& t) {
    if (t.find("\"$c$\":\"sendfile\"") != std::string::npos)
      p.Send("{\"$c$\":\"startrecivefile\"}");
  });
  Connected();
  const std::string refused[] = {"sub\\\\secret.txt", "sub/secret.txt", "file.lnk",
                                 "inner\\\\ok.bin"};
  for (const std::string& name : refused)
    peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"" + name + "\",\"nameinserv\":\"x\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"real\\\\ok.bin\",\"nameinserv\":\"a\"}");
  ASSERT_TRUE(WaitNotice("sendfileok"));
  EXPECT_EQ(peer_.Count("sendfile"), 1);
  ASSERT_EQ(peer_.Files().size(), 1u);
  // Only real\ok.bin, reached without any link, was sent.
  EXPECT_EQ(peer_.Files().begin()->second, (std::vector<uint8_t>{'i', 'n', 's', 'i', 'd', 'e'}));
  const std::string log = LinkLog();
  for (const std::string& name : refused)
    EXPECT_NE(log.find("filetoserver not found (missing, not a file or behind a link) " +
                       GetValueFromJSON("{\"n\":\"" + name + "\"}", "n")),
              std::string::npos)
        << name << "\n"
        << log;
  testsupport::RemoveTree(outside);
}

// A name from the wire is Windows-1251; the file system's is UTF-8. A
// Cyrillic file is found and sent, and a Cyrillic download lands under its
// UTF-8 name; a job whose file is missing is dropped with a log line.
TEST_F(FileTest, CyrillicNamesBothWaysAndAMissingFileIsLogged) {
  // The wire carries the 1251 form of the name, while the file on disk has the UTF-8 name.
  const std::string name1251 = plat::Utf8ToCp1251("Отчёт.txt");
  testsupport::WriteFile(dir_.File("Отчёт.txt"), "report");
  peer_.OnText([](TestPeer& p, const std::string& t) {
    // Answers only sendfile texts that carry a tid.
    if (t.find("\"$c$\":\"sendfile\"") != std::string::npos &&
        t.find("\"tid\"") != std::string::npos)
      p.Send("{\"$c$\":\"startrecivefile\"}");
  });
  Connected();
  // This file does not exist: the job is dropped and logged, and the next one still goes.
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"" + plat::Utf8ToCp1251("Нет.txt") +
             "\",\"nameinserv\":\"x\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"" + name1251 + "\",\"nameinserv\":\"y\"}");
  ASSERT_TRUE(WaitNotice("sendfileok"));
  ASSERT_EQ(peer_.Files().size(), 1u);
  EXPECT_EQ(peer_.Files().begin()->second, (std::vector<uint8_t>{'r', 'e', 'p', 'o', 'r', 't'}));

  Offer(plat::Utf8ToCp1251("Фото.jpg"));
  Packet({'j', 'p', 'g'}, 0, peer_.NextCount());
  std::string notice;
  ASSERT_TRUE(WaitNotice("getfileok", 10000, &notice));
  // The notice keeps the name in 1251, while the file lands under its UTF-8 name.
  EXPECT_EQ(GetValueFromJSON(notice, "name"), plat::Utf8ToCp1251("Фото.jpg"));
  EXPECT_EQ(ReadFile(Temp("Фото.jpg")), "jpg");
  const std::string log = LinkLog();
  EXPECT_NE(log.find("filetoserver not found (missing, not a file or behind a link) " +
                     plat::Utf8ToCp1251("Нет.txt")),
            std::string::npos)
      << log;
}

// The size field holds 32 bits: a file of 4 GiB or more is never offered
// (it would go out with its size cut), and the refusal is logged.
TEST_F(FileTest, AFileOf4GiBOrMoreIsRefused) {
  {
    plat::File f;
    ASSERT_TRUE(f.Open(dir_.File("huge.bin"), plat::File::kCreate));
    // 1 << 32 bytes, exactly 4 GiB, made sparse by truncation; the test is skipped where the file
    // system cannot do that.
    if (!f.Truncate(INT64_C(1) << 32)) GTEST_SKIP() << "no sparse 4 GiB file here";
  }
  testsupport::WriteFile(dir_.File("small.bin"), "s");
  peer_.OnText([](TestPeer& p, const std::string& t) {
    if (t.find("\"$c$\":\"sendfile\"") != std::string::npos)
      p.Send("{\"$c$\":\"startrecivefile\"}");
  });
  Connected();
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"huge.bin\",\"nameinserv\":\"h\"}");
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"small.bin\",\"nameinserv\":\"s\"}");
  ASSERT_TRUE(WaitNotice("sendfileok"));
  // Only small.bin was offered.
  EXPECT_EQ(peer_.Count("sendfile"), 1);
  EXPECT_EQ(peer_.Files().size(), 1u);
  EXPECT_NE(LinkLog().find("filetoserver refused, 4 GiB or more: huge.bin"), std::string::npos);
}

// A file half received when the link stops is of no use to anyone: it goes
// with the link, whatever its name.
TEST_F(FileTest, AFileHalfReceivedAtTheStopIsRemoved) {
  Connected();
  Offer("object_1.tbr");
  Packet(RandomBytes(3000, 9), 0, peer_.NextCount());
  // The first of its 960-byte pieces is in, so the file exists but is incomplete.
  ASSERT_TRUE(WaitUntil([&] { return link_->ReceiveProgress().received == 960; }));
  EXPECT_TRUE(fs::exists(Temp("object_1.tbr")));
  // The file and receiving.tmp exist before this call and must be gone after it, with the stop's
  // log line in its result, so the link's stop happens inside it.
  const std::string log = LinkLog();
  EXPECT_FALSE(fs::exists(Temp("object_1.tbr")));
  EXPECT_FALSE(fs::exists(Temp("receiving.tmp")));
  EXPECT_NE(log.find(" - temp: 1 files nobody took up removed at the stop"), std::string::npos);
}

TEST_F(FileTest, OfferIsRepeatedUntilAccepted) {
  // Fake time makes each repetition of the offer happen on demand.
  UseFakeClock();
  testsupport::WriteFile(dir_.File("up.bin"), "abc");
  Connected();
  peer_.Send("{\"$c$\":\"filetoserver\",\"name\":\"up.bin\",\"nameinserv\":\"s\"}");
  ASSERT_TRUE(peer_.WaitText("sendfile"));
  for (int i = 2; i <= 4; ++i) {
    // Each 51 ms advance must bring exactly one more sendfile, up to four in all.
    Advance(51);
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.Count("sendfile") == i; })) << i;
  }
  // After acceptance the offers stop and the three bytes are sent.
  peer_.Send("{\"$c$\":\"startrecivefile\"}");
  ASSERT_TRUE(WaitNotice("sendfileok"));
  EXPECT_EQ(peer_.Files().begin()->second, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// A 2 MB file from the peer and a 200 KB text to it, byte-exact under loss,
// duplication and reordering.
TEST_F(FileTest, ReliableUnderLossDuplicationAndReordering) {
  client_udp& l = Connected();
  peer_.SetWindow(128, 60);
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Faults are seeded, so each of the three runs can be repeated exactly.
    peer_.SetFaults({0.10, 0.05, 0.05, seed});
    // 2 << 20 bytes, 2 MiB.
    std::vector<uint8_t> file = RandomBytes(2 << 20, seed);
    std::string name = "big" + std::to_string(seed) + ".bin";
    peer_.ServeFile(name, file);
    l.PutSoob("{\"$c$\":\"getfile\",\"name\":\"" + name + "\"}");
    ASSERT_TRUE(WaitNotice("getfileok", 60000));
    EXPECT_EQ(notices_.Last(), "{\"$c$\":\"getfileok\",\"name\":\"" + name + "\"}");
    std::string got = ReadFile(Temp(name));
    EXPECT_TRUE(got == std::string(file.begin(), file.end()));

    std::vector<uint8_t> pad = RandomBytes(200 * 1024, seed + 10);
    std::string text = "{\"$c$\":\"bulk\",\"x\":\"";
    // Only letters a to z, so the text needs no JSON escaping and its length is known in advance.
    for (uint8_t b : pad) text += static_cast<char>('a' + b % 26);
    text += "\"}";
    l.PutSoob(text);
    // Waits until a text of the full length has arrived; the count below then demands exactly one
    // exact copy, so no duplicate got through.
    ASSERT_TRUE(peer_.WaitFor(
        [&] {
          for (const auto& t : peer_.Texts())
            if (t.size() == text.size()) return true;
          return false;
        },
        60000));
    int exact = 0;
    for (const auto& t : peer_.Texts())
      if (t == text) ++exact;
    EXPECT_EQ(exact, 1);
    EXPECT_TRUE(l.Connected());
    // Clears the records so the next seed counts only its own texts.
    peer_.ClearRecords();
  }
}

}  // namespace
