// The diagnostic snapshot for support: with `--state-dump FILE` the running
// workstation rewrites FILE every few seconds with a small JSON picture of
// itself: the link's state, each table's record count and the technicians of
// the day as the page replays them. The file is replaced whole each time, so
// a reader never sees half of it. Texts in it are UTF-8. At rest (nothing in it
// changes but the clock) it is rewritten only every half minute.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tables/base_client.h"
#include "tehwork/tehwork.h"

class TLink;
class QTimer;
class TTehPage;

struct TStateSnapshot {
  double Time = 0;  // date-time of the snapshot
  bool HasLink = false;
  bool Connect = false, Connected = false, PasOK = false, AD = false, DatabaseLoad = false;
  std::vector<std::string> Hosts;
  int Port = 0;
  std::string Address;  // the entry in use and what it resolved to
  // The last disconnect (code 0: none yet; -1: a refusal).
  int LastCode = 0;
  std::string LastReason, LastAddress;
  double LastTime = 0;
  int ReadJSONItems = 0, SoobItems = 0;
  struct Table {
    std::string Name;
    int32_t Records = 0;
    bool operator==(const Table&) const = default;
  };
  std::vector<Table> Tables;
  // Table files loaded since start, every table together.
  int64_t Loads = 0;
  bool HasTechnicians = false;
  std::vector<stru_tehwork> Technicians;
  // The main thread's stalls (TMonitoredApplication): the longest since start
  // and since the previous snapshot, and how many lasted how long.
  bool HasStalls = false;
  int64_t LongestStallUs = 0, RecentStallUs = 0;
  uint64_t Events = 0;
  std::vector<std::pair<std::string, uint64_t>> StallHistogram;  // "<5 ms" -> count
  bool operator==(const TStateSnapshot&) const = default;
};

// Collects what the snapshot shows; any of the three may be null.
TStateSnapshot CollectState(TLink* link, const TBaseList* tables, const TTehPage* page);
// The snapshot as one JSON object (UTF-8), ending in a newline.
std::string StateDumpJson(const TStateSnapshot& s);

class TStateDump : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 2000;
  using TCollect = std::function<TStateSnapshot()>;
  // A snapshot that shows nothing new is written at least this often.
  static constexpr int kQuietIntervalMs = 30000;
  // Writes at once and then every interval while the event loop runs, when
  // anything but the time and the event count changed (and every
  // kQuietIntervalMs regardless): a workstation at rest stays at rest.
  TStateDump(std::string path, TCollect collect, QObject* parent = nullptr,
             int interval_ms = kIntervalMs);
  // False when the file could not be written (the old one then stays).
  bool WriteNow();
  // WriteNow when the snapshot changed or the quiet interval is over; true
  // when nothing had to be written.
  bool WriteIfChanged();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  TCollect collect_;
  QTimer* timer_;
  // A main-thread stall this long is written at the next look.
  static constexpr int64_t kStallWorthUs = 16000;
  // The last snapshot written, without what changes at every look; the
  // longest stall since it.
  TStateSnapshot last_;
  int64_t last_ms_ = 0;
  int64_t recent_stall_us_ = 0;
  bool Write(TStateSnapshot s);
};
