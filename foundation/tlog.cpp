#include "foundation/tlog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "foundation/json.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/regional.h"

namespace {

// The date in a log file name: the characters after the first '_' up to the
// first '.', as yyyymmdd with defaults for what is missing. Years before 2020
// and dates that do not exist count as 1 January 2020, so such files still
// age out.
double FileNameDate(const std::string& file) {
  std::string digits;
  size_t us = file.find('_');
  if (us != std::string::npos) {
    size_t dot = file.find('.');
    if (dot == std::string::npos) dot = file.size();
    if (dot > us + 1) digits = file.substr(us + 1, dot - us - 1);
  }
  auto part = [&](size_t pos, size_t n, int def) {
    if (pos >= digits.size()) return def;
    return StrToIntDef(digits.substr(pos, n), def);
  };
  int year = part(0, 4, 2000);
  int month = part(4, 2, 1);
  int day = part(6, 2, 1);
  const double floor2020 = plat::EncodeDate(2020, 1, 1);
  if (year < 2020 || month < 1 || month > 12 || day < 1 || day > 31) return floor2020;
  double d = plat::EncodeDate(year, month, day);
  int y2, m2, d2;
  plat::DecodeDate(d, y2, m2, d2);
  if (y2 != year || m2 != month || d2 != day) return floor2020;  // e.g. 31 February
  return d;
}

}  // namespace

namespace {

// Every log of the process, for WriteOutAll.
std::mutex g_logs_lock;
std::set<TLog*>& Logs() {
  static std::set<TLog*> logs;
  return logs;
}

}  // namespace

void TLog::WriteOutAll() {
  std::lock_guard<std::mutex> g(g_logs_lock);
  for (TLog* log : Logs()) log->Pass();
}

TLog::TLog(std::string dir) : Dir(dir.empty() ? plat::CurrentDir() : std::move(dir)) {
  plat::ForceDirectories(LogsDir());
  Buffer.PSize(kBufferSize);
  Buffer.SetOnPut([this] {
    {
      std::lock_guard<std::mutex> g(wake_lock_);
      queued_ = true;
    }
    wake_.notify_all();
  });
  thread_ = std::thread([this] { Run(); });
  std::lock_guard<std::mutex> g(g_logs_lock);
  Logs().insert(this);
}

TLog::~TLog() {
  {
    std::lock_guard<std::mutex> g(g_logs_lock);
    Logs().erase(this);
  }
  Stop();
  Buffer.SetOnPut(nullptr);
}

void TLog::SetName(const std::string& n) {
  {
    std::lock_guard<std::mutex> g(name_lock_);
    name_ = n;
  }
  // The sweep waited for the name: the writer sweeps at once, not at the
  // next line.
  {
    std::lock_guard<std::mutex> g(wake_lock_);
    queued_ = true;
  }
  wake_.notify_all();
}

std::string TLog::Name() {
  std::lock_guard<std::mutex> g(name_lock_);
  return name_;
}

std::string TLog::LogsDir() const {
  return plat::JoinPath(Dir, "logs");
}

std::string TLog::TodayFile() {
  return plat::JoinPath(LogsDir(), Name() + "_" + plat::DateToYmd(plat::Now()) + ".log");
}

void TLog::Stop() {
  {
    std::lock_guard<std::mutex> g(wake_lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> pass(pass_lock_);
  file_.Close();
}

void TLog::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lk(wake_lock_);
  while (!stop_) {
    lk.unlock();
    Pass();
    const auto passed = Clock::now();
    // Lines the file would not take are tried again after the pause.
    const bool left = Buffer.IsSoob();
    lk.lock();
    if (left) queued_ = true;
    wake_.wait_for(lk, std::chrono::milliseconds(IdleWaitMs(left)),
                   [this] { return stop_ || queued_; });
    // A line coming soon after a pass waits out the pause, so a burst is
    // written together; a lone line (a keep-alive a second) costs one wake-up.
    if (queued_)
      wake_.wait_until(lk, passed + std::chrono::milliseconds(kPassMs), [this] { return stop_; });
    queued_ = false;
  }
  lk.unlock();
  // Lines queued just before the stop (a farewell, say) still reach the file.
  if (Buffer.IsSoob()) Pass();
}

int TLog::IdleWaitMs(bool left) {
  if (left || !plat::clock().Runs()) return kIdleMs;
  const double now = plat::Now();
  // A little past midnight, so the pass sees the new date.
  const double ms = (std::floor(now) + 1 - now) * 86400000.0 + 100;
  return static_cast<int>(
      std::clamp(ms, static_cast<double>(kIdleMs), static_cast<double>(kMaxIdleMs)));
}

void TLog::Pass() {
  std::lock_guard<std::mutex> pass(pass_lock_);
  const std::string name = Name();

  if (!Log.load()) {
    file_.Close();
    std::string drop;
    while (Buffer.GetSoobD(drop)) {
    }
  } else if (Buffer.IsSoob()) {
    // Lines are peeked and removed only once written, so lines that arrive
    // during the pass, and lines the file would not take, wait for the next
    // pass instead of being dropped. One pass writes at most one buffer's
    // worth, so a flood cannot keep it from ending.
    const std::string path = TodayFile();
    bool linked = false;
    int64_t size = file_.IsOpen() && path == filePath_ ? file_.Size(linked) : -1;
    if (!linked) {
      file_.Close();
      // The folder may have been missing at start (a read-only disk then) or
      // removed since: made again here, or the log would stay silent for good.
      bool open = file_.Open(path, plat::File::kOpenOrCreate);
      if (!open && plat::ForceDirectories(LogsDir()))
        open = file_.Open(path, plat::File::kOpenOrCreate);
      filePath_ = path;
      size = open ? file_.Size(linked) : -1;
    }
    // Written at the end as it is now, whoever else appended to it.
    if (size >= 0 && file_.Seek(size)) {
      std::string text;
      for (int i = 0; i < kBufferSize && Buffer.GetSoob(text); ++i) {
        std::string line = plat::FormatLongTime(plat::Now());
        line += " - ";
        line += text;
        line += "\r\n";
        if (!file_.Write(line.data(), static_cast<int64_t>(line.size()))) {
          file_.Close();
          break;
        }
        Buffer.DeleteSoob();
      }
    } else {
      file_.Close();
    }
  }

  // The sweep waits for the owner to name the log: with no name every file
  // with a '_' would match, other logs' files included.
  const int keep = LogDay.load();
  if (keep != 0 && !name.empty()) {
    const double today = plat::Date();
    if (today != LogDayDate) {
      LogDayDate = today;
      Sweep(name, today, keep);
    }
  }
}

void TLog::Sweep(const std::string& name, double today, int keep_days) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string key = name + "_";
  std::vector<std::string> doomed;
  for (fs::directory_iterator it(LogsDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (file == "." || file == ".." || file.find(key) == std::string::npos) continue;
    if (!it->is_regular_file(ec)) continue;
    if (today - FileNameDate(file) >= keep_days) doomed.push_back(it->path().string());
  }
  for (const auto& path : doomed) plat::DeleteFile(path);
}
