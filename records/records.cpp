/*
 * Keeps groups of typed fields and their records, where each record is one flat byte buffer
 * holding its fields in declaration order. Fixed-size fields take Size bytes, while a kGFString
 * field takes a length byte plus that many bytes, so the offsets after it vary per record and
 * Locate walks from the first field on every access. The typed getters and setters go through
 * Field, which checks the declared type and the bytes left, and they report failure as 0, empty or
 * false. Locate also resolves kCurrent through grp.Current and kAppend by adding a default record.
 * ToBytes and FromBytes turn the whole set into a counted byte form, which Save and Load keep in
 * the file at Dir and FileName.
 */
#include "records/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/coding.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// A record built by appending may not grow beyond this.
constexpr size_t kMaxRecordSize = size_t{64} << 20;

// Bytes a field of this type takes in a record; for type 11 (and codes we do
// not know) the size given; -1 when that size cannot be right.
int32_t SizeForType(uint8_t type, int32_t given) {
  switch (type) {
    case kGFByte:
    case kGFBool:
      return 1;
    case kGFWord:
      return 2;
    case kGFInteger:
    case kGFSingle:
    case kGFDword:
    case kGFType25:
    case kGFType26:
      return 4;
    case kGFDouble:
    case kGFInt64:
    case kGFDateTime:
      return 8;
    // No range check for strings: AddPar accepts the given size as is, and every record stores
    // each string's own length.
    case kGFString:
      return given;  // the stored length decides, per record
    default:
      return given >= 0 && given <= TGFDataS::kMaxFieldSize ? given : -1;
  }
}

// Bytes of a field in a new record: a type-24 field is the empty short string.
size_t DefaultWidth(const stru_gfdata_par& p) {
  // A negative Size counts as 0 bytes; a new string field is just its length byte, set to 0.
  return p.Type == kGFString ? 1 : static_cast<size_t>(std::max<int32_t>(p.Size, 0));
}

// 1 + the largest id; ids read from outside may already be the largest there is.
int32_t NextId(int32_t top) {
  // Saturates rather than overflowing, so the id stays at INT32_MAX once it is reached.
  return top == INT32_MAX ? top : top + 1;
}

bool IsAutoNumber(const stru_gfdata_par& p) {
  // Only an integer field of at least 4 bytes named exactly "dn_abs" is numbered by DefaultRecord.
  return p.Type == kGFInteger && p.Size >= 4 && p.NameText() == "dn_abs";
}

}  // namespace

// ---- fields and groups -----------------------------------------------------

std::string stru_gfdata_par::NameText() const {
  // Both name accessors give the codec one byte less than the Name array as its capacity.
  return DecodeShortString(Name.data(), Name.size() - 1);
}

void stru_gfdata_par::SetName(const std::string& name) {
  EncodeShortString(Name.data(), Name.size() - 1, name);
}

// Returns null for an index out of range; group below is the same lookup for callers that modify.
const stru_gfdata_group* TGFDataS::Group(int g) const {
  if (g < 0 || g >= static_cast<int>(groups_.size())) return nullptr;
  return &groups_[static_cast<size_t>(g)];
}

stru_gfdata_group* TGFDataS::group(int g) {
  if (g < 0 || g >= static_cast<int>(groups_.size())) return nullptr;
  return &groups_[static_cast<size_t>(g)];
}

int TGFDataS::AddGroup(const std::string& name) {
  stru_gfdata_group grp;
  int32_t top = 0;
  for (const auto& x : groups_) top = std::max(top, x.Id);
  // The id is one past the largest existing id, not the index, so it differs from every existing
  // group's id unless the largest is already INT32_MAX.
  grp.Id = NextId(top);
  // The byte form carries the name as a short string.
  grp.Name = name.substr(0, 255);
  // Every new group starts with the auto-number field, id 1, so its records get numbers from
  // DefaultRecord.
  stru_gfdata_par auto_no;
  auto_no.Id = 1;
  auto_no.SetName("dn_abs");
  auto_no.Type = kGFInteger;
  auto_no.Size = 4;
  grp.Pars.push_back(auto_no);
  grp.ParCount = 1;
  groups_.push_back(std::move(grp));
  // GroupCount is kept separately from groups_.size(); FromBytes sets it to the count that was
  // read.
  ++GroupCount;
  return static_cast<int>(groups_.size()) - 1;
}

// Exact match on the stored name; AddGroup cuts names at 255 bytes, so a longer name passed here
// never matches.
int TGFDataS::FindGroup(const std::string& name) const {
  for (size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i].Name == name) return static_cast<int>(i);
  return -1;
}

int TGFDataS::AddPar(int g, const std::string& name, uint8_t type, int32_t size) {
  stru_gfdata_group* grp = group(g);
  if (grp == nullptr) return -1;
  const int32_t field_size = SizeForType(type, size);
  // A string field is accepted even when SizeForType passes back a negative size; only its length
  // byte goes into records.
  if (field_size < 0 && type != kGFString) return -1;
  stru_gfdata_par p;
  int32_t top = 0;
  for (const auto& x : grp->Pars) top = std::max(top, x.Id);
  p.Id = NextId(top);
  p.SetName(name);
  p.Type = type;
  p.Size = field_size;
  const size_t width = DefaultWidth(p);
  // Each existing record grows at its end by the new field's default width, so earlier fields keep
  // their offsets; for example adding a kGFDouble to a group with 3 records appends 8 zero bytes
  // to each.
  for (auto& rec : grp->Records) rec.insert(rec.end(), width, uint8_t{0});
  grp->Pars.push_back(p);
  grp->ParCount = static_cast<int32_t>(grp->Pars.size());
  // Returns the field's index in Pars, which is what the accessors take, not its Id.
  return static_cast<int>(grp->Pars.size()) - 1;
}

int TGFDataS::FindPar(int g, const std::string& name) const {
  const stru_gfdata_group* grp = Group(g);
  if (grp == nullptr) return -1;
  for (size_t i = 0; i < grp->Pars.size(); ++i)
    if (grp->Pars[i].NameText() == name) return static_cast<int>(i);
  return -1;
}

int TGFDataS::RecordCount(int g) const {
  const stru_gfdata_group* grp = Group(g);
  // -1 for a bad group, so it can be told apart from a group with 0 records.
  return grp == nullptr ? -1 : static_cast<int>(grp->Records.size());
}

// ---- record addressing -------------------------------------------------------

Bytes TGFDataS::DefaultRecord(stru_gfdata_group& grp) {
  // Returns an empty record when the fields would exceed kMaxRecordSize; Locate treats that as
  // failure and appends nothing.
  size_t total = 0;
  for (const auto& p : grp.Pars) {
    total += DefaultWidth(p);
    if (total > kMaxRecordSize) return {};
  }
  Bytes rec(total, 0);
  bool numbered = false;
  size_t pos = 0;
  for (const auto& p : grp.Pars) {
    // Every auto-number field gets the same number, and the counter then moves on once: with
    // NextAutoNo 7 the record holds 7 and the counter becomes 8.
    if (IsAutoNumber(p)) {
      EncodeFixed32(&rec[pos], static_cast<uint32_t>(grp.NextAutoNo));
      numbered = true;
    }
    pos += DefaultWidth(p);
  }
  // Numbers read from outside may sit at the top of the range: wrap, never overflow.
  if (numbered) grp.NextAutoNo = static_cast<int32_t>(static_cast<uint32_t>(grp.NextAutoNo) + 1u);
  return rec;
}

// r is resolved in place, so after kAppend the caller sees the new record's index; the return
// value is field f's byte offset, or -1.
int TGFDataS::Locate(stru_gfdata_group& grp, int f, int& r) {
  if (r == kCurrent) {
    r = grp.Current;
  } else if (r == kAppend) {
    Bytes rec = DefaultRecord(grp);
    if (rec.empty()) return -1;
    grp.Records.push_back(std::move(rec));
    r = static_cast<int>(grp.Records.size()) - 1;
  }
  if (r < 0 || r >= static_cast<int>(grp.Records.size())) return -1;
  // Field 0 is always at offset 0; this path does not update Current.
  if (f == 0) return 0;
  const Bytes& rec = grp.Records[static_cast<size_t>(r)];
  size_t pos = 0;
  bool ok = !rec.empty();
  // For example, with fields Integer(4), String holding "ab", Double(8), field 2 starts at 4 + 1 +
  // 2 = 7.
  for (int i = 0; ok && i < f; ++i) {
    const stru_gfdata_par& p = grp.Pars[static_cast<size_t>(i)];
    if (p.Type == kGFString) {
      if (pos >= rec.size())
        ok = false;
      else
        pos += size_t{rec[pos]} + 1;
    } else {
      pos += static_cast<size_t>(std::max<int32_t>(p.Size, 0));
    }
    if (pos > rec.size()) ok = false;  // the record is shorter than its fields
  }
  // A record too short for its fields clears Current to -1, so a later kCurrent access fails
  // instead of reading it.
  grp.Current = ok ? r : -1;
  return ok ? static_cast<int>(pos) : -1;
}

// The type is checked before Locate, so a wrong type never appends a record through kAppend; a
// kAppend that then fails the width check still leaves its new record behind.
uint8_t* TGFDataS::Field(int g, int f, int r, uint8_t type, size_t width, size_t* avail) {
  stru_gfdata_group* grp = group(g);
  if (grp == nullptr || f < 0 || f >= static_cast<int>(grp->Pars.size())) return nullptr;
  if (grp->Pars[static_cast<size_t>(f)].Type != type) return nullptr;
  const int pos = Locate(*grp, f, r);
  if (pos < 0) return nullptr;
  Bytes& rec = grp->Records[static_cast<size_t>(r)];
  // avail receives every byte from the field to the end of the record, not only the field's own
  // width.
  const size_t left = rec.size() - static_cast<size_t>(pos);
  if (left < width) return nullptr;
  if (avail != nullptr) *avail = left;
  return rec.data() + pos;
}

// Every failure reads as 0, which cannot be told apart from a stored 0.
int32_t TGFDataS::GetInteger(int g, int f, int r) {
  const uint8_t* p = Field(g, f, r, kGFInteger, 4);
  return p == nullptr ? 0 : DecodeFixed<int32_t>(p);
}

bool TGFDataS::SetInteger(int g, int f, int r, int32_t v) {
  uint8_t* p = Field(g, f, r, kGFInteger, 4);
  if (p == nullptr) return false;
  EncodeFixed(p, v);
  return true;
}

float TGFDataS::GetSingle(int g, int f, int r) {
  const uint8_t* p = Field(g, f, r, kGFSingle, 4);
  if (p == nullptr) return 0;
  return DecodeFixed<float>(p);
}

bool TGFDataS::SetSingle(int g, int f, int r, float v) {
  uint8_t* p = Field(g, f, r, kGFSingle, 4);
  if (p == nullptr) return false;
  EncodeFixed(p, v);
  return true;
}

uint8_t TGFDataS::GetByte(int g, int f, int r) {
  // Accepts only fields declared kGFBool.
  const uint8_t* p = Field(g, f, r, kGFBool, 1);
  return p == nullptr ? 0 : *p;
}

bool TGFDataS::GetBytes(int g, int f, int r, Bytes& out) {
  const stru_gfdata_group* grp = Group(g);
  if (grp == nullptr || f < 0 || f >= static_cast<int>(grp->Pars.size())) return false;
  // The whole declared Size must fit in the record for the copy to happen; a negative Size is
  // refused.
  const int32_t size = grp->Pars[static_cast<size_t>(f)].Size;
  if (size < 0) return false;
  const uint8_t* p = Field(g, f, r, kGFBytes, static_cast<size_t>(size));
  if (p == nullptr) return false;
  out.assign(p, p + size);
  return true;
}

std::string TGFDataS::GetString(int g, int f, int r) {
  size_t avail = 0;
  const uint8_t* p = Field(g, f, r, kGFString, 1, &avail);
  // Field asked for at least 1 byte, so avail - 1 cannot wrap; a length byte claiming more than
  // the record holds yields an empty string.
  if (p == nullptr || avail - 1 < *p) return {};
  return std::string(reinterpret_cast<const char*>(p + 1), *p);
}

bool TGFDataS::SetString(int g, int f, int r, const std::string& s) {
  stru_gfdata_group* grp = group(g);
  if (grp == nullptr || f < 0 || f >= static_cast<int>(grp->Pars.size())) return false;
  if (grp->Pars[static_cast<size_t>(f)].Type != kGFString) return false;
  const int pos = Locate(*grp, f, r);
  if (pos < 0) return false;
  Bytes& rec = grp->Records[static_cast<size_t>(r)];
  const size_t at = static_cast<size_t>(pos);
  // The length byte and the old text must both lie inside the record before anything is rewritten.
  if (at >= rec.size()) return false;
  const size_t old_len = rec[at];
  if (rec.size() - at - 1 < old_len) return false;
  // Text longer than 255 bytes is cut to fit the single length byte.
  const size_t len = std::min<size_t>(s.size(), 255);
  // When the length does not change, the bytes are overwritten in place and the record keeps its
  // size.
  if (len == old_len) {
    std::memcpy(rec.data() + at + 1, s.data(), len);
    return true;
  }
  // Otherwise the record is rebuilt and every later field shifts: replacing "abc" with "hello"
  // makes the record 2 bytes longer.
  Bytes out;
  out.reserve(rec.size() - old_len + len);
  out.insert(out.end(), rec.begin(), rec.begin() + static_cast<ptrdiff_t>(at));
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(len));
  out.insert(out.end(), rec.begin() + static_cast<ptrdiff_t>(at + 1 + old_len), rec.end());
  rec = std::move(out);
  return true;
}

// ---- byte form ---------------------------------------------------------------

Bytes TGFDataS::ToBytes() {
  // SaveTime is set to the current time on every call, even when the caller never writes the bytes
  // out.
  SaveTime = plat::Now();
  Bytes out;
  PutFixed32(out, Head1);
  PutFixed32(out, Head2);
  PutDouble(out, SaveTime);
  PutFixed32(out, Head3);
  // The counts written are those of the parts written, so the bytes always
  // read back (GroupCount itself survives a Clear and may be larger).
  const auto groups = std::count_if(groups_.begin(), groups_.end(),
                                    [](const stru_gfdata_group& x) { return x.Id > 0; });
  PutFixed32(out, static_cast<int32_t>(groups));
  for (const auto& grp : groups_) {
    // Groups and fields with an Id of 0 or less are left out of the byte form.
    if (grp.Id <= 0) continue;
    PutFixed32(out, grp.Id);
    PutFixed32(out, grp.NextAutoNo);
    PutShortString(out, grp.Name);
    const auto pars = std::count_if(grp.Pars.begin(), grp.Pars.end(),
                                    [](const stru_gfdata_par& p) { return p.Id > 0; });
    PutFixed32(out, static_cast<int32_t>(pars));
    for (const auto& p : grp.Pars) {
      if (p.Id <= 0) continue;
      PutFixed32(out, p.Id);
      // The name goes out as the raw fixed-size array, the same size FromBytes reads back.
      out.insert(out.end(), p.Name.begin(), p.Name.end());
      out.push_back(p.Type);
      PutFixed32(out, p.Size);
      PutFixed32(out, p.Reserved);
    }
    PutFixed32(out, static_cast<int32_t>(grp.Records.size()));
    for (const auto& rec : grp.Records) {
      // Each record is written as its length followed by its raw bytes, without being checked
      // against the fields.
      PutFixed32(out, static_cast<int32_t>(rec.size()));
      out.insert(out.end(), rec.begin(), rec.end());
    }
  }
  return out;
}

bool TGFDataS::FromBytes(const uint8_t* data, size_t size) {
  // Null data with size 0 passes here but then fails on the header, since nothing can be read.
  if (data == nullptr && size > 0) return false;
  ByteReader in(data, size);
  int32_t h1, h2, h3, count;
  double saved;
  // Everything goes into locals first and reaches the members only at the end, so a failed parse
  // leaves the object as it was.
  if (!in.Get(h1) || !in.Get(h2) || !in.Get(saved) || !in.Get(h3) || !in.Get(count) || count < 0)
    return false;
  // Counts are never trusted for reservation: each part read consumes bytes,
  // so a claim larger than the input fails when the input runs out.
  std::vector<stru_gfdata_group> groups;
  for (int32_t i = 0; i < count; ++i) {
    stru_gfdata_group grp;
    int32_t pars, records;
    if (!in.Get(grp.Id) || !in.Get(grp.NextAutoNo) || !in.ShortString(grp.Name) || !in.Get(pars) ||
        pars < 0)
      return false;
    for (int32_t j = 0; j < pars; ++j) {
      stru_gfdata_par p;
      if (!in.Get(p.Id) || !in.Read(p.Name.data(), p.Name.size()) || !in.Get(p.Type) ||
          !in.Get(p.Size) || !in.Get(p.Reserved))
        return false;
      // Fixed-size fields must lie between 0 and kMaxFieldSize; a string field's Size is not
      // checked.
      if (p.Type != kGFString && (p.Size < 0 || p.Size > kMaxFieldSize)) return false;
      grp.Pars.push_back(p);
    }
    grp.ParCount = pars;
    if (!in.Get(records) || records < 0) return false;
    for (int32_t k = 0; k < records; ++k) {
      int32_t len;
      Bytes rec;
      // Records are taken as opaque lengths; their fit to the fields is checked only later, by
      // Locate and Field on access.
      if (!in.Get(len) || len < 0 || !in.Take(static_cast<size_t>(len), rec)) return false;
      grp.Records.push_back(std::move(rec));
    }
    // Each loaded group starts with its first record as the current one.
    grp.Current = 0;
    groups.push_back(std::move(grp));
  }
  Head1 = h1;
  Head2 = h2;
  SaveTime = saved;
  Head3 = h3;
  GroupCount = count;
  groups_.swap(groups);
  return true;
}

// ---- file ----------------------------------------------------------------------

std::string TGFDataS::Path() const {
  return plat::JoinPath(Dir, FileName);
}

bool TGFDataS::Save() {
  // A set without a file name cannot be saved; otherwise the result is whatever WriteFileAtomic
  // reports.
  if (FileName.empty()) return false;
  const Bytes b = ToBytes();
  return plat::WriteFileAtomic(Path(), b);
}

bool TGFDataS::Load() {
  // False when there is no file name, no file, a failed read under the kMaxFileSize limit, or
  // bytes FromBytes rejects; in each case the loaded data is unchanged.
  if (FileName.empty() || !plat::FileExists(Path())) return false;
  Bytes b;
  if (!plat::ReadWholeFile(Path(), b, kMaxFileSize)) return false;
  return FromBytes(b);
}
