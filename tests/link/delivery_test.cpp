// Delivery of tables, history segments and archives: the real link against the
// scripted peer, and the raw-message and stream rules driven directly.
#include "link/delivery.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "foundation/coding.h"
#include "history/history_writer.h"
#include "platform/text1251.h"
#include "tests/link/link_fixture.h"
#include "tests/tables/writer.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WaitUntil;

namespace {

// Three records: n_abs 11, 12, 13 and a name column.
std::string SmallTable(const std::string& name, const std::vector<std::string>& names,
                       bool blocks = true) {
  // Builds one test table with one record per entry of names; record i gets n_abs 11 + i, p_d 0
  // and its name padded to 21 bytes, so {"a", "b", "c"} yields n_abs 11, 12, 13. Each column's
  // values are packed one after another.
  std::string nabs, pd, text;
  for (size_t i = 0; i < names.size(); ++i) {
    nabs += tw::I32(static_cast<int32_t>(11 + i));
    pd += tw::U8(0);
    text += tw::Fixed(names[i], 21);
  }
  // The fourth value in each column matches the byte width of its packed values: 4 for I32, 1 for
  // U8 and 21 for the fixed name. The blocks flag is passed on to every column, and the photo
  // table in the first link test turns it off.
  std::vector<tw::Col> cols = {{1, "n_abs", 1, 4, 0, 0, nabs, blocks},
                               {2, "p_d", 3, 1, 0, 0, pd, blocks},
                               {3, "name", 2, 21, 0, 0, text, blocks}};
  return tw::TableFile(name, static_cast<int32_t>(names.size()), cols);
}

// An update form writing `text` into the name column of record `index`.
std::string NameForm(const std::string& table, int32_t index, int32_t count,
                     const std::string& text) {
  // Laid out as a 9-byte table name, a 0-based record index, the record count, a 16-byte column
  // name and a 21-byte value, 54 bytes in all. Index 1 lands on the record that NameAt reads as 2.
  return tw::Fixed(table, 9) + tw::I32(index) + tw::I32(count) + tw::Fixed("name", 16) +
         tw::Fixed(text, 21);
}

// Copies the string's chars as bytes for SendBytes and ServeFile, which take byte vectors.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Holds the table lock while reading, because the link's thread may be applying updates to the
// same table. The index is 1-based here: on a table built from {"a", "b", "c"}, NameAt(t, 3) is
// "c".
std::string NameAt(TBaseClient& t, int32_t v) {
  TBaseClient::TableLock g(t);
  return t.FieldAsString("name", v);
}

// A raw record stream record: the 18-byte header and its data.
std::string ZagNet(int32_t command, const std::string& data) {
  // Header fields in order: a 0x01 marker, the command, the data size, an 8-byte field set to 1
  // and a closing 0x02, giving 1 + 4 + 4 + 8 + 1 = 18 bytes. The reader uses the data size to step
  // over records whose command it does not handle.
  std::string r(1, '\x01');
  PutFixed32(r, command);
  PutFixed32(r, static_cast<int32_t>(data.size()));
  PutFixed64(r, 1);
  r += '\x02';
  return r + data;
}

// One of a segment's three parts: sm is the write offset into that part and size is its byte
// length. A size of -1 leaves the part untouched, and 0 empties it.
struct Seg {
  int32_t sm;
  int32_t size;  // -1 absent, 0 empty
  std::string bytes;
};
// A history segment record (command 0220000F): header, then Memo, Zap, Zag.
std::string Segment(const std::string& name, const Seg& memo, const Seg& zap, const Seg& zag) {
  // The segment header is a 31-byte history name followed by an (sm, size) pair for each of Memo,
  // Zap and Zag, so 31 + 24 = 55 bytes. The data of the three parts follows in that same order.
  std::string h = tw::Fixed(name, 31);
  std::string data;
  for (const Seg* s : {&memo, &zap, &zag}) {
    PutFixed32(h, s->sm);
    PutFixed32(h, s->size);
    data += s->bytes;
  }
  // The record's size field stays 0. The tests that chain further records after a segment depend
  // on the segment's own sizes to find where it ends.
  std::string r(1, '\0');
  PutFixed32(r, TDelivery::kHistoryCommand);
  PutFixed32(r, 0);
  PutFixed64(r, 0);
  r += '\0';
  return r + h + data;
}
// A part written from offset 0 with the full length of b, so it replaces the whole part.
Seg Whole(const std::string& b) {
  return {0, static_cast<int32_t>(b.size()), b};
}
// A part written from offset sm, which the tests use to append a tail to existing data.
Seg At(int32_t sm, const std::string& b) {
  return {sm, static_cast<int32_t>(b.size()), b};
}
// A part that the segment leaves alone: size -1 and no bytes.
const Seg kAbsent{0, -1, ""};

// Puts a 4-byte kind before the body. The tests use kind 1 for a history stream, 2 for a record
// update, 3 for a deletion and 4 for a batch.
std::string Raw(int32_t kind, const std::string& rest) {
  std::string r;
  PutFixed32(r, kind);
  return r + rest;
}

// Records every callback the delivery makes, so the rules tests can check logs, notices, sent
// texts and delivery counts without a link.
class RecordingIO : public TDeliveryIO {
 public:
  void Log(const std::string& l) override { logs.push_back(l); }
  void Notice(const std::string& t) override { notices.push_back(t); }
  void HistoryDelivered() override { ++delivered; }
  void Send(const std::string& t) override { sent.push_back(t); }
  std::vector<std::string> logs, notices, sent;
  int delivered = 0;
};

// Builds a day history for 2021-10-18, matching the name hx8_20211018 used throughout. Each event
// gets its own byte and the value 100 + i, so days with different event counts have different Zag
// data. The by-file step of the history test relies on a shorter day's Zag being a prefix of a
// longer day's Zag.
THistoryWriter SampleDay(int events) {
  THistoryWriter w(3, 2021, 10, 18);
  const int32_t tech = w.AddString("Petrov");
  const int32_t kind = w.AddString(W1251("Монтаж"));
  for (int i = 0; i < events; ++i)
    w.AddEvent(kHistWorkStarted, 9, static_cast<uint8_t>(i), 0, 100 + i, -1, tech, kind);
  return w;
}

// Joins every file in the logs folder into one string. The error_code form of the iterator gives
// an empty result when the folder does not exist yet, instead of throwing, so WaitUntil can keep
// polling.
std::string LogText(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "logs", ec))
    all += ReadFile(e.path().string());
  return all;
}

class DeliveryLinkTest : public link_test::LinkTest {
 protected:
  TBaseClient& Table(const std::string& name) {
    // CreateBaseMain returns the new table's index in tables_. The order of Table calls therefore
    // sets the order that the load-order check walks.
    return *tables_[CreateBaseMain(tables_, name, "", false, dir_.Path())];
  }
  // Answers each table request with a table file, as the server does.
  void ServeTables(std::map<std::string, std::pair<std::string, std::string>> files) {
    // Maps each table name to a pair: the JSON fields spliced into the reply (zip and x) and the
    // bytes of the file served.
    files_ = std::move(files);
    peer_.OnText([this](TestPeer& p, const std::string& t) {
      // Only table requests are answered here. Keep-alives and file fetches fall through.
      if (GetValueFromJSON(t, "command") != "gettableraw") return;
      const std::string name = GetValueFromJSON(t, "name");
      {
        std::lock_guard<std::mutex> g(m_);
        requested_.push_back(name);
        // Strictly one at a time: every earlier table has loaded, none later.
        for (auto& tb : tables_) {
          if (tb->NameTable() == name) break;
          if (!tb->FlagLoadData()) order_ok_ = false;
        }
        if (link_->DatabaseLoad()) order_ok_ = false;
        // A server that never answers these requests (silence_ of them).
        if (silence_ > 0) {
          --silence_;
          return;
        }
      }
      // The file is served before the reply that names it, so it is already there when the link
      // fetches it. at throws for a table that was never registered.
      const auto& f = files_.at(name);
      p.ServeFile(name + ".dat", Bytes(f.second));
      p.Send("{\"$c$\":\"tablerawfromfile\",\"name\":\"" + name + "\",\"filename\":\"srv\\\\" +
             name + ".dat\"," + f.first + ",\"size\":\"" + std::to_string(f.second.size()) + "\"}");
    });
  }
  // The delivery keeps pointers to tables_ and to the given histories, so both must outlive the
  // link. The hooks are set before Connected so that the first table request is already handled.
  client_udp& Start(std::vector<THistory*> histories = {}) {
    delivery_ = std::make_unique<TDelivery>(&tables_, std::move(histories));
    client_udp& l = MakeLink();
    l.SetHooks(delivery_.get());
    // Refresh callbacks arrive on the link's thread, so the counts are kept under m_ and read
    // through Refreshes.
    l.SetOnRefreshDatabase([this](TLink&, const std::string& name) {
      std::lock_guard<std::mutex> g(m_);
      ++refreshes_[name];
    });
    return Connected();
  }
  std::map<std::string, int> Refreshes() {
    std::lock_guard<std::mutex> g(m_);
    return refreshes_;
  }
  std::string ServerDir() const {
    // Server-specific files live under temp/<host>-<port>. The history and archive tests expect
    // their year and month folders inside it.
    return dir_.File("temp/127.0.0.1-" + std::to_string(peer_.Port()));
  }

  TBaseList tables_;
  std::unique_ptr<TDelivery> delivery_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  std::mutex m_;
  std::vector<std::string> requested_;
  bool order_ok_ = true;
  int silence_ = 0;
  std::map<std::string, int> refreshes_;
};

TEST_F(DeliveryLinkTest, FourTablesLoadOneAfterAnotherBeforeKeepAlives) {
  for (const char* n : {"object", "mobphoto", "photo", "zamech"}) Table(n);
  ServeTables({
      {"object", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("object", {"a", "b", "c"})}},
      {"mobphoto", {"\"zip\":\"1\",\"x\":\"0\"", tw::Zlib(SmallTable("mobphoto", {"p", "q"}))}},
      {"photo", {"\"zip\":\"0\",\"x\":\"1\"", SmallTable("photo", {"x", "y", "z", "w"}, false)}},
      {"zamech", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("zamech", {"r"})}},
  });
  client_udp& l = Start();
  ASSERT_TRUE(l.DatabaseLoad());
  {
    std::lock_guard<std::mutex> g(m_);
    EXPECT_EQ(requested_, (std::vector<std::string>{"object", "mobphoto", "photo", "zamech"}));
    EXPECT_TRUE(order_ok_);
  }
  std::vector<std::string> loads;
  for (const auto& n : Notices())
    if (GetValueFromJSON(n, "$c$") == "tableload") loads.push_back(n);
  // mobphoto is served compressed, so both its tableload size and its share of SizeLoad are the
  // compressed length, not the length of the table.
  const std::string mob = tw::Zlib(SmallTable("mobphoto", {"p", "q"}));
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[0], "{\"$c$\":\"tableload\",\"name\":\"object\",\"size\":\"" +
                          std::to_string(SmallTable("object", {"a", "b", "c"}).size()) +
                          "\",\"count\":3}");
  EXPECT_EQ(loads[1], "{\"$c$\":\"tableload\",\"name\":\"mobphoto\",\"size\":\"" +
                          std::to_string(mob.size()) + "\",\"count\":2}");
  EXPECT_EQ(GetValueFromJSON(loads[2], "name"), "photo");
  EXPECT_EQ(GetValueFromJSON(loads[3], "name"), "zamech");
  // The zip and x fields of each reply set the table's Zip and tamirx flags: mobphoto was sent
  // with zip 1, and photo with x 1.
  EXPECT_TRUE(tables_[1]->Zip());
  EXPECT_FALSE(tables_[1]->tamirx());
  EXPECT_TRUE(tables_[2]->tamirx());
  EXPECT_EQ(NameAt(*tables_[1], 2), "q");
  // photo was built without blocks and sent with x 1. It still reports its four records.
  EXPECT_EQ(tables_[2]->CountRecord(), 4);  // structure only: counts, no data
  // SizeLoad is the sum of the bytes of the four files as served.
  EXPECT_EQ(l.Diagnostics().SizeLoad,
            static_cast<int64_t>(SmallTable("object", {"a", "b", "c"}).size() + mob.size() +
                                 SmallTable("photo", {"x", "y", "z", "w"}, false).size() +
                                 SmallTable("zamech", {"r"}).size()));
  // Each fetched table file is removed from temp once it has been loaded.
  for (const char* n : {"object", "mobphoto", "photo", "zamech"})
    EXPECT_FALSE(fs::exists(dir_.File(std::string("temp/") + n + ".dat"))) << n;
  // Keep-alives only once every table is in.
  ASSERT_TRUE(peer_.WaitText("testex"));
  const auto texts = peer_.Texts();
  // Finds the last file fetch and the first keep-alive. Every getfile must come before any testex.
  size_t last_getfile = 0, first_testex = texts.size();
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string c = GetValueFromJSON(texts[i], "$c$");
    if (c == "getfile") last_getfile = i;
    if (c == "testex" && first_testex == texts.size()) first_testex = i;
  }
  EXPECT_LT(last_getfile, first_testex);
  // The final fetch is for zamech, from the client9 folder for this tId, and asks the server to
  // delete the file after sending it.
  EXPECT_EQ(texts[last_getfile], "{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" +
                                     l.Diagnostics().tId +
                                     "\\\\zamech.dat\",\"name\":\"zamech.dat\",\"delete\":1}");
  // Each loaded table raised its refresh once.
  EXPECT_TRUE(WaitUntil([&] { return Refreshes().size() == 4; }));
  for (const auto& [name, n] : Refreshes()) EXPECT_EQ(n, 1) << name;
  // The log keeps the fetch request text for each table. It is polled because the log is written
  // from the link's thread.
  EXPECT_TRUE(WaitUntil([&] {
    return LogText(dir_.Path())
               .find("table object file {\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" +
                     l.Diagnostics().tId + "\\\\object.dat\",\"name\":\"object.dat\"}") !=
           std::string::npos;
  }));
}

// A table whose load keeps failing (here: memory runs short while its file is
// read) is asked for again after 5 s, 15 s, 45 s and then every 2 minutes,
// on the same log-in, with the tables after it waiting; from the second
// failure the operator is told why and when it is tried again.
TEST_F(DeliveryLinkTest, ATableThatFailsToLoadIsAskedForAgainAfterLongerPauses) {
  // The fake clock lets the test step exactly to one millisecond before each pause ends, and then
  // onto it.
  UseFakeClock();
  Table("object");
  Table("zamech");
  ServeTables({
      {"object", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("object", {"a", "b", "c"})}},
      {"zamech", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("zamech", {"r"})}},
  });
  const int kFailures = 5;
  std::atomic<int> loads{0};
  // The first five reads of object's file throw bad_alloc. The sixth load gets through, which ends
  // the loop.
  tables_[0]->SetStepHook([&](const char* step) {
    if (std::string(step) == "table file" && ++loads <= kFailures) throw std::bad_alloc();
  });
  delivery_ = std::make_unique<TDelivery>(&tables_, std::vector<THistory*>{});
  client_udp& l = MakeLink();
  l.SetHooks(delivery_.get());
  l.SetCredentials("ivan", "pw");
  l.SetConnect(true);
  ASSERT_TRUE(WaitNotice("connected"));
  auto asked = [&](const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    return std::count(requested_.begin(), requested_.end(), name);
  };
  const std::string why = W1251("недостаточно памяти");
  // The pause before each next try, and the problem text the status shows after that failure.
  // After the first failure the status stays empty. From the second on it carries the reason and
  // the pause, for example 45000 ms shown as "45 с".
  const struct {
    int64_t delay_ms;
    std::string shown;
  } steps[kFailures] = {
      {5000, ""},
      {15000, LoadProblemText("object", why, 15000)},
      {45000, LoadProblemText("object", why, 45000)},
      {120000, LoadProblemText("object", why, 120000)},
      {120000, LoadProblemText("object", why, 120000)},
  };
  EXPECT_EQ(steps[2].shown,
            W1251("Таблица object не загружена: недостаточно памяти. Повтор через 45 с."));
  for (int i = 0; i < kFailures; ++i) {
    SCOPED_TRACE(i);
    // The load failed: the table is neither loaded nor asked for.
    ASSERT_TRUE(WaitUntil([&] {
      return asked("object") == i + 1 && loads.load() == i + 1 && !tables_[0]->StartLoad();
    }));
    ASSERT_TRUE(WaitUntil([&] { return l.Status().LoadProblem == steps[i].shown; }))
        << l.Status().LoadProblem;
    // One millisecond short of the pause, object must not be asked for again and the database is
    // not complete. One more millisecond brings the next request.
    Advance(steps[i].delay_ms - 1);
    ASSERT_TRUE(Settled(l));
    EXPECT_EQ(asked("object"), i + 1) << "asked again too early";
    EXPECT_FALSE(l.DatabaseLoad());
    Advance(1);
  }
  // The sixth try succeeds: zamech, which waited behind object, is asked for only once, and the
  // problem text is cleared.
  ASSERT_TRUE(WaitUntil([&] { return l.DatabaseLoad(); }));
  EXPECT_EQ(asked("object"), kFailures + 1);
  EXPECT_EQ(asked("zamech"), 1);
  EXPECT_EQ(NameAt(*tables_[0], 3), "c");
  EXPECT_EQ(l.Status().LoadProblem, "");
  // All on the one log-in.
  EXPECT_EQ(peer_.Count("reg"), 1);
  const std::string log = LinkLog();
  EXPECT_NE(log.find("table object not loaded (1 in a row): " + why + "; next try in 5 s"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("table object not loaded (4 in a row): " + why + "; next try in 120 s"),
            std::string::npos);
}

// A step on another thread that runs short of memory (the main thread's
// visible order or index of a loaded table) drops the table; the link loads
// it again after the pause, without a new log-in.
TEST_F(DeliveryLinkTest, AFailureReportedOnALoadedTableLoadsItAgain) {
  UseFakeClock();
  Table("object");
  ServeTables({{"object", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("object", {"a", "b", "c"})}}});
  client_udp& l = Start();
  ASSERT_TRUE(l.DatabaseLoad());
  // Makes the next RefreshData fail at its visible-order step, as though memory ran short while a
  // page rebuilt the view.
  tables_[0]->SetStepHook([](const char* step) {
    if (std::string(step) == "visible order") throw std::bad_alloc();
  });
  tables_[0]->RefreshData();  // as a page would, on its own thread
  tables_[0]->SetStepHook(nullptr);
  // The failure drops the table to zero records and the database counts as not loaded. The reload
  // then waits out the first 5000 ms pause.
  ASSERT_TRUE(WaitUntil([&] { return !l.DatabaseLoad(); }));
  EXPECT_EQ(tables_[0]->Count(), 0);
  Advance(4999);
  ASSERT_TRUE(Settled(l));
  EXPECT_FALSE(l.DatabaseLoad());
  Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return l.DatabaseLoad(); }));
  EXPECT_EQ(NameAt(*tables_[0], 3), "c");
  EXPECT_EQ(peer_.Count("reg"), 1);
}

// A table whose load ends in the server's silence (its file never comes) is
// that table's failure too: after the loss and the new log-in it is asked for
// only when its pause is over.
TEST_F(DeliveryLinkTest, ALoadLostToSilenceWaitsForItsPause) {
  UseFakeClock();
  Table("object");
  ServeTables({{"object", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("object", {"a", "b", "c"})}}});
  // The first request for object gets no reply, so its file never comes.
  silence_ = 1;
  delivery_ = std::make_unique<TDelivery>(&tables_, std::vector<THistory*>{});
  client_udp& l = MakeLink();
  l.SetHooks(delivery_.get());
  l.SetCredentials("ivan", "pw");
  l.SetConnect(true);
  ASSERT_TRUE(WaitNotice("connected"));
  auto asked = [&] {
    std::lock_guard<std::mutex> g(m_);
    return requested_.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return asked() == 1; }));
  ASSERT_TRUE(Settled(l));
  // Waits 30001 ms with no reply. The link then drops with reason 7, and that loss counts as
  // object's first failure.
  Advance(30001);
  ASSERT_TRUE(WaitNotice("disconnected"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"disconnected\",\"p\":7}"));
  // Logged in again at once, but the table waits.
  ASSERT_TRUE(WaitNotice("connected"));
  ASSERT_TRUE(Settled(l));
  // The link logs in again straight away, but object is not asked for again until its 5000 ms
  // pause has run.
  EXPECT_EQ(asked(), 1u);
  Advance(5000);
  ASSERT_TRUE(WaitUntil([&] { return l.DatabaseLoad(); }));
  EXPECT_EQ(asked(), 2u);
  EXPECT_NE(LinkLog().find("table object not loaded (1 in a row): " + DisconnectReason(7) +
                           "; next try in 5 s"),
            std::string::npos);
}

TEST(LoadBackoff, PausesGrowThenStayAtTwoMinutes) {
  TLoadBackoff b;
  // A name with no failures is due at any time.
  EXPECT_TRUE(b.Due("object", 0));
  const int64_t delays[] = {5000, 15000, 45000, 120000, 120000};
  int64_t now = 1000;
  for (int i = 0; i < 5; ++i) {
    // Each failure raises the count by one and takes the next pause: 5000, 15000, 45000 ms, then
    // 120000 ms from the fourth on. The table falls due exactly at failure time plus the pause,
    // never earlier.
    const TLoadBackoff::TFailure f = b.Failed("object", now);
    EXPECT_EQ(f.count, i + 1);
    EXPECT_EQ(f.delay_ms, delays[i]);
    EXPECT_FALSE(b.Due("object", now + delays[i] - 1));
    EXPECT_TRUE(b.Due("object", now + delays[i]));
    EXPECT_TRUE(b.Due("zamech", now)) << "another table is not held back";
    now += delays[i];
  }
  // Succeeded clears the record and returns true only when there was one to clear. After it, the
  // next failure starts again at 5000 ms.
  EXPECT_TRUE(b.Succeeded("object"));
  EXPECT_FALSE(b.Succeeded("object"));
  EXPECT_EQ(b.Failed("object", now).delay_ms, 5000);
}

TEST_F(DeliveryLinkTest, PushedUpdatesAndDeletionsRefreshOncePerTable) {
  Table("object");
  Table("photo");
  ServeTables({{"object", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("object", {"a", "b", "c"})}},
               {"photo", {"\"zip\":\"0\",\"x\":\"0\"", SmallTable("photo", {"x", "y"})}}});
  Start();
  // Each table raised one refresh when it loaded, so the counts below start from 1 each.
  ASSERT_TRUE(WaitUntil([&] { return Refreshes().size() == 2; }));
  auto wait_counts = [&](int object, int photo) {
    return WaitUntil([&] {
      auto r = Refreshes();
      return r["object"] == object && r["photo"] == photo;
    });
  };
  // Raw kind 2: a record update.
  peer_.SendBytes(Bytes(Raw(2, NameForm("object", 1, 3, "B2"))), kTypeRaw2);
  ASSERT_TRUE(wait_counts(2, 1));
  EXPECT_EQ(NameAt(*tables_[0], 2), "B2");
  // The same by message.
  const std::string form = NameForm("photo", 0, 2, "X2");
  peer_.Send("{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"photo\",\"fields\":\"" +
             BytesToHex(reinterpret_cast<const uint8_t*>(form.data()), form.size()) +
             "\",\"pos\":\"0\"}");
  ASSERT_TRUE(wait_counts(2, 2));
  EXPECT_EQ(NameAt(*tables_[1], 1), "X2");
  // Raw kind 3: a deletion, by n_abs.
  peer_.SendBytes(Bytes(Raw(3, tw::Fixed("object", 9) + tw::I32(13))), kTypeRaw3);
  ASSERT_TRUE(wait_counts(3, 2));
  EXPECT_EQ(tables_[0]->Count(), 2);
  // A batch touching both tables, and a malformed message: one refresh each.
  std::string batch(1, '\x02');
  const std::string b1 = Raw(2, NameForm("object", 0, 3, "A3"));
  const std::string b2 = Raw(3, tw::Fixed("photo", 9) + tw::I32(11));
  batch +=
      tw::I32(static_cast<int32_t>(b1.size())) + b1 + tw::I32(static_cast<int32_t>(b2.size())) + b2;
  // Malformed hex for photo, sent just before the batch. The batch refreshes object and photo once
  // each, and the bad message must add nothing.
  peer_.Send(
      "{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"photo\",\"fields\":\"zz\",\"pos\":\"0\"}");
  peer_.SendBytes(Bytes(Raw(4, batch)), kTypeRaw2);
  ASSERT_TRUE(wait_counts(4, 3));
  EXPECT_EQ(NameAt(*tables_[0], 1), "A3");
  EXPECT_EQ(tables_[1]->Count(), 1);
  // A sound update of the other table by message, sent after the malformed one:
  // once it is handled, so is the malformed one.
  const std::string marker = NameForm("object", 0, 3, "A4");
  peer_.Send("{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"object\",\"fields\":\"" +
             BytesToHex(reinterpret_cast<const uint8_t*>(marker.data()), marker.size()) +
             "\",\"pos\":\"0\"}");
  ASSERT_TRUE(wait_counts(5, 3));
  EXPECT_EQ(NameAt(*tables_[0], 1), "A4");
  EXPECT_EQ(Refreshes()["photo"], 3) << "the malformed update changed nothing";
  EXPECT_TRUE(link_->Connected());
}

TEST_F(DeliveryLinkTest, HistoryArrivesInMemoryAndByFile) {
  // An old flat file waits in the server folder.
  const THistoryWriter day = SampleDay(3);
  // Puts a 5-byte flat Zag file at the root of the server folder. Loading moves it into the
  // 2021/10 folder taken from the name, and the history then reports a Zag of 5 bytes.
  fs::create_directories(ServerDir());
  testsupport::WriteFile(ServerDir() + "/hx8_20211018.fz8", day.Zag().substr(0, 5));
  THistory h("hx8_20211018", dir_.Path());
  Start({&h});
  const std::string stem = ServerDir() + "/2021/10/hx8_20211018";
  ASSERT_TRUE(WaitUntil([&] { return h.REfresh.load(); }));
  EXPECT_EQ(h.ServerPort, "127.0.0.1-" + std::to_string(peer_.Port()) + "/");
  EXPECT_FALSE(fs::exists(ServerDir() + "/hx8_20211018.fz8"));
  EXPECT_EQ(ReadFile(stem + ".fz8"), day.Zag().substr(0, 5));
  EXPECT_EQ(h.Snapshot().Ot, 5);
  // The keep-alive reports what was loaded.
  std::string ka;
  ASSERT_TRUE(peer_.WaitText("testex", 10000, &ka));
  // The keep-alive reports, for each history, how many bytes of Memo, Zap and Zag it holds: 0, 0
  // and 5 here.
  EXPECT_NE(ka.find("\"history\":[{\"name\":\"hx8_20211018\",\"smmemo\":\"0\",\"smzap\":\"0\","
                    "\"smzag\":\"5\"}]"),
            std::string::npos)
      << ka;
  EXPECT_TRUE(h.NotSoob);

  // In memory: a record of another command, a segment for an unknown object,
  // then ours; the same Zag offset again brings no second "refsoob".
  h.REfresh = false;
  // The reader must skip the command-7 record and the segment for an unknown history, then apply
  // ours. The Zag tail written at offset 5 completes the day, and the notice reports offset 5 and
  // the tail's length.
  const std::string stream =
      ZagNet(7, "ignored") + Segment("hx8_19990101", Whole("mmmm"), Whole("zzzz"), Whole("gggg")) +
      Segment("hx8_20211018", Whole(day.Memo()), Whole(day.Zap()), At(5, day.Zag().substr(5)));
  peer_.SendBytes(Bytes(Raw(1, stream)), kTypeRaw2);
  ASSERT_TRUE(WaitNotice("refsoob"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"refsoob\",\"name\":\"hx8_20211018\",\"sm\":\"5\",\"si\":\"" +
                        std::to_string(day.Zag().size() - 5) + "\"}"));
  EXPECT_TRUE(h.REfresh);
  EXPECT_FALSE(h.NotSoob);
  THistoryData d = h.Snapshot();
  EXPECT_EQ(d.Zag, day.Zag());
  EXPECT_EQ(d.Zap, day.Zap());
  EXPECT_EQ(d.Memo, day.Memo());
  EXPECT_EQ(d.Year, 2021);
  EXPECT_EQ(d.Day, 18);
  EXPECT_EQ(ReadFile(stem + ".fz8"), day.Zag());
  EXPECT_EQ(ReadFile(stem + ".fp8"), day.Zap());
  EXPECT_EQ(ReadFile(stem + ".fm8"), day.Memo());
  // The delivery lifted the 20-second pause: the next keep-alive reports again.
  peer_.ClearRecords();
  EXPECT_TRUE(peer_.WaitFor(
      [&] {
        for (const auto& t : peer_.Texts())
          if (t.find("\"smzag\":\"" + std::to_string(day.Zag().size()) + "\"") != std::string::npos)
            return true;
        return false;
      },
      8000));

  // The same Zag offset again, with an emptied Zap: no second notice. (A
  // segment record needs at least one data byte to be read at all.)
  peer_.SendBytes(Bytes(Raw(1, Segment("hx8_20211018", At(0, day.Memo().substr(0, 1)), {0, 0, ""},
                                       {5, -1, ""}))),
                  kTypeRaw2);
  ASSERT_TRUE(WaitUntil([&] { return h.Snapshot().Zap.empty(); }));
  EXPECT_EQ(ReadFile(stem + ".fp8"), "");

  // By file: "testex" names it, the link fetches and applies it.
  const THistoryWriter more = SampleDay(5);
  const std::string file = "XXXX" + Segment("hx8_20211018", kAbsent, Whole(more.Zap()),
                                            At(static_cast<int32_t>(day.Zag().size()),
                                               more.Zag().substr(day.Zag().size())));
  peer_.ServeFile("h1.dat", Bytes(file));
  peer_.Send("{\"$c$\":\"testex\",\"messages\":{\"filename\":\"h1.dat\"}}");
  ASSERT_TRUE(WaitNotice("getfileok"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"tosoob\",\"data\":\"messages\"}"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"getfileok\",\"name\":\"h1.dat\"}"));
  d = h.Snapshot();
  EXPECT_EQ(d.Zag, more.Zag());
  EXPECT_EQ(d.Zap, more.Zap());
  EXPECT_EQ(ReadFile(stem + ".fz8"), more.Zag());
  EXPECT_FALSE(fs::exists(dir_.File("temp/h1.dat")));
  // Across the whole run only the first in-memory delivery raised refsoob.
  int refsoob = 0;
  for (const auto& n : Notices()) refsoob += GetValueFromJSON(n, "$c$") == "refsoob";
  EXPECT_EQ(refsoob, 1);
  EXPECT_TRUE(WaitUntil([&] {
    return LogText(dir_.Path()).find(W1251("Разбор сообщений ") + "hx8_20211018 -1") !=
           std::string::npos;
  }));
}

TEST_F(DeliveryLinkTest, ArchiveWritesItsThreeFilesAndHistoryFilesAreRequested) {
  Start();
  // The archive header is the 31-byte name and then (sm, size) pairs for Memo, Zap and Zag: 3, 4
  // and 5 bytes, which the data supplies as "mmm", "pppp" and "zzzzz".
  std::string header = tw::Fixed("hx8_202109", 31);
  for (int32_t v : {0, 3, 0, 4, 0, 5}) PutFixed32(header, v);
  peer_.ServeFile("hx8_202109.arc", Bytes(header + "mmm" + "pppp" + "zzzzz"));
  peer_.Send(
      "{\"$c$\":\"getarchiveok\",\"name\":\"hx8_202109\",\"filename\":\"arch\\\\hx8_202109.arc\"}");
  ASSERT_TRUE(WaitNotice("archiveload"));
  EXPECT_TRUE(HasNotice("{\"$c$\":\"archiveload\",\"name\":\"hx8_202109\"}"));
  // The files land under 2021/09, taken from the archive name, in the server's folder. The fetched
  // .arc is removed and ArchiveFileName is cleared.
  const std::string stem = ServerDir() + "/2021/09/hx8_202109";
  EXPECT_EQ(ReadFile(stem + ".fm8"), "mmm");
  EXPECT_EQ(ReadFile(stem + ".fp8"), "pppp");
  EXPECT_EQ(ReadFile(stem + ".fz8"), "zzzzz");
  EXPECT_FALSE(fs::exists(dir_.File("temp/hx8_202109.arc")));
  EXPECT_TRUE(delivery_->ArchiveFileName.empty());
  bool asked = false;
  for (const auto& t : peer_.Texts())
    asked |= t ==
             "{\"$c$\":\"getfile\",\"nameinserv\":\"arch\\\\hx8_202109.arc\",\"name\":"
             "\"hx8_202109.arc\",\"delete\":1}";
  EXPECT_TRUE(asked);
  // "historyfromfile" asks for the named file as it was given, with the tid.
  peer_.Send("{\"$c$\":\"historyfromfile\",\"filename\":\"h\\\\x.dat\"}");
  // The reply names the file exactly as text with a single backslash and carries the link's tId,
  // where the archive fetch carried delete instead.
  const std::string want = "{\"$c$\":\"getfile\",\"nameinserv\":\"h\\x.dat\",\"tid\":\"" +
                           link_->Diagnostics().tId + "\"}";
  EXPECT_TRUE(peer_.WaitFor([&] {
    for (const auto& t : peer_.Texts())
      if (t == want) return true;
    return false;
  }));
}

// --- the rules without a link ---

class DeliveryRules : public ::testing::Test {
 protected:
  // dir is declared before h and d, so it is built first and h can safely use its path.
  // MaxHistoryArray 65536 caps segment offsets, so the 1 GiB offset in the cap test goes well past
  // it.
  DeliveryRules() : h("hx8_20211018", dir.Path()), d(&tables, {&h}) {
    h.ServerPort = "srv/";
    d.MaxHistoryArray = 1 << 16;
  }
  void Apply(const std::string& raw) {
    d.ApplyRaw(io, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }
  testsupport::TempFolder dir;
  TBaseList tables;
  THistory h;
  TDelivery d;
  RecordingIO io;
};

TEST_F(DeliveryRules, BatchesAndUnknownKinds) {
  // A batch announcing 0 items logs "raw10 0" and applies nothing.
  Apply(Raw(4, std::string(1, '\0')));
  EXPECT_EQ(io.logs, std::vector<std::string>{"raw10 0"});
  // Lengths past the message end the batch; nothing is read beyond it.
  Apply(Raw(4, std::string("\x03", 1) + tw::I32(1000) + "abc"));
  Apply(Raw(4, std::string("\x01", 1) + tw::I32(-4)));
  Apply(Raw(9, "whatever"));
  Apply("\x01\x00");
  EXPECT_EQ(io.logs, (std::vector<std::string>{"raw10 0", "raw10 3", "raw10 1"}));
  EXPECT_TRUE(io.notices.empty());
  EXPECT_EQ(io.delivered, 0);
}

TEST_F(DeliveryRules, SegmentsBeyondTheCapAreSkippedAndTheNextRecordRead) {
  const THistoryWriter day = SampleDay(2);
  // The first two segments are rejected, one for an offset past the cap and one for a negative
  // offset. Each logs an error and the reader moves on. The empty command-5 record is skipped, and
  // only the last segment is applied.
  const std::string stream =
      Segment("hx8_20211018", kAbsent, At(int32_t{1} << 30, "xxxx"), kAbsent) +  // 1 GiB offset
      Segment("hx8_20211018", At(-8, "mm"), kAbsent, kAbsent) +                  // negative offset
      ZagNet(5, "") +
      Segment("hx8_20211018", Whole(day.Memo()), Whole(day.Zap()), Whole(day.Zag()));
  Apply(Raw(1, stream));
  const THistoryData s = h.Snapshot();
  EXPECT_EQ(s.Zap, day.Zap());
  EXPECT_EQ(s.Memo, day.Memo());
  EXPECT_EQ(s.Zag, day.Zag());
  // TypeFile 3 matches the first value passed to the writer in SampleDay.
  EXPECT_EQ(s.TypeFile, 3);
  int errors = 0;
  for (const auto& l : io.logs) errors += l.rfind(W1251("Ошибка "), 0) == 0;
  EXPECT_EQ(errors, 2);
  // HistoryDelivered is called once for the kind-1 message, however many records it holds.
  EXPECT_EQ(io.delivered, 1);
  EXPECT_TRUE(io.notices.empty());  // every SmZag was 0, as LastSmS: no "refsoob"
}

TEST_F(DeliveryRules, MalformedStreamsStop) {
  // A negative data size would walk backwards.
  std::string bad(1, '\0');
  // A data size of -18 would step back over the record's own 18-byte header. The reader stops
  // instead, and the 60 zero bytes after it are never read as records.
  PutFixed32(bad, 77);
  PutFixed32(bad, -18);
  PutFixed64(bad, 0);
  bad += '\0';
  Apply(Raw(1, bad + std::string(60, '\0')));
  // A short tail is not interpreted.
  Apply(Raw(1, Segment("hx8_20211018", Whole("m"), kAbsent, kAbsent).substr(0, 55)));
  EXPECT_TRUE(h.Snapshot().Memo.empty());
  EXPECT_EQ(io.delivered, 2);
}

TEST_F(DeliveryRules, RefreshDataNeedsValidHexAndPosition) {
  const int i = CreateBaseMain(tables, "object", "", false, dir.Path());
  TBaseClient& t = *tables[i];
  testsupport::WriteFile(dir.File("temp/o.dat"), SmallTable("object", {"a", "b"}));
  t.LoadFromFile(dir.File("temp/o.dat"));
  const std::string form = NameForm("object", 0, 2, "Z");
  const std::string hex = BytesToHex(reinterpret_cast<const uint8_t*>(form.data()), form.size());
  // Only the first case applies. The others have a non-hex digit, a position that is not a number,
  // an empty position, a negative position, a position too large for 32 bits, and empty fields. A
  // table name that is not known is refused as well.
  const struct {
    std::string fields, pos;
    bool applied;
  } cases[] = {
      {hex, "0", true},   {hex.substr(0, 5) + "g" + hex.substr(6), "0", false},
      {hex, "x1", false}, {hex, "", false},
      {hex, "-1", false}, {hex, "99999999999", false},
      {"", "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.ApplyRefreshData(io,
                                 "{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"object\","
                                 "\"fields\":\"" +
                                     c.fields + "\",\"pos\":\"" + c.pos + "\"}"),
              c.applied)
        << c.fields << " / " << c.pos;
  }
  EXPECT_FALSE(d.ApplyRefreshData(io,
                                  "{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"nosuch\","
                                  "\"fields\":\"" +
                                      hex + "\",\"pos\":\"0\"}"));
  // The one accepted form wrote "Z" into record 0, which NameAt reads as 1.
  EXPECT_EQ(NameAt(t, 1), "Z");
}

TEST_F(DeliveryRules, ArchivesWithUnsafeNamesWriteNothing) {
  // These names climb out of the folder, contain a backslash, or have nothing after the prefix.
  // Each is refused before any file is written.
  for (const std::string name : {"../x_2021", "x_20\\21", "hx8_"}) {
    std::string arc = tw::Fixed(name, 31);
    for (int32_t v : {0, 1, 0, 1, 0, 1}) PutFixed32(arc, v);
    testsupport::WriteFile(dir.File("temp/a.arc"), arc + "abc");
    EXPECT_FALSE(d.ApplyArchive(io, dir.File("temp/a.arc"), dir.Path(), "srv/")) << name;
  }
  EXPECT_TRUE(io.notices.empty());
  // Counts every regular file other than the input archive. None may exist, not even in a folder
  // outside the history tree.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
    files += e.is_regular_file() && e.path().filename() != "a.arc";
  EXPECT_EQ(files, 0u);
}

TEST_F(DeliveryRules, ArchiveLeavesAbsentSegmentsAlone) {
  const std::string stem = dir.File("temp/srv/2021/09/hx8_202109");
  fs::create_directories(fs::path(stem).parent_path());
  testsupport::WriteFile(stem + ".fm8", "old memo");
  testsupport::WriteFile(stem + ".fp8", "old zap");
  std::string arc = tw::Fixed("hx8_202109", 31);
  // Memo has size -1 and is left alone, Zap has size 0 and is emptied, and Zag gets 2 bytes. The
  // old .fm8 survives, the .fp8 becomes empty and the .fz8 holds "zz".
  for (int32_t v : {0, -1, 0, 0, 0, 2}) PutFixed32(arc, v);
  testsupport::WriteFile(dir.File("temp/a.arc"), arc + "zz");
  d.ArchiveFileName = "a.arc";
  ASSERT_TRUE(d.ApplyArchive(io, dir.File("temp/a.arc"), dir.Path(), "srv/"));
  EXPECT_EQ(ReadFile(stem + ".fm8"), "old memo");
  EXPECT_EQ(ReadFile(stem + ".fp8"), "");
  EXPECT_EQ(ReadFile(stem + ".fz8"), "zz");
  EXPECT_EQ(io.notices,
            std::vector<std::string>{"{\"$c$\":\"archiveload\",\"name\":\"hx8_202109\"}"});
  EXPECT_TRUE(d.ArchiveFileName.empty());
}

}  // namespace
