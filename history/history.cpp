/*
 * Keeps a history's three segments in memory and in files, and reads them back. NewSoob derives
 * the period folder from the name, creates it beneath the held working folder and moves old
 * flat-layout files into it; SegmentName and OpenSegment call it, so every file access repeats
 * that step. Load reads all three files before swapping them in under lock_, and ParseHeader then
 * fills the period. THistoryWalk and the pool functions read a copy of the data, checking every
 * offset against the bytes they were given.
 */
#include "history/history.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/coding.h"

namespace fs = std::filesystem;

namespace {

// An empty dir stays empty; any other gets a trailing '/' so that appending "temp" names a folder
// inside it.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A name that stays inside the folder it is put in.
bool PlainName(const std::string& n) {
  // Together with the separators refused below, this keeps the name a single component that cannot
  // climb out of its folder.
  if (n.empty() || n == "." || n.find("..") != std::string::npos) return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

// Whole file into out; a missing file (or one behind a link) is empty. False
// when it is larger than the cap.
bool ReadCapped(const THistory& h, THistorySegment s, std::string& out) {
  out.clear();
  plat::File f;
  // A segment that cannot be opened is not a failure: it reads as empty, so a history with no
  // files yet loads as empty.
  if (!h.OpenSegment(s, f, plat::File::kRead)) return true;
  const int64_t size = f.Size();
  if (size < 0) return true;
  // The cap is checked before the resize, so an oversized file never gets a buffer.
  if (size > THistory::kMaxArray) return false;
  out.resize(static_cast<size_t>(size));
  int64_t got = 0;
  while (got < size) {
    const int64_t n = f.Read(out.data() + got, size - got);
    // A read of zero or an error ends the loop, and the string is then cut to the bytes actually
    // read, so a short read gives a shorter segment instead of trailing zeros.
    if (n <= 0) break;
    got += n;
  }
  out.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

void THistoryData::ParseHeader() {
  if (Zag.empty()) return;
  // Bytes past the end of Zag read as 0, so a header shorter than its TypeFile needs sets the
  // missing fields to 0 instead of reading past the string.
  const auto byte = [&](size_t i) -> uint16_t {
    return i < Zag.size() ? static_cast<uint8_t>(Zag[i]) : 0;
  };
  TypeFile = static_cast<uint8_t>(Zag[0]);
  if (TypeFile < 1 || TypeFile > 5) return;
  // The header is one type byte, two year bytes and TypeFile - 1 further bytes, so the index
  // starts at TypeFile + 2; for type 3 (day), month and day follow the year and the entries start
  // at 5.
  Ot = static_cast<uint8_t>(TypeFile + 2);
  // The low byte comes first: bytes 0xEA 0x07 give 2026.
  Year = static_cast<uint16_t>(byte(1) | (byte(2) << 8));
  // Fields finer than the period are not assigned, so they keep the values they held before this
  // call.
  if (TypeFile >= 2) Month = byte(3);
  if (TypeFile >= 3) Day = byte(4);
  if (TypeFile >= 4) Hour = byte(5);
  if (TypeFile >= 5) Minute = byte(6);
}

THistory::THistory(std::string_view name, std::string main_dir) : Name(name.substr(0, kMaxName)) {
  if (main_dir.empty()) {
    std::error_code ec;
    main_dir = fs::current_path(ec).string();
  }
  MainDir = WithSlash(std::move(main_dir));
  std::error_code ec;
  fs::create_directories(MainDir + "temp", ec);
  main_.Open(MainDir);
}

std::string THistory::ServerName() const {
  std::string port = ServerPort;
  while (!port.empty() && (port.back() == '/' || port.back() == '\\')) port.pop_back();
  // Trailing '/' and '\' are stripped so that joining with "/" gives no doubled separator; an
  // empty port gives the temp folder itself.
  return port.empty() ? std::string("temp") : "temp/" + port;
}

std::string THistory::ServerDir() const {
  std::string port = ServerPort;
  while (!port.empty() && (port.back() == '/' || port.back() == '\\')) port.pop_back();
  return MainDir + "temp/" + port;
}

const char* THistory::Extension(THistorySegment s) {
  switch (s) {
    case THistorySegment::Memo:
      return ".fm8";
    case THistorySegment::Zap:
      return ".fp8";
    case THistorySegment::Zag:
      return ".fz8";
  }
  return "";
}

std::string THistory::PeriodFolder(const std::string& name) {
  const size_t us = name.find('_');
  // The period is everything after the first '_', or the whole name when it has none;
  // "hx8_20261213" gives "20261213", so yyyy is "2026" and mm is "12".
  const std::string digits = us == std::string::npos ? name : name.substr(us + 1);
  const std::string yyyy = digits.substr(0, 4);
  // A period of four characters or fewer has no month and gives "yyyy" alone.
  const std::string mm = digits.size() > 4 ? digits.substr(4, 2) : "";
  // A name without a period would otherwise put its files beside the folders.
  if (yyyy.empty() || yyyy == "." || mm == ".") return "";
  return mm.empty() ? yyyy : yyyy + "/" + mm;
}

std::string THistory::NewSoob(const std::string& name) const {
  if (!PlainName(name)) return "";
  const std::string base = ServerDir();
  // The folders are made below the working folder's descriptor, refusing a
  // link at every step.
  const std::string below = ServerName();
  const std::string folder = PeriodFolder(name);
  if (folder.empty()) return "";
  // If any folder in the chain cannot be made beneath main_, the result is empty and the history
  // has no files.
  if (!plat::ForceDirectoriesBeneath(main_, below + "/" + folder)) return "";
  const std::string path = folder + "/" + name;
  std::error_code ec;
  // A missing old file is skipped. The loop runs on every call, so a file that reappears in the
  // flat layout is moved again.
  for (auto s : {THistorySegment::Memo, THistorySegment::Zap, THistorySegment::Zag}) {
    const std::string old_file = base + "/" + name + Extension(s);
    // A link is not an old file of ours, and is never moved in.
    if (!fs::is_regular_file(fs::symlink_status(old_file, ec))) continue;
    const std::string new_file = base + "/" + path + Extension(s);
    fs::rename(old_file, new_file, ec);
    // When the copy fails as well, the old file stays where it was and the path is still returned.
    if (ec) {
      // Another volume or a locked target: copy, then drop the old one.
      if (fs::copy_file(old_file, new_file, fs::copy_options::overwrite_existing, ec))
        fs::remove(old_file, ec);
    }
  }
  return path;
}

std::string THistory::SegmentPath(THistorySegment s) const {
  // NewSoob runs on each call, so asking for a path also creates the folders and moves old files.
  const std::string rel = NewSoob(Name);
  if (rel.empty()) return "";
  return ServerDir() + "/" + rel + Extension(s);
}

std::string THistory::SegmentName(THistorySegment s) const {
  const std::string rel = NewSoob(Name);
  if (rel.empty()) return "";
  return ServerName() + "/" + rel + Extension(s);
}

bool THistory::OpenSegment(THistorySegment s, plat::File& f, plat::File::Mode mode,
                           int attempts) const {
  const std::string name = SegmentName(s);
  // The file is opened by its name relative to main_, not by the full SegmentPath, so the open
  // goes through the held folder.
  return !name.empty() && f.Open(main_, name, mode, attempts);
}

bool THistory::Load() {
  if (!plat::ForceDirectoriesBeneath(main_, ServerName())) return false;
  if (NewSoob(Name).empty()) return false;
  // All three are read into locals first and swapped in together only when every read succeeds, so
  // a reader never sees segments from two loads, and a failure leaves the store unchanged.
  std::string memo, zap, zag;
  if (!ReadCapped(*this, THistorySegment::Memo, memo) ||
      !ReadCapped(*this, THistorySegment::Zap, zap) ||
      !ReadCapped(*this, THistorySegment::Zag, zag))
    return false;
  {
    svc::MutexLock g(lock_);
    data_.Memo.swap(memo);
    data_.Zap.swap(zap);
    data_.Zag.swap(zag);
    data_.ParseHeader();
  }
  // This runs after lock_ is released, so the refresh handler runs without the store's lock held.
  MarkRefresh();
  return true;
}

void THistory::MarkRefresh() {
  // REfresh is raised before the handler runs, so a handler that checks it finds it set.
  REfresh = true;
  svc::MutexLock g(refresh_lock_);
  if (on_refresh_) on_refresh_();
}

void THistory::SetOnRefresh(std::function<void()> f) {
  svc::MutexLock g(refresh_lock_);
  on_refresh_ = std::move(f);
}

std::string& THistory::Array(THistorySegment s) {
  switch (s) {
    case THistorySegment::Memo:
      return data_.Memo;
    case THistorySegment::Zap:
      return data_.Zap;
    case THistorySegment::Zag:
      break;
  }
  // Zag, and any value outside the three names, ends up here; callers must hold lock_.
  return data_.Zag;
}

bool THistory::PutSegment(THistorySegment s, int64_t sm, const void* data, size_t size) {
  // The bound is written as kMaxArray - size so that the sum is never formed where it could
  // overflow. For example, sm 10 and size 5 on an 8-byte array pass the check and grow the array
  // to 15 bytes, with bytes 8 and 9 zero.
  if (sm < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(kMaxArray) ||
      sm > kMaxArray - static_cast<int64_t>(size))
    return false;
  svc::MutexLock g(lock_);
  std::string& a = Array(s);
  const size_t need = static_cast<size_t>(sm) + size;
  if (a.size() < need) a.resize(need);
  if (size) std::memcpy(a.data() + sm, data, size);
  return true;
}

void THistory::ClearSegment(THistorySegment s) {
  svc::MutexLock g(lock_);
  // Swapping with a fresh string releases the buffer, which clear() would keep.
  std::string().swap(Array(s));
}

void THistory::ParseHeaderLocked() {
  svc::MutexLock g(lock_);
  data_.ParseHeader();
}

void THistory::Sizes(int64_t& memo, int64_t& zap, int64_t& zag) const {
  svc::MutexLock g(lock_);
  memo = static_cast<int64_t>(data_.Memo.size());
  zap = static_cast<int64_t>(data_.Zap.size());
  zag = static_cast<int64_t>(data_.Zag.size());
}

THistoryData THistory::Snapshot() const {
  svc::MutexLock g(lock_);
  // The copy is made under the lock, so the caller can walk it with no lock held while appends
  // continue.
  return data_;
}

int32_t THistoryRecord::I32(size_t at, int32_t def) const {
  // at > PayloadSize is tested first so the subtraction cannot wrap; with a 17-byte payload, at 13
  // reads bytes 13 to 16 and at 14 returns def.
  if (!Payload || at > PayloadSize || PayloadSize - at < 4) return def;
  return DecodeFixed<int32_t>(Payload + at);
}

size_t HistoryPayloadSize(uint16_t type) {
  // A walk accepts a record when Zap holds 3 time bytes plus this many bytes at its offset; for an
  // unknown type only the 3 are needed.
  switch (type) {
    case kHistWorkStarted:
    case kHistInstructionStarted:
    case kHistWorkEnded2:
      return 21;  // object, object name, technician, work kind at 1, 5, 13, 17
    case kHistInstructionEnded1:
    case kHistInstructionEnded2:
    case kHistWorkEnded1:
    case kHistWorkEnded3:
      return 17;  // four fields at 1, 5, 9 or 13
    default:
      return 0;
  }
}

THistoryWalk::THistoryWalk(std::string_view zag, std::string_view zap, size_t ot)
    : zag_(zag), zap_(zap), p_(ot), end_(zag.empty() ? 0 : zag.size() - 1) {}

bool THistoryWalk::Next(THistoryRecord& r) {
  while (p_ < end_) {
    if (static_cast<uint8_t>(zag_[p_]) != 0xFF) {
      while (p_ < end_ && static_cast<uint8_t>(zag_[p_]) != 0xFF) ++p_;
      if (p_ >= end_) return false;
    }
    // A marker must be followed by 6 more bytes (type, then offset); with fewer left, p_ moves to
    // end_ and the walk ends for good.
    if (zag_.size() - p_ < 7) {
      p_ = end_;
      return false;
    }
    const uint16_t type = DecodeFixed16(reinterpret_cast<const uint8_t*>(zag_.data()) + p_ + 1);
    const int32_t off =
        DecodeFixed<int32_t>(reinterpret_cast<const uint8_t*>(zag_.data()) + p_ + 3);
    p_ += 7;
    const size_t need = 3 + HistoryPayloadSize(type);
    // off > zap_.size() is tested before the subtraction so it cannot wrap; with a 30-byte Zap and
    // a type needing 21 payload bytes, offsets 0 to 6 are accepted.
    if (off < 0 || static_cast<size_t>(off) > zap_.size() ||
        zap_.size() - static_cast<size_t>(off) < need) {
      ++skipped_;
      continue;
    }
    const auto* rec = reinterpret_cast<const uint8_t*>(zap_.data()) + off;
    r.Hour = rec[0];
    r.Minute = rec[1];
    r.Second = rec[2];
    r.Type = type;
    r.Offset = off;
    r.Payload = rec + 3;
    r.PayloadSize = need - 3;
    return true;
  }
  return false;
}

// Each pool string is one length byte followed by that many bytes: memo "\x03abc" with ref 0 gives
// "abc", while ref 1 reads 'a' (97) as a length and returns empty.
std::string_view HistoryPoolView(std::string_view memo, int32_t ref) {
  if (ref < 0 || static_cast<size_t>(ref) >= memo.size()) return {};
  const size_t len = static_cast<uint8_t>(memo[static_cast<size_t>(ref)]);
  const size_t at = static_cast<size_t>(ref) + 1;
  // at is at most memo.size() because ref is below it, so the subtraction cannot wrap.
  if (memo.size() - at < len) return {};
  return memo.substr(at, len);
}

std::string HistoryPoolString(std::string_view memo, int32_t ref) {
  return std::string(HistoryPoolView(memo, ref));
}
