// The diagnostic snapshot: the option, the JSON it writes and the rewriting.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

#include "app/state_dump.h"
#include "link/link.h"
#include "platform/files.h"
#include "teh_fixture.h"

namespace teh {
namespace {

QJsonObject Parse(const std::string& text) {
  QJsonParseError err;
  QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
  return d.object();
}

TEST_F(TehTest, StateDumpShowsLinkTablesAndTechnicians) {
  Make();
  LoadObjects({{5, "Банк", "Центральный", "ул. Ленина, 1", 37.62, 55.75}});
  PutHistory({{kHistWorkStarted, 9, 5, 5, "Банк", "Иванов", "Монтаж"}});
  page_->Timer1Timer();
  // A link that is never told to connect sends nothing.
  std::unique_ptr<TLink> link = MakeLink("id", 9, "127.0.0.1, 10.0.0.1", wd_);

  const QJsonObject o = Parse(StateDumpJson(CollectState(link.get(), &tables_, page_.get())));
  const QJsonObject l = o["link"].toObject();
  EXPECT_EQ(l["port"].toInt(), 9);
  EXPECT_EQ(l["hosts"].toArray().size(), 2);
  EXPECT_FALSE(l["connect"].toBool(true));
  EXPECT_FALSE(l["connected"].toBool(true));
  EXPECT_FALSE(l["tables_loaded"].toBool(true));
  EXPECT_EQ(o["tables"].toObject()["object"].toInt(), 1);
  // Completed table loads, counted so that a reload shows even when it is
  // over between two snapshots.
  EXPECT_EQ(o["loads"].toInt(-1), 1);
  LoadObjects({{5, "Банк", "Центральный", "ул. Ленина, 1", 37.62, 55.75}});
  EXPECT_EQ(
      Parse(StateDumpJson(CollectState(link.get(), &tables_, page_.get())))["loads"].toInt(-1), 2);
  const QJsonArray t = o["technicians"].toArray();
  ASSERT_EQ(t.size(), 1);
  const QJsonObject e = t[0].toObject();
  EXPECT_EQ(e["name"].toString(), QString::fromUtf8("Иванов"));
  EXPECT_EQ(e["status"].toString(), QString::fromUtf8("На объекте"));
  EXPECT_EQ(e["work_kind"].toString(), QString::fromUtf8("Монтаж"));
  EXPECT_EQ(e["object"].toInt(), 5);
  EXPECT_EQ(e["address"].toString(), QString::fromUtf8("Центральный - ул. Ленина, 1"));
  EXPECT_EQ(e["start_minute"].toInt(), 545);
  EXPECT_EQ(e["start"].toString(), QStringLiteral("09:05"));
  link->Terminate();

  // Before the window has a link or a page there is still a snapshot.
  const QJsonObject bare = Parse(StateDumpJson(CollectState(nullptr, nullptr, nullptr)));
  EXPECT_TRUE(bare["link"].isNull());
  EXPECT_FALSE(bare.contains("technicians"));
}

TEST_F(TehTest, StateDumpRewritesItsFileWhileTheLoopRuns) {
  const std::string path = wd_ + "state.json";
  int calls = 0;
  TStateDump dump(
      path,
      [&] {
        ++calls;
        TStateSnapshot s;
        s.Tables.push_back({"object", calls});
        return s;
      },
      nullptr, 20);
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(path, text));  // written at once
  EXPECT_EQ(Parse(text)["tables"].toObject()["object"].toInt(), 1);
  QElapsedTimer t;
  t.start();
  while (calls < 3 && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_GE(calls, 3);
  ASSERT_TRUE(plat::ReadWholeFile(path, text));
  EXPECT_EQ(Parse(text)["tables"].toObject()["object"].toInt(), calls);

  // A folder that is not there: the write fails and says so.
  TStateDump nowhere(wd_ + "no/such/dir/state.json", [] { return TStateSnapshot{}; });
  EXPECT_FALSE(nowhere.WriteNow());
}

TEST_F(TehTest, StateDumpAtRestIsRewrittenOnlyWhenSomethingChanged) {
  const std::string path = wd_ + "state.json";
  int calls = 0, records = 5;
  int64_t stall_us = 0;  // the next look's stall, then none
  TStateDump dump(
      path,
      [&] {
        ++calls;
        TStateSnapshot s;
        s.Time = 46000 + calls / 86400.0;  // the clock moves at every look
        s.HasStalls = true;
        s.Events = static_cast<uint64_t>(calls) * 10;
        s.RecentStallUs = std::exchange(stall_us, 0);
        s.StallHistogram = {{"<1 ms", static_cast<uint64_t>(calls) * 9}};
        s.Tables.push_back({"object", records});
        return s;
      },
      nullptr, 20);
  auto look = [&](int n) {
    QElapsedTimer t;
    t.start();
    const int until = calls + n;
    while (calls < until && t.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_GE(calls, until);
  };
  auto written = [&] {
    std::string text;
    EXPECT_TRUE(plat::ReadWholeFile(path, text));
    return Parse(text);
  };
  const QString first = written()["time"].toString();
  look(4);
  EXPECT_EQ(written()["time"].toString(), first) << "only the clock moved: nothing written";

  stall_us = 20000;  // a stall worth telling is written at the next look
  look(2);
  EXPECT_NE(written()["time"].toString(), first);
  EXPECT_DOUBLE_EQ(written()["main_thread"].toObject()["longest_stall_since_last_ms"].toDouble(),
                   20.0);

  // A short stall waits for the next change and is counted in it.
  stall_us = 3000;
  look(3);
  EXPECT_DOUBLE_EQ(written()["main_thread"].toObject()["longest_stall_since_last_ms"].toDouble(),
                   20.0);
  records = 6;
  look(2);
  EXPECT_EQ(written()["tables"].toObject()["object"].toInt(), 6);
  EXPECT_DOUBLE_EQ(written()["main_thread"].toObject()["longest_stall_since_last_ms"].toDouble(),
                   3.0);
}

}  // namespace
}  // namespace teh
