/*
 * Reads and writes one column's value at a record of its table. The *At readers index the column's
 * Stru_Data arrays by a 1-based record number and give an empty text or 0 when the record is out
 * of range. Several of them give the pending value in Temp instead while the field is Marked. They
 * assert that the table's mutex is held, which the GetAs* wrappers take before reading at
 * FRecNoTemp. The SetAs* methods change only Temp, and only while FRecordNE is set; they mark the
 * column by copying its TypeField into Temp.TypeField, which Post reads to build its command and
 * then clears.
 */
#include "tables/field.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <type_traits>

#include "foundation/coding.h"
#include "foundation/json.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/text1251.h"
#include "tables/base_client.h"
#include "tables/column_type.h"
#include "tables/text.h"

namespace {

// Record numbers are 1-based, so with three elements 3 is in while 0 and 4 are out. The cast comes
// after the lower check, so a negative p never becomes a huge unsigned value.
template <typename V>
bool InArray(const V& v, int64_t p) {
  return p >= 1 && static_cast<uint64_t>(p) <= v.size();
}

// Delphi-style truncation toward zero that never overflows.
int32_t TruncInt32(double v) {
  // NaN reads as 0, and values past either end give that end, because converting an out-of-range
  // double to int32_t is undefined; the rest truncate toward zero, so -2.7 gives -2.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Seconds since 2000-01-01 00:00:00 as a date-time.
double SecondsToDateTime(uint32_t secs) {
  // Whole days come from secs / 86400, and the rest is added as a fraction of a day: 90000 seconds
  // give one day plus 3600000 / 86400000, one hour.
  return plat::EncodeDate(2000, 1, 1) + static_cast<double>(secs / 86400) +
         static_cast<double>(secs % 86400) * 1000.0 / 86400000.0;
}

std::string Clip255(const std::string& s) {
  return s.size() > 255 ? s.substr(0, 255) : s;
}

// A date, a date and a time, or a time of day alone (the platform's parser
// takes the first two).
bool ParseDateTime(const std::string& s, double& dt) {
  const plat::Regional& r = plat::regional();
  // Only a text with a time separator and no date separator is read here as a time of day.
  if (s.find(r.TimeSeparator) != std::string::npos &&
      s.find(r.DateSeparator) == std::string::npos) {
    int part[3] = {0, 0, 0}, n = 0;
    size_t i = 0;
    // Reads at most three parts of one to three digits, each ended by the separator or the end:
    // "9:05" gives 9 and 5, with seconds left at 0.
    while (i < s.size() && n < 3) {
      size_t j = i;
      int v = 0;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) v = v * 10 + (s[j++] - '0');
      if (j == i) return false;
      part[n++] = v;
      // Any other character after a part rejects the text; with the digit cap, "1234:00" stops
      // after 123 and fails here on the 4.
      if (j < s.size() && s[j] != r.TimeSeparator) return false;
      i = j + 1;
      if (j == s.size()) break;
    }
    // Hours and minutes are required, and the whole text must be used, so "1:2:3:4" fails. Hours,
    // minutes and seconds must not exceed 23, 59 and 59.
    if (n < 2 || i < s.size() || part[0] > 23 || part[1] > 59 || part[2] > 59) return false;
    dt = plat::EncodeTime(part[0], part[1], part[2]);
    return true;
  }
  return plat::TryParseDateTime(s, dt);
}

int32_t Clamp(int32_t v, int32_t hi) {
  return v < 0 ? 0 : (v > hi ? hi : v);
}

}  // namespace

// The width from the type's row: 0 for the two sized types and for codes without a row.
int FieldElementSize(uint8_t type) {
  return tables::ColumnTypeOf(type).size;
}

// Sized types take any Size from 1 to 65535 and the others only their own width, so a double
// passes with Size 8 but not with 4; a code without a row never passes.
bool FieldSizeValid(uint8_t type, int32_t size) {
  if (tables::ColumnTypeOf(type).array == tables::ColumnArray::kSized)
    return size >= 1 && size <= 65535;
  const int w = FieldElementSize(type);
  return w != 0 && size == w;
}

// Returns the text at the index of the first dictionary code equal to code; 0, or a code not in
// the dictionary, gives an empty text.
std::string FieldGFB::LookupText(uint32_t code) const {
  if (code == 0) return {};
  // The lambda below is a function of its own to the analysis: it is handed
  // the values, not the guarded state.
  const Stru_Data& d = State().Data;
  const size_t n = d.DataStringN.size();
  std::string text;
  tables::WithColumnArray(tables::ColumnTypeOf(c_.TypeField).dictArray, [&](auto m) {
    const auto& codes = d.*m;
    // n bounds both arrays, so codes and texts of different lengths are walked only as far as the
    // shorter.
    for (size_t k = 0; k < n && k < codes.size(); ++k)
      if (codes[k] == static_cast<typename std::decay_t<decltype(codes)>::value_type>(code)) {
        text = d.DataStringN[k];
        return;
      }
  });
  return text;
}

std::string FieldGFB::PoolText(int32_t p) const {
  // The record's DataInteger value is a byte offset into the pool in DataByte, where a length byte
  // precedes the text.
  if (!InArray(c_.Data.DataInteger, p)) return {};
  const int32_t o = c_.Data.DataInteger[p - 1];
  const auto& pool = c_.Data.DataByte;
  // An offset outside the pool gives an empty text, and a length larger than the bytes left is
  // cut: pool {5,'a','b'} at offset 0 gives "ab".
  if (o < 0 || static_cast<size_t>(o) >= pool.size()) return {};
  size_t n = pool[o];
  if (n > pool.size() - o - 1) n = pool.size() - o - 1;
  return std::string(reinterpret_cast<const char*>(pool.data() + o + 1), n);
}

std::string FieldGFB::StringAt(int32_t p) const {
  GFBase->AssertHeld();
  // A record number below 1, or an empty table, gives the fixed not-found message rather than an
  // empty text.
  if (p < 1 || GFBase->FCountRecord <= 0) return W1251("Запись не найдена");
  const Stru_Data& d = c_.Data;
  switch (c_.TypeField) {
    case kFieldInteger:
      return InArray(d.DataInteger, p) ? std::to_string(d.DataInteger[p - 1]) : std::string();
    case kFieldString: {
      if (c_.Size < 1) return {};
      // Record p takes Size bytes from (p - 1) * Size, computed in 64 bits: with Size 21, record 3
      // is bytes 42 to 62, read as a short string of at most 20 characters.
      const int64_t off = int64_t{p - 1} * c_.Size;
      if (off + c_.Size > static_cast<int64_t>(d.DataByte.size())) return {};
      return DecodeShortString(d.DataByte.data() + off, static_cast<size_t>(c_.Size) - 1);
    }
    case kFieldByte:
      return InArray(d.DataByte, p) ? std::to_string(d.DataByte[p - 1]) : std::string();
    case kFieldBoolean:
      return InArray(d.DataBoolean, p) ? (d.DataBoolean[p - 1] ? "T" : "F") : std::string();
    case kFieldWord:
      return InArray(d.DataWord, p) ? std::to_string(d.DataWord[p - 1]) : std::string();
    case kFieldFloat:
      return InArray(d.DataFloat, p) ? plat::FormatFloat(d.DataFloat[p - 1]) : std::string();
    case kFieldDouble:
      return InArray(d.DataDouble, p) ? plat::FormatFloat(d.DataDouble[p - 1]) : std::string();
    case kFieldCardinal:
      if (!InArray(d.DataCardinal, p)) return {};
      // A Cardinal column named "r_dt" holds seconds and is shown as a date-time; any other
      // Cardinal column shows the number.
      if (c_.name == "r_dt") return tables::DateTimeText(SecondsToDateTime(d.DataCardinal[p - 1]));
      return std::to_string(d.DataCardinal[p - 1]);
    case kFieldDateTime:
      return InArray(d.DataDateTime, p) ? tables::DateTimeText(d.DataDateTime[p - 1])
                                        : std::string();
    case kFieldBytes: {
      if (c_.Size < 1) return {};
      const int64_t off = int64_t{p - 1} * c_.Size;
      if (off + c_.Size > static_cast<int64_t>(d.DataByte.size())) return {};
      std::string out;
      // Each byte is written in decimal followed by a space, the last one too: {1, 2} gives "1 2
      // ".
      for (int32_t i = 0; i < c_.Size; ++i) {
        out += std::to_string(d.DataByte[off + i]);
        out += ' ';
      }
      return out;
    }
    case kFieldInt64:
      return InArray(d.DataInt64, p) ? std::to_string(d.DataInt64[p - 1]) : std::string();
    case kFieldLookup16:
      return InArray(d.DataWord, p) ? LookupText(d.DataWord[p - 1]) : std::string();
    case kFieldLookup8:
      return InArray(d.DataByte, p) ? LookupText(d.DataByte[p - 1]) : std::string();
    case kFieldHex: {
      if (!InArray(d.DataInteger, p)) return {};
      char buf[16];
      // At least four uppercase hex digits of the value taken as unsigned: 255 gives "00FF" and -1
      // gives "FFFFFFFF", which fits the buffer.
      std::snprintf(buf, sizeof buf, "%04X", static_cast<uint32_t>(d.DataInteger[p - 1]));
      return buf;
    }
    case kFieldText:
      return PoolText(p);
    case kFieldSeconds:
      return InArray(d.DataCardinal, p)
                 ? tables::DateTimeText(SecondsToDateTime(d.DataCardinal[p - 1]))
                 : std::string();
    default:
      return {};
  }
}

int32_t FieldGFB::IntegerAt(int32_t p) {
  GFBase->AssertHeld();
  // A mark found while FRecordNE is clear is dropped before reading, so the stored value is
  // returned; this write is why IntegerAt is not const.
  if (Marked() && !GFBase->FRecordNE) c_.Temp.TypeField = 0;
  if (!c_.Load || p < 1) return 0;
  const Stru_Data& d = c_.Data;
  const bool m = Marked();
  switch (c_.TypeField) {
    case kFieldInteger:
      // Integer uses the pending value only while FEditRecord is set; the other marked branches
      // below use it whenever the field is marked.
      if (GFBase->FEditRecord && m) return c_.Temp.DataInteger;
      return InArray(d.DataInteger, p) ? d.DataInteger[p - 1] : 0;
    case kFieldString:
    case kFieldText:
      // A text that is not a number reads as 0 rather than raising an error.
      return StrToIntDef(StringAt(p), 0);
    case kFieldByte:
      if (m) return c_.Temp.DataByte;
      return InArray(d.DataByte, p) ? d.DataByte[p - 1] : 0;
    case kFieldBoolean:
      if (m) return c_.Temp.DataBoolean ? 1 : 0;
      return InArray(d.DataBoolean, p) ? (d.DataBoolean[p - 1] ? 1 : 0) : 0;
    case kFieldWord:
      if (m) return c_.Temp.DataWord;
      return InArray(d.DataWord, p) ? d.DataWord[p - 1] : 0;
    case kFieldCardinal:
      // The conversion keeps the low 32 bits, so 4294967295 reads as -1.
      if (m) return static_cast<int32_t>(c_.Temp.DataCardinal);
      return InArray(d.DataCardinal, p) ? static_cast<int32_t>(d.DataCardinal[p - 1]) : 0;
    case kFieldFloat:
      if (m) return TruncInt32(c_.Temp.DataFloat);
      return InArray(d.DataFloat, p) ? TruncInt32(d.DataFloat[p - 1]) : 0;
    case kFieldDouble:
      if (m) return TruncInt32(c_.Temp.DataDouble);
      return InArray(d.DataDouble, p) ? TruncInt32(d.DataDouble[p - 1]) : 0;
    case kFieldDateTime:
      return InArray(d.DataDateTime, p) ? TruncInt32(d.DataDateTime[p - 1]) : 0;
    case kFieldLookup16:
      // Lookups give their stored code rather than its text, and never the pending value.
      return InArray(d.DataWord, p) ? d.DataWord[p - 1] : 0;
    case kFieldLookup8:
      return InArray(d.DataByte, p) ? d.DataByte[p - 1] : 0;
    default:
      return 0;
  }
}

float FieldGFB::FloatAt(int32_t p) const {
  GFBase->AssertHeld();
  // An unloaded column, or a record number below 1, reads as 0 for every type.
  if (!c_.Load || p < 1) return 0;
  const Stru_Data& d = c_.Data;
  switch (c_.TypeField) {
    case kFieldInteger:
      return InArray(d.DataInteger, p) ? static_cast<float>(d.DataInteger[p - 1]) : 0;
    case kFieldByte:
      return InArray(d.DataByte, p) ? d.DataByte[p - 1] : 0;
    case kFieldBoolean:
      return InArray(d.DataBoolean, p) ? (d.DataBoolean[p - 1] ? 1 : 0) : 0;
    case kFieldWord:
      return InArray(d.DataWord, p) ? d.DataWord[p - 1] : 0;
    case kFieldCardinal:
      return InArray(d.DataCardinal, p) ? static_cast<float>(d.DataCardinal[p - 1]) : 0;
    case kFieldString: {
      // A text that is not a number reads as 0 rather than raising an error.
      double v = 0;
      if (!plat::TryParseFloat(StringAt(p), v)) return 0;
      return static_cast<float>(v);
    }
    case kFieldFloat:
      // Float is the only type whose pending value FloatAt returns.
      if (Marked()) return c_.Temp.DataFloat;
      return InArray(d.DataFloat, p) ? d.DataFloat[p - 1] : 0;
    case kFieldDouble:
      return InArray(d.DataDouble, p) ? static_cast<float>(d.DataDouble[p - 1]) : 0;
    case kFieldDateTime:
      return InArray(d.DataDateTime, p) ? static_cast<float>(d.DataDateTime[p - 1]) : 0;
    default:
      return 0;
  }
}

double FieldGFB::DateTimeAt(int32_t p) const {
  GFBase->AssertHeld();
  if (!c_.Load || p < 1) return 0;
  const Stru_Data& d = c_.Data;
  switch (c_.TypeField) {
    case kFieldCardinal:
    case kFieldSeconds:
      if (Marked()) return SecondsToDateTime(c_.Temp.DataCardinal);
      return InArray(d.DataCardinal, p) ? SecondsToDateTime(d.DataCardinal[p - 1]) : 0;
    case kFieldDateTime:
      if (Marked()) return c_.Temp.DataDateTime;
      return InArray(d.DataDateTime, p) ? d.DataDateTime[p - 1] : 0;
    default:
      return 0;
  }
}

uint8_t FieldGFB::Type() const {
  GFBase->AssertHeld();
  return c_.TypeField;
}

std::string FieldGFB::GetAsString() {
  // The mutex is recursive, so code that already holds it may call the GetAs* readers.
  svc::RecursiveMutexLock g(GFBase->mutex_);
  return StringAt(GFBase->FRecNoTemp);
}

int32_t FieldGFB::GetAsInteger() {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  return IntegerAt(GFBase->FRecNoTemp);
}

float FieldGFB::GetAsFloat() {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  return FloatAt(GFBase->FRecNoTemp);
}

double FieldGFB::GetAsDateTime() {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  return DateTimeAt(GFBase->FRecNoTemp);
}

void FieldGFB::SetAsInteger(int32_t v) {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  // Nothing changes unless FRecordNE is set; otherwise the column is marked, even for types the
  // switch ignores.
  if (!GFBase->FRecordNE) return;
  c_.Temp.TypeField = c_.TypeField;
  switch (c_.TypeField) {
    case kFieldInteger:
    case kFieldHex:
      c_.Temp.DataInteger = v;
      break;
    case kFieldString:
      c_.Temp.DataString = std::to_string(v);
      break;
    case kFieldByte:
      // Any out-of-range value becomes 255, so -1 and 300 both give 255, whereas SetAsString pins
      // -1 to 0.
      c_.Temp.DataByte = (v < 0 || v > 255) ? 255 : static_cast<uint8_t>(v);
      break;
    case kFieldBoolean:
      // Only 1 is true; 2 is false.
      c_.Temp.DataBoolean = v == 1;
      break;
    case kFieldWord:
      c_.Temp.DataWord = (v < 0 || v > 65535) ? 65535 : static_cast<uint16_t>(v);
      break;
    case kFieldFloat:
      c_.Temp.DataFloat = static_cast<float>(v);
      break;
    case kFieldDouble:
      c_.Temp.DataDouble = v;
      break;
    case kFieldCardinal:
    case kFieldSeconds:
      c_.Temp.DataCardinal = v < 0 ? 0 : static_cast<uint32_t>(v);
      break;
    case kFieldDateTime:
      c_.Temp.DataDateTime = v;
      break;
    default:
      break;  // marked only
  }
}

void FieldGFB::SetAsString(const std::string& s) {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  if (!GFBase->FRecordNE) return;
  c_.Temp.TypeField = c_.TypeField;
  switch (c_.TypeField) {
    case kFieldInteger:
      c_.Temp.DataInteger = StrToIntDef(s, 0);
      break;
    case kFieldString:
    case kFieldText:
      c_.Temp.DataString = Clip255(s);
      break;
    case kFieldByte:
      // Out-of-range numbers are pinned: "-5" gives 0 and "300" gives 255, and a text that is not
      // a number gives 0.
      c_.Temp.DataByte = static_cast<uint8_t>(Clamp(StrToIntDef(s, 0), 255));
      break;
    case kFieldBoolean:
      c_.Temp.DataBoolean = s == "T";
      break;
    case kFieldWord:
      c_.Temp.DataWord = static_cast<uint16_t>(Clamp(StrToIntDef(s, 0), 65535));
      break;
    case kFieldFloat: {
      double v = 0;
      if (!plat::TryParseFloat(s, v)) v = 0;
      c_.Temp.DataFloat = static_cast<float>(v);
      break;
    }
    case kFieldDouble: {
      // -9999.9999 stands for "unreadable": such a text (or that value) changes nothing.
      constexpr double kUnreadable = -9999.9999;
      double v = kUnreadable;
      if (!plat::TryParseFloat(s, v)) v = kUnreadable;
      if (v != kUnreadable) {
        c_.Temp.DataDouble = v;
      } else {
        // Clearing the mark set above also drops a valid value set earlier in the same edit, so
        // Post leaves the column out.
        c_.Temp.TypeField = 0;
      }
      break;
    }
    case kFieldCardinal:
      // No clamp here: "-1" wraps to 4294967295.
      c_.Temp.DataCardinal = static_cast<uint32_t>(StrToIntDef(s, 0));
      break;
    case kFieldDateTime: {
      double dt = 0;
      if (!ParseDateTime(s, dt)) dt = 0;
      c_.Temp.DataDateTime = dt;
      break;
    }
    case kFieldLookup16:
    case kFieldLookup8: {
      // The code starts at 0 and the given text is kept; the first dictionary text that matches
      // under SameText1251 sets the code and replaces the text with the dictionary's own. An empty
      // text keeps code 0.
      const bool wide = c_.TypeField == kFieldLookup16;
      if (wide) {
        c_.Temp.DataWord = 0;
      } else {
        c_.Temp.DataByte = 0;
      }
      c_.Temp.DataString = Clip255(s);
      if (s.empty()) break;
      const auto& texts = c_.Data.DataStringN;
      const size_t codes = wide ? c_.Data.DataCardinal.size() : c_.Data.DataWord.size();
      for (size_t k = 0; k < texts.size() && k < codes; ++k) {
        if (!tables::SameText1251(texts[k], s)) continue;
        if (wide) {
          // Dictionary codes are wider than the records, so the matched code is narrowed to the
          // record's width.
          c_.Temp.DataWord = static_cast<uint16_t>(c_.Data.DataCardinal[k]);
        } else {
          c_.Temp.DataByte = static_cast<uint8_t>(c_.Data.DataWord[k]);
        }
        c_.Temp.DataString = Clip255(texts[k]);
        break;
      }
      break;
    }
    default:
      break;  // marked only
  }
}

void FieldGFB::SetFilter(const std::string& text) {
  svc::RecursiveMutexLock g(GFBase->mutex_);
  // An empty text turns the filter off.
  c_.FFilter = text;
  c_.FilterYes = !text.empty();
}
