/*
 * Keeps one day's technician events in three append-only byte buffers, mirrored to three files:
 * memo_ holds length-prefixed strings, zap_ holds fixed-layout event records, and zag_ holds a
 * five-byte period header followed by one index entry per record. Open loads the buffers and
 * rebuilds refs_, the string-to-offset map. Append stores each string once through Ref, then adds
 * a record to zap_ and an entry to zag_. Save writes only the bytes beyond saved_. Archive and
 * Growth package the buffers, or just their new tails, for a workstation.
 */
#include "server/history.h"

#include "platform/files.h"
#include "server/table.h"

namespace srv {

bool ServerHistory::Open(const std::string& dir, const std::string& name, int year, int month,
                         int day) {
  dir_ = dir;
  // The name is cut to 30 characters because SegmentHeader writes it into a 30-wide field.
  name_ = name.substr(0, 30);
  memo_.clear();
  zap_.clear();
  zag_.clear();
  refs_.clear();
  // Nothing is read unless the folder exists or can be created.
  if (!plat::ForceDirectories(dir)) return false;
  std::string base = plat::JoinPath(dir, name_);
  plat::ReadWholeFile(base + ".fm8", memo_, 64 << 20);
  plat::ReadWholeFile(base + ".fp8", zap_, 64 << 20);
  plat::ReadWholeFile(base + ".fz8", zag_, 64 << 20);
  saved_[0] = static_cast<int64_t>(memo_.size());
  saved_[1] = static_cast<int64_t>(zap_.size());
  saved_[2] = static_cast<int64_t>(zag_.size());
  // A zag_ that is too short or lacks the leading 3 is treated as no history. All three buffers
  // then start over with a fresh header, the year written low byte first, and that header is saved
  // at once.
  if (zag_.size() < 5 || zag_[0] != 3) {
    memo_.clear();
    zap_.clear();
    saved_[0] = saved_[1] = saved_[2] = 0;
    zag_ = {3, static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    return Save();
  }
  // This rebuilds refs_ from the pool. Each entry is a length byte n followed by n bytes. An entry
  // cut short by a torn write ends the scan, and emplace keeps the first offset when a string
  // appears twice.
  for (size_t p = 0; p < memo_.size();) {
    size_t n = memo_[p];
    if (p + 1 + n > memo_.size()) break;
    refs_.emplace(std::string(memo_.begin() + static_cast<long>(p) + 1,
                              memo_.begin() + static_cast<long>(p + 1 + n)),
                  static_cast<int32_t>(p));
    p += 1 + n;
  }
  return true;
}

// Returns the string's offset in memo_, or -1 for an empty string. For example, with memo_ at 10
// bytes, "abc" gets offset 10. A second call with "abc" finds 10 in refs_ and adds nothing.
int32_t ServerHistory::Ref(const std::string& text) {
  if (text.empty()) return -1;
  // Strings are cut to 255 bytes so that their length fits the single length byte that Open reads
  // back.
  std::string t = text.substr(0, 255);
  auto it = refs_.find(t);
  if (it != refs_.end()) return it->second;
  int32_t off = static_cast<int32_t>(memo_.size());
  PutShortString(memo_, t);
  refs_.emplace(t, off);
  return off;
}

bool ServerHistory::Append(const HistoryEvent& e, bool save) {
  // Every record starts with the time of day and a zero byte, then the object and its name's
  // offset. What follows depends on the type. A -1 placeholder precedes the technician in the
  // first two groups, and the instruction ends carry no work kind.
  Bytes rec = {static_cast<uint8_t>(e.hour), static_cast<uint8_t>(e.minute),
               static_cast<uint8_t>(e.second), 0};
  int32_t obj_ref = Ref(e.object_name);
  int32_t tech_ref = Ref(e.technician);
  PutFixed32(rec, e.object);
  PutFixed32(rec, obj_ref);
  switch (e.type) {
    case kHistWorkStarted:
    case kHistInstructionStarted:
    case kHistWorkEnded2:
      PutFixed32(rec, -1);
      PutFixed32(rec, tech_ref);
      PutFixed32(rec, Ref(e.work_kind));
      break;
    case kHistInstructionEnded1:
    case kHistInstructionEnded2:
      PutFixed32(rec, -1);
      PutFixed32(rec, tech_ref);
      break;
    case kHistWorkEnded1:
    case kHistWorkEnded3:
      PutFixed32(rec, tech_ref);
      PutFixed32(rec, Ref(e.work_kind));
      break;
    default:
      return false;
  }
  // The offset is taken before the insert, so the index entry points at the start of this record.
  int32_t offset = static_cast<int32_t>(zap_.size());
  zap_.insert(zap_.end(), rec.begin(), rec.end());
  // Each index entry is a 0xFF marker, the 16-bit type and the 32-bit offset of the record in
  // zap_.
  zag_.push_back(0xFF);
  PutFixed16(zag_, e.type);
  PutFixed32(zag_, offset);
  return !save || Save();
}

bool ServerHistory::Save() {
  // The three files only ever grow: write each one's new tail after what is
  // known to be on disk (a torn tail from a crash is cut off first).
  std::string base = plat::JoinPath(dir_, name_);
  const Bytes* parts[3] = {&memo_, &zap_, &zag_};
  const char* ext[3] = {".fm8", ".fp8", ".fz8"};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    int64_t& saved = saved_[i];
    if (saved == static_cast<int64_t>(parts[i]->size())) continue;
    plat::File f;
    // Truncating to saved first drops any partial tail a failed earlier write left beyond the
    // confirmed length. On any failure saved_ stays put, so the next Save rewrites the same tail.
    if (!f.Open(base + ext[i], plat::File::kOpenOrCreate) || !f.Truncate(saved) || !f.Seek(saved) ||
        !f.Write(parts[i]->data() + saved, static_cast<int64_t>(parts[i]->size()) - saved)) {
      ok = false;
      continue;
    }
    saved = static_cast<int64_t>(parts[i]->size());
  }
  return ok;
}

Bytes ServerHistory::SegmentHeader(int32_t sm_memo, int32_t size_memo, int32_t sm_zap,
                                   int32_t size_zap, int32_t sm_zag, int32_t size_zag) const {
  Bytes h;
  // The name is padded to 30 bytes, then six 32-bit values follow in the order memo, zap, zag.
  PutShortStringField(h, 30, name_);
  for (int32_t v : {sm_memo, size_memo, sm_zap, size_zap, sm_zag, size_zag}) PutFixed32(h, v);
  return h;
}

Bytes ServerHistory::Archive() const {
  // All offsets are 0 here, so a receiver takes each part as complete.
  Bytes out =
      SegmentHeader(0, static_cast<int32_t>(memo_.size()), 0, static_cast<int32_t>(zap_.size()), 0,
                    static_cast<int32_t>(zag_.size()));
  out.insert(out.end(), memo_.begin(), memo_.end());
  out.insert(out.end(), zap_.begin(), zap_.end());
  out.insert(out.end(), zag_.begin(), zag_.end());
  return out;
}

bool ServerHistory::Growth(int64_t memo, int64_t zap, int64_t zag, Bytes& stream) const {
  stream.clear();
  // Each count must lie within our buffer. If any is negative or larger than our buffer, the copy
  // cannot be a prefix of ours and nothing is sent.
  if (memo < 0 || zap < 0 || zag < 0 || memo > static_cast<int64_t>(memo_.size()) ||
      zap > static_cast<int64_t>(zap_.size()) || zag > static_cast<int64_t>(zag_.size()))
    return false;
  auto size = [](const Bytes& b, int64_t have) {
    // Nothing new is "absent" (negative); 0 would tell the copy to empty itself.
    int64_t n = static_cast<int64_t>(b.size()) - have;
    return static_cast<int32_t>(n > 0 ? n : -1);
  };
  // For example, with zap_ at 240 bytes and the copy at 200, sz is 40. With memo_ at 100 and the
  // copy at 100, sm is -1.
  int32_t sm = size(memo_, memo), sz = size(zap_, zap), sg = size(zag_, zag);
  // Nothing is missing, so the stream stays empty and the call succeeds.
  if (sm < 0 && sz < 0 && sg < 0) return true;
  Bytes seg = SegmentHeader(static_cast<int32_t>(memo), sm, static_cast<int32_t>(zap), sz,
                            static_cast<int32_t>(zag), sg);
  if (sm > 0) seg.insert(seg.end(), memo_.begin() + memo, memo_.end());
  if (sz > 0) seg.insert(seg.end(), zap_.begin() + zap, zap_.end());
  if (sg > 0) seg.insert(seg.end(), zag_.begin() + zag, zag_.end());
  stream.push_back(0);                                   // Zag
  PutFixed32(stream, kHistorySegmentCommand);            // Command
  PutFixed32(stream, static_cast<int32_t>(seg.size()));  // DataSize
  // The frame is a zero byte, the command, the data size, eight zero count bytes and a zero end
  // byte, followed by the segment.
  for (int i = 0; i < 8; ++i) stream.push_back(0);       // Count
  stream.push_back(0);                                   // EndZag
  stream.insert(stream.end(), seg.begin(), seg.end());
  return true;
}

}  // namespace srv
