/*
 * Keeps one table's rows as typed cells and builds from them the byte forms that workstations
 * read. The setters (SetFromText for change commands, SetInt, SetDouble and SetText for loading)
 * fit each value to its column type. As new texts arrive they grow the per-column lookup
 * dictionaries and variable-text pools, and every setter bumps version_. A column's data block is
 * its dictionary head, its rows at fixed width, then its pool tail; ContentHead plus that block is
 * what ColumnMd5 hashes and what TableFile compares with the workstation's digests.
 */
#include "server/table.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/json.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace srv {

// Tries day-first dotted dates, then year-first dashed dates, then a plain number of days with a
// comma read as the decimal point; sscanf matching fewer than three fields moves on to the next
// form. Example: "1,5" matches one field in each date form, becomes "1.5" and gives 1.5 days;
// "5.3.24 14:30" matches five, the seconds stay 0 and the year becomes 2024.
bool ParseDateTimeText(const std::string& text, double& out) {
  int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
  int n = std::sscanf(text.c_str(), "%d.%d.%d %d:%d:%d", &d, &m, &y, &hh, &mm, &ss);
  if (n < 3) {
    n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mm, &ss);
    if (n < 3) {
      std::string t = text;
      for (char& c : t)
        if (c == ',') c = '.';
      char* end = nullptr;
      double v = std::strtod(t.c_str(), &end);
      // The whole text must be used, so "12abc" and an empty text fail.
      if (t.empty() || end == t.c_str() || *end != 0 || !std::isfinite(v)) return false;
      out = v;
      return true;
    }
  }
  if (y < 100) y += 2000;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y > 9999 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
      ss < 0 || ss > 59)
    return false;
  out = plat::EncodeDate(y, m, d) + plat::EncodeTime(hh, mm, ss);
  return true;
}

std::string FormatDateTime(double dt) {
  int y, m, d, hh, mm, ss, ms;
  plat::DecodeDate(dt, y, m, d);
  plat::DecodeTime(dt, hh, mm, ss, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d, m, y, hh, mm, ss);
  return buf;
}

ServerTable::ServerTable(const TableDef& def)
    : def_(&def), dict_(def.cols.size()), pool_(def.cols.size()), pool_index_(def.cols.size()) {}

// Column 0 holds n_abs, read before the push, so record k gets k + 1; variable-text cells start at
// offset -1, meaning no text. Needs at least one column.
int ServerTable::AppendRow() {
  ++version_;
  Row r(def_->cols.size());
  for (size_t c = 0; c < r.size(); ++c)
    if (def_->cols[c].type == kColVarText) r[c].i = -1;
  r[0].i = Count() + 1;
  rows_.push_back(std::move(r));
  return Count() - 1;
}

// Linear search, then new codes run from 1 as the last code + 1; 0 means no code. Example: a byte
// lookup already holding 255 codes returns 0 for a new text, and SetText then stores an empty
// text.
uint32_t ServerTable::LookupCode(int c, const std::string& text) {
  if (text.empty()) return 0;
  auto& dict = dict_[static_cast<size_t>(c)];
  for (const auto& e : dict)
    if (e.second == text) return e.first;
  uint32_t limit = def_->cols[static_cast<size_t>(c)].type == kColLookupB ? 255 : 65535;
  uint32_t next = dict.empty() ? 1 : dict.back().first + 1;
  if (next > limit) return 0;
  dict.emplace_back(next, text);
  return next;
}

// Each distinct text is appended once as a length byte and its characters, and its offset is where
// the length byte sits. Example: from an empty pool "ab" gives 0 (pool 2,'a','b'), then "c" gives
// 3. The length fits in a byte because SetText cuts texts to 255 characters.
int32_t ServerTable::PoolOffset(int c, const std::string& text) {
  if (text.empty()) return -1;
  auto& index = pool_index_[static_cast<size_t>(c)];
  auto it = index.find(text);
  if (it != index.end()) return it->second;
  std::string& pool = pool_[static_cast<size_t>(c)];
  int32_t off = static_cast<int32_t>(pool.size());
  pool.push_back(static_cast<char>(text.size()));
  pool += text;
  index.emplace(text, off);
  return off;
}

// A byte takes 300 as 255, a card takes -1 as 0, an int wraps to 32 bits, and a text column gets
// the decimal text through SetText.
void ServerTable::SetInt(int k, int c, int64_t v) {
  ++version_;
  Cell& cell = rows_[static_cast<size_t>(k)][static_cast<size_t>(c)];
  switch (def_->cols[static_cast<size_t>(c)].type) {
    case kColByte:
      cell.i = std::clamp<int64_t>(v, 0, 255);
      break;
    case kColCard:
      cell.i = std::clamp<int64_t>(v, 0, UINT32_MAX);
      break;
    case kColInt:
      cell.i = static_cast<int32_t>(v);
      break;
    case kColDouble:
    case kColDateTime:
      cell.d = static_cast<double>(v);
      break;
    default:
      SetText(k, c, std::to_string(v));
      break;
  }
}

void ServerTable::SetDouble(int k, int c, double v) {
  ++version_;
  uint8_t t = def_->cols[static_cast<size_t>(c)].type;
  if (t == kColDouble || t == kColDateTime) {
    rows_[static_cast<size_t>(k)][static_cast<size_t>(c)].d = std::isfinite(v) ? v : 0;
  } else {
    SetInt(k, c, std::isfinite(v) ? static_cast<int64_t>(v) : 0);
  }
}

void ServerTable::SetText(int k, int c, const std::string& text_in) {
  ++version_;
  const ColumnDef& col = def_->cols[static_cast<size_t>(c)];
  Cell& cell = rows_[static_cast<size_t>(k)][static_cast<size_t>(c)];
  std::string text = text_in.substr(0, 255);
  switch (col.type) {
    case kColFixText:
      // One byte of the size-wide field is kept for the length, so at most size - 1 characters
      // fit.
      cell.s = text.substr(0, static_cast<size_t>(std::max(0, col.size - 1)));
      break;
    case kColLookupW:
    case kColLookupB:
      text = text.substr(0, static_cast<size_t>(col.spr_size - 1));
      cell.i = LookupCode(c, text);
      cell.s = cell.i ? text : std::string();
      break;
    case kColVarText:
      cell.i = PoolOffset(c, text);
      cell.s = cell.i >= 0 ? text : std::string();
      break;
    default: {
      double v = 0;
      // Text that parses neither as a date-time nor as a number leaves the cell as it was, though
      // the version still grows.
      if (ParseDateTimeText(text, v)) SetDouble(k, c, v);
      break;
    }
  }
}

// An out-of-range k or c fails with nothing changed. Integer columns fall back to the date-time
// parser, truncated toward zero, so "2,7" stores 2. Text columns always succeed.
bool ServerTable::SetFromText(int k, int c, const std::string& text) {
  if (k < 0 || k >= Count() || c < 0 || c >= static_cast<int>(def_->cols.size())) return false;
  uint8_t t = def_->cols[static_cast<size_t>(c)].type;
  if (t == kColInt || t == kColByte || t == kColCard) {
    int64_t v = 0;
    if (!TryStrToInt64(text, v)) {
      double d = 0;
      if (!ParseDateTimeText(text, d)) return false;
      v = static_cast<int64_t>(d);
    }
    SetInt(k, c, v);
    return true;
  }
  if (t == kColDouble || t == kColDateTime) {
    double d = 0;
    if (!ParseDateTimeText(text, d)) return false;
    SetDouble(k, c, d);
    return true;
  }
  SetText(k, c, text);
  return true;
}

// Floating and date-time columns come back as days with up to 10 significant digits, not as dates.
std::string ServerTable::GetText(int k, int c) const {
  const Cell& cell = rows_[static_cast<size_t>(k)][static_cast<size_t>(c)];
  switch (def_->cols[static_cast<size_t>(c)].type) {
    case kColInt:
    case kColByte:
    case kColCard:
      return std::to_string(cell.i);
    case kColDouble:
    case kColDateTime: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.10g", cell.d);
      return buf;
    }
    default:
      return cell.s;
  }
}

// Word-lookup codes are written in 32 bits and byte-lookup codes in 16, wider than in the rows.
void ServerTable::ColumnHead(int c, Bytes& out) const {
  const ColumnDef& col = def_->cols[static_cast<size_t>(c)];
  if (col.type == kColLookupW) {
    for (const auto& e : dict_[static_cast<size_t>(c)]) {
      PutFixed32(out, static_cast<int32_t>(e.first));
      PutShortString(out, e.second);
    }
  } else if (col.type == kColLookupB) {
    for (const auto& e : dict_[static_cast<size_t>(c)]) {
      PutFixed16(out, static_cast<uint16_t>(e.first));
      PutShortString(out, e.second);
    }
  }
}

void ServerTable::ColumnTail(int c, Bytes& out) const {
  if (def_->cols[static_cast<size_t>(c)].type == kColVarText)
    out.insert(out.end(), pool_[static_cast<size_t>(c)].begin(),
               pool_[static_cast<size_t>(c)].end());
}

// An empty range, an unknown type or a fixed-text size of 0 or less adds nothing. Example: 3 rows
// of a word lookup add 6 bytes.
void ServerTable::ColumnRows(int c, size_t from, size_t to, Bytes& out) const {
  const ColumnDef& col = def_->cols[static_cast<size_t>(c)];
  const size_t ci = static_cast<size_t>(c);
  to = std::min(to, rows_.size());
  if (from >= to) return;
  // Sized once and written in place: a million rows a column.
  size_t width = 0;
  switch (col.type) {
    case kColInt:
    case kColCard:
    case kColVarText:
      width = 4;
      break;
    case kColByte:
    case kColLookupB:
      width = 1;
      break;
    case kColLookupW:
      width = 2;
      break;
    case kColDouble:
    case kColDateTime:
      width = 8;
      break;
    case kColFixText:
      width = static_cast<size_t>(std::max(col.size, 0));
      break;
    default:
      return;
  }
  if (width == 0) return;
  size_t at = out.size();
  out.resize(at + (to - from) * width);
  uint8_t* p = out.data() + at;
  for (size_t k = from; k < to; ++k, p += width) {
    const Cell& cell = rows_[k][ci];
    switch (col.type) {
      case kColDouble:
      case kColDateTime:
        EncodeDouble(p, cell.d);
        break;
      case kColFixText:
        EncodeShortString(p, width - 1, cell.s);
        break;
      default: {
        // The low `width` bytes of the value.
        uint8_t le[8];
        // Covers integers, codes and pool offsets; an offset of -1 becomes all-ones bytes.
        EncodeFixed64(le, static_cast<uint64_t>(cell.i));
        std::memcpy(p, le, width);
        break;
      }
    }
  }
}

void ServerTable::ColumnData(int c, Bytes& out) const {
  ColumnHead(c, out);
  ColumnRows(c, 0, rows_.size(), out);
  ColumnTail(c, out);
}

// For lookup columns the content starts with the type byte and the 16-bit dictionary size.
Bytes ServerTable::ContentHead(int c) const {
  const ColumnDef& col = def_->cols[static_cast<size_t>(c)];
  Bytes out;
  if (col.type == kColLookupW || col.type == kColLookupB) {
    out.push_back(col.type);
    PutFixed16(out, static_cast<uint16_t>(dict_[static_cast<size_t>(c)].size()));
  }
  return out;
}

Bytes ServerTable::DescriptorBytes(int c) const {
  Bytes out;
  Descriptor(c, out);
  return out;
}

Bytes ServerTable::ColumnContent(int c) const {
  Bytes out = ContentHead(c);
  ColumnData(c, out);
  return out;
}

std::string ServerTable::ColumnMd5(int c) const {
  Bytes b = ColumnContent(c);
  return plat::Md5HexUpper(b.data(), b.size());
}

// The last field is the dictionary's entry count for lookups, the pool's byte length for variable
// text, and 0 otherwise.
void ServerTable::Descriptor(int c, Bytes& out) const {
  const ColumnDef& col = def_->cols[static_cast<size_t>(c)];
  PutFixed32(out, c + 1);
  PutShortStringField(out, 15, col.name);
  out.push_back(col.type);
  PutFixed32(out, col.size);
  PutFixed32(out, col.spr_size);
  PutFixed32(out, 0);
  int32_t list = 0;
  if (col.type == kColLookupW || col.type == kColLookupB)
    list = static_cast<int32_t>(dict_[static_cast<size_t>(c)].size());
  else if (col.type == kColVarText)
    list = static_cast<int32_t>(pool_[static_cast<size_t>(c)].size());
  PutFixed32(out, list);
}

// strcasecmp returning nonzero means the digests differ. Example: with three columns where only
// the second matches, blocks go for columns 0 and 2 and *blocks is 2. Each sent column's
// descriptor appears twice.
Bytes ServerTable::TableFile(const std::map<std::string, std::string>& md5, int* blocks) const {
  std::vector<int> send;
  for (size_t c = 0; c < def_->cols.size(); ++c) {
    auto it = md5.find(def_->cols[c].name);
    if (it == md5.end() || strcasecmp(it->second.c_str(), ColumnMd5(static_cast<int>(c)).c_str()))
      send.push_back(static_cast<int>(c));
  }
  Bytes out;
  PutShortStringField(out, 8, def_->name);
  PutFixed32(out, Count());
  PutFixed32(out, static_cast<int32_t>(send.size()));
  PutFixed32(out, static_cast<int32_t>(def_->cols.size()));
  for (size_t c = 0; c < def_->cols.size(); ++c) Descriptor(static_cast<int>(c), out);
  for (int c : send) {
    Descriptor(c, out);
    ColumnData(c, out);
  }
  if (blocks) *blocks = static_cast<int>(send.size());
  return out;
}

// k is written 0-based, not as n_abs. Variable text gives the pool size and the offset, then the
// text only when the offset is set and the pool is not empty.
Bytes ServerTable::UpdateForm(int k) const {
  Bytes out;
  PutShortStringField(out, 8, def_->name);
  PutFixed32(out, k);
  PutFixed32(out, Count());
  const Row& r = rows_[static_cast<size_t>(k)];
  for (size_t c = 0; c < def_->cols.size(); ++c) {
    const ColumnDef& col = def_->cols[c];
    PutShortStringField(out, 15, col.name);
    switch (col.type) {
      case kColInt:
      case kColCard:
        PutFixed32(out, static_cast<int32_t>(r[c].i));
        break;
      case kColByte:
        out.push_back(static_cast<uint8_t>(r[c].i));
        break;
      case kColDouble:
      case kColDateTime:
        PutDouble(out, r[c].d);
        break;
      case kColFixText:
        if (col.size > 0) PutShortStringField(out, static_cast<size_t>(col.size) - 1, r[c].s);
        break;
      case kColLookupW:
        PutFixed16(out, static_cast<uint16_t>(r[c].i));
        if (col.spr_size > 0)
          PutShortStringField(out, static_cast<size_t>(col.spr_size) - 1, r[c].s);
        break;
      case kColLookupB:
        out.push_back(static_cast<uint8_t>(r[c].i));
        if (col.spr_size > 0)
          PutShortStringField(out, static_cast<size_t>(col.spr_size) - 1, r[c].s);
        break;
      case kColVarText: {
        int32_t pool = static_cast<int32_t>(pool_[c].size());
        PutFixed32(out, pool);
        PutFixed32(out, static_cast<int32_t>(r[c].i));
        if (r[c].i != -1 && pool >= 1) PutShortString(out, r[c].s);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace srv
