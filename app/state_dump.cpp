/*
 * Gathers a snapshot from the link, the tables, the technicians' page and the stall monitor,
 * renders it as indented JSON, and keeps a file rewritten with it. TStateDump writes once when it
 * is built and then at each timer tick through WriteIfChanged. WriteIfChanged compares the
 * snapshot, without its ever-changing fields, against the last one written. A long stall or 30 s
 * passed forces a write.
 */
#include "app/state_dump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/stall_monitor.h"
#include "app/teh_page.h"
#include "link/link.h"
#include "map/timer_pace.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"

namespace {

QString Text(const std::string& cp1251) {
  return QString::fromStdString(plat::Cp1251ToUtf8(cp1251));
}

// Only whole seconds are shown; the milliseconds from DecodeTime are dropped.
QString TimeText(double dt) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  plat::DecodeDate(dt, y, mo, d);
  plat::DecodeTime(dt, h, mi, s, ms);
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
}

// Minutes after midnight are shown as hh:mm, so 545 gives 09:05; a negative value stays a plain
// number.
QString MinuteText(int32_t m) {
  if (m < 0) return QString::number(m);
  return QString::asprintf("%02d:%02d", m / 60, m % 60);
}

}  // namespace

TStateSnapshot CollectState(TLink* link, const TBaseList* tables, const TTehPage* page) {
  TStateSnapshot s;
  s.Time = plat::Now();
  if (link != nullptr) {
    s.HasLink = true;
    const TLinkState flags = link->State();
    s.Connect = flags.Connect;
    s.Connected = flags.Connected;
    s.PasOK = flags.PasOK;
    s.AD = flags.AD;
    s.DatabaseLoad = flags.DatabaseLoad;
    s.Hosts = link->host();
    s.Port = link->port();
    const TLinkStatus st = link->Status();
    s.Address = st.Where();
    s.LastCode = st.LastCode;
    s.LastReason = st.LastReason;
    s.LastAddress = st.LastAddress;
    s.LastTime = st.LastTime;
    s.ReadJSONItems = link->ReadJSONItems();
    s.SoobItems = link->SoobItems();
  }
  if (tables != nullptr) {
    for (auto& t : *tables) {
      // Each table's name, count and loads are read while that table's TableLock is held.
      TBaseClient::TableLock lock(*t);
      s.Tables.push_back({t->NameTable(), t->Count()});
      s.Loads += t->Loads();
    }
  }
  if (page != nullptr) {
    s.HasTechnicians = true;
    s.Technicians = page->TehWork();
  }
  if (TStallStats* st = TMonitoredApplication::Current()) {
    s.HasStalls = true;
    s.LongestStallUs = st->LongestUs();
    // Taking the recent longest stall resets it in the monitor, so each CollectState sees only the
    // stalls since the previous call.
    s.RecentStallUs = st->TakeRecentLongestUs();
    s.Events = st->Count();
    const auto& h = st->Histogram();
    for (size_t b = 0; b < h.size(); ++b) {
      // Names follow the bounds: bucket 0 is "<1 ms", bucket 9 is "<1000 ms", and the extra last
      // bucket is ">=1000 ms".
      std::string name = b < TStallStats::kBucketMs.size()
                             ? "<" + std::to_string(TStallStats::kBucketMs[b]) + " ms"
                             : ">=" + std::to_string(TStallStats::kBucketMs.back()) + " ms";
      s.StallHistogram.emplace_back(name, h[b]);
    }
  }
  return s;
}

std::string StateDumpJson(const TStateSnapshot& s) {
  QJsonObject root;
  root["time"] = TimeText(s.Time);
  if (s.HasLink) {
    QJsonObject link;
    QJsonArray hosts;
    for (const std::string& h : s.Hosts) hosts.append(QString::fromStdString(h));
    link["hosts"] = hosts;
    link["port"] = s.Port;
    link["address"] = Text(s.Address);
    // A LastCode of 0 means there has been no disconnect yet, so last_disconnect is written as
    // null.
    if (s.LastCode != 0) {
      QJsonObject last;
      last["time"] = TimeText(s.LastTime);
      last["code"] = s.LastCode;
      last["reason"] = Text(s.LastReason);
      last["address"] = Text(s.LastAddress);
      link["last_disconnect"] = last;
    } else {
      link["last_disconnect"] = QJsonValue::Null;
    }
    link["connect"] = s.Connect;
    link["connected"] = s.Connected;
    link["logged_in"] = s.PasOK;
    link["access_denied"] = s.AD;
    link["tables_loaded"] = s.DatabaseLoad;
    link["readjson_queued"] = s.ReadJSONItems;
    link["soob_queued"] = s.SoobItems;
    root["link"] = link;
  } else {
    root["link"] = QJsonValue::Null;
  }
  QJsonObject tables;
  for (const TStateSnapshot::Table& t : s.Tables) tables[Text(t.Name)] = t.Records;
  root["tables"] = tables;
  root["loads"] = static_cast<double>(s.Loads);
  if (s.HasTechnicians) {
    QJsonArray techs;
    for (const stru_tehwork& e : s.Technicians) {
      QJsonObject t;
      t["name"] = Text(e.Name);
      t["status"] = Text(e.Status);
      t["work_kind"] = Text(e.WorkKind);
      t["at_work"] = e.AtWork;
      t["object"] = e.ObjectNumber;
      t["object_name"] = Text(e.ObjectName);
      t["address"] = Text(e.Address);
      t["open_objects"] = Text(e.OpenObjects);
      t["start_minute"] = e.StartMinute;
      t["end_minute"] = e.EndMinute;
      t["start"] = MinuteText(e.StartMinute);
      t["end"] = MinuteText(e.EndMinute);
      techs.append(t);
    }
    root["technicians"] = techs;
  }
  if (s.HasStalls) {
    QJsonObject m;
    // Microseconds become fractional milliseconds, so 16500 us is written as 16.5.
    m["longest_stall_ms"] = static_cast<double>(s.LongestStallUs) / 1000.0;
    m["longest_stall_since_last_ms"] = static_cast<double>(s.RecentStallUs) / 1000.0;
    m["events"] = static_cast<double>(s.Events);
    QJsonObject h;
    for (const auto& [name, n] : s.StallHistogram)
      h[QString::fromStdString(name)] = static_cast<double>(n);
    m["stalls"] = h;
    root["main_thread"] = m;
  }
  QByteArray out = QJsonDocument(root).toJson(QJsonDocument::Indented);
  return out.toStdString();
}

TStateDump::TStateDump(std::string path, TCollect collect, QObject* parent, int interval_ms)
    : QObject(parent), path_(std::move(path)), collect_(std::move(collect)) {
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { WriteIfChanged(); });
  SetPace(timer_, interval_ms);
  timer_->start();
  // The first snapshot is written at once and unconditionally, before the first tick.
  WriteNow();
}

bool TStateDump::WriteNow() {
  if (path_.empty() || !collect_) return false;
  return Write(collect_());
}

namespace {

// The snapshot without what changes at every look: the clock and the main
// thread's event counts.
TStateSnapshot Quiet(TStateSnapshot s) {
  // These fields differ at nearly every look, so they are zeroed before comparing. LongestStallUs
  // stays, so a new longest stall counts as a change.
  s.Time = 0;
  s.Events = 0;
  s.RecentStallUs = 0;
  s.StallHistogram.clear();
  return s;
}

}  // namespace

bool TStateDump::WriteIfChanged() {
  if (path_.empty() || !collect_) return false;
  TStateSnapshot s = collect_();
  // "Since the last snapshot" counts from the last one written.
  recent_stall_us_ = std::max(recent_stall_us_, s.RecentStallUs);
  s.RecentStallUs = recent_stall_us_;
  // A write is skipped only when all three hold: no stall of 16 ms or more since the last write,
  // under 30 s since that write, and nothing else changed.
  if (recent_stall_us_ < kStallWorthUs && plat::TickMs() - last_ms_ < kQuietIntervalMs &&
      Quiet(s) == last_)
    return true;
  return Write(s);
}

bool TStateDump::Write(TStateSnapshot s) {
  // WriteNow comes here directly, so the carried maximum is merged here as well.
  s.RecentStallUs = std::max(recent_stall_us_, s.RecentStallUs);
  // A snapshot the file did not take is tried again at the next look.
  if (!plat::ReplaceFile(path_, StateDumpJson(s))) return false;
  last_ = Quiet(s);
  last_ms_ = plat::TickMs();
  recent_stall_us_ = 0;
  return true;
}
