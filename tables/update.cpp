// Record updates pushed by the server: the update form written at one index.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "foundation/coding.h"
#include "tables/base_client.h"
#include "tables/column_data.h"
#include "tables/column_type.h"

namespace {

// An update adds records at the end; a form that would grow the table by more
// than this in one go is not trusted with an allocation.
constexpr int64_t kMaxGrowth = 4096;
// A text pool may grow by this much in one update.
constexpr int64_t kMaxPoolGrowth = int64_t{1} << 20;

// Calls fn(array, elements) for each array of the column that holds one
// element (or Size bytes) per record: its selection marks and its values.
template <typename Fn>
void ForRecordArrays(Stru_Column& f, size_t count, Fn fn) {
  Stru_Data& d = f.Data;
  fn(d.DataSelected, count);
  const tables::ColumnArray a = tables::ColumnTypeOf(f.TypeField).array;
  if (a == tables::ColumnArray::kSized) {
    if (FieldSizeValid(f.TypeField, f.Size)) fn(d.DataByte, count * f.Size);
    return;
  }
  tables::WithColumnArray(a, [&](auto m) { fn(d.*m, count); });
}

// Room for `count` records, without changing what the column holds (throws
// std::bad_alloc before anything changed).
void ReserveColumn(Stru_Column& f, size_t count) {
  ForRecordArrays(f, count, [](auto& v, size_t n) {
    if (v.size() < n) v.reserve(n);
  });
}

void GrowColumn(Stru_Column& f, size_t count) {
  ForRecordArrays(f, count, [](auto& v, size_t n) {
    if (v.size() < n) v.resize(n);
  });
}

template <typename T>
void StoreAt(std::vector<T>& v, int32_t i, const uint8_t* src) {
  if (i >= 0 && static_cast<size_t>(i) < v.size()) v[static_cast<size_t>(i)] = DecodeFixed<T>(src);
}

// Stores one fixed-size value at index i.
void StoreFixed(Stru_Column& f, int32_t i, const uint8_t* src) {
  Stru_Data& d = f.Data;
  const tables::ColumnType& ct = tables::ColumnTypeOf(f.TypeField);
  // Lookups and texts store a code or an offset by their own rules.
  if (ct.extra != tables::ColumnExtra::kNone) return;
  if (ct.array == tables::ColumnArray::kSized) {
    const uint64_t off = static_cast<uint64_t>(i) * f.Size;
    if (i >= 0 && off + f.Size <= d.DataByte.size()) std::memcpy(&d.DataByte[off], src, f.Size);
    return;
  }
  tables::WithColumnArray(ct.array, [&](auto m) { StoreAt(d.*m, i, src); });
}

// The lookup text of code `code` becomes `text`, or a new entry when absent.
template <typename Codes>
void PutDictionary(Codes& codes, std::vector<std::string>& texts, uint32_t code,
                   const std::string& text) {
  const size_t n = std::min(codes.size(), texts.size());
  for (size_t k = 0; k < n; ++k) {
    if (codes[k] == static_cast<typename Codes::value_type>(code)) {
      texts[k] = text;
      return;
    }
  }
  if (code == 0) return;
  codes.resize(n);
  texts.resize(n);
  codes.push_back(static_cast<typename Codes::value_type>(code));
  texts.push_back(text);
}

}  // namespace

namespace {

// One entry of an update form, read and checked before anything is stored.
struct Entry {
  FieldGFB* f = nullptr;
  const uint8_t* value = nullptr;  // fixed kinds
  uint32_t code = 0;               // lookups
  std::string text;
  int32_t poolSize = 0, offset = -1;  // text pools
  const uint8_t* poolText = nullptr;  // a short string, or none
};

}  // namespace

bool TBaseClient::PutDataFieldPos(int32_t index, const uint8_t* form, size_t size,
                                  std::string* refused) {
  svc::RecursiveMutexLock g(mutex_);
  // An update is applied whole or not at all: every entry is read and every
  // limit checked first, then the memory is reserved, and only then is
  // anything stored. A refusal leaves the table exactly as it was; the link
  // then asks for the whole table again.
  auto refuse = [&](std::string why) {
    if (refused != nullptr) *refused = std::move(why);
    return false;
  };
  if (form == nullptr || size < 17) return refuse("form of " + std::to_string(size) + " bytes");
  const int32_t i = index;
  const int32_t count = DecodeFixed<int32_t>(form + 13);
  // Records are never taken away by an update (deletions come as notices): a
  // smaller count would hide records until the next log-in.
  if (count <= 0) return refuse("record count " + std::to_string(count));
  if (count < FCountRecord)
    return refuse("record count " + std::to_string(count) + " below the table's " +
                  std::to_string(FCountRecord));

  bool grow = false;
  if (!Fields.empty() && i >= 0 &&
      static_cast<size_t>(i) >= Col(*Fields[0]).Data.DataInteger.size()) {
    const int64_t have = static_cast<int64_t>(Col(*Fields[0]).Data.DataInteger.size());
    if (count <= i)
      return refuse("record " + std::to_string(i) + " beyond the count " + std::to_string(count));
    if (count - have > kMaxGrowth)
      return refuse("grows by " + std::to_string(count - have) + " records (limit " +
                    std::to_string(kMaxGrowth) + ")");
    grow = true;
  }

  std::vector<Entry> entries;
  ByteReader rd(form + 17, size - 17);
  const auto cut = [&](const std::string& column) {
    return refuse("form cut short in column " + column);
  };
  while (rd.Left() >= 2) {
    if (!rd.Has(16)) return refuse("form cut short");
    const std::string name = DecodeShortString(rd.Here(), 15);
    rd.Skip(16);
    Entry e;
    e.f = FindField(name);
    // Without the column the value's length is unknown: the server's schema
    // is not the one this table holds.
    if (e.f == nullptr) return refuse("unknown column " + name);
    Stru_Column& f = Col(*e.f);
    const tables::ColumnType& ct = tables::ColumnTypeOf(f.TypeField);
    if (tables::IsFixedKind(f.TypeField)) {
      if (f.Size < 1 || !rd.Has(f.Size)) return cut(name);
      e.value = rd.Here();
      rd.Skip(f.Size);
    } else if (ct.extra == tables::ColumnExtra::kDictionary) {
      // The record's code as wide as the column's records, then its text.
      if (f.Size != ct.size || f.SprSize < 1) return refuse("no layout for column " + name);
      bool got = false;
      tables::WithColumnArray(ct.array, [&](auto m) {
        typename std::decay_t<decltype(f.Data.*m)>::value_type c{};
        got = rd.Get(c);
        e.code = static_cast<uint32_t>(c);
      });
      if (!got) return cut(name);
      if (!rd.ShortStringField(e.text, static_cast<size_t>(f.SprSize) - 1)) return cut(name);
    } else if (ct.extra == tables::ColumnExtra::kPool) {
      if (!rd.Get(e.poolSize) || !rd.Get(e.offset)) return cut(name);
      if (e.offset != -1 && e.poolSize >= 1) {
        if (!rd.Has(1) || !rd.Has(1 + uint64_t{rd.Here()[0]})) return cut(name);
        e.poolText = rd.Here();
        rd.Skip(1 + uint64_t{e.poolText[0]});
      }
      if (f.Load && e.poolSize < 0) return refuse("negative pool size in column " + name);
      if (f.Load && e.poolSize - static_cast<int64_t>(f.Data.DataByte.size()) > kMaxPoolGrowth)
        return refuse("text pool of column " + name + " grows to " + std::to_string(e.poolSize) +
                      " bytes");
    } else {
      return refuse("no layout for column " + name);
    }
    entries.push_back(std::move(e));
  }

  // Memory first: a failure here changes nothing.
  try {
    if (grow)
      for (auto& f : Fields) ReserveColumn(Col(*f), static_cast<size_t>(count));
    for (const Entry& e : entries)
      if (tables::ColumnTypeOf(Col(*e.f).TypeField).extra == tables::ColumnExtra::kPool &&
          Col(*e.f).Load)
        Col(*e.f).Data.DataByte.reserve(static_cast<size_t>(e.poolSize));
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }

  FCountRecord = count;
  if (grow)
    for (auto& f : Fields) GrowColumn(Col(*f), static_cast<size_t>(count));
  for (const Entry& e : entries) {
    Stru_Column& f = Col(*e.f);
    if (!f.Load) continue;
    Stru_Data& d = f.Data;
    const uint8_t type = f.TypeField;
    const tables::ColumnType& ct = tables::ColumnTypeOf(type);
    if (tables::IsFixedKind(type)) {
      if (FieldSizeValid(type, f.Size)) StoreFixed(f, i, e.value);
    } else if (ct.extra == tables::ColumnExtra::kDictionary) {
      tables::WithColumnArray(ct.array, [&](auto m) {
        auto& codes = d.*m;
        if (i >= 0 && static_cast<size_t>(i) < codes.size())
          codes[static_cast<size_t>(i)] =
              static_cast<typename std::decay_t<decltype(codes)>::value_type>(e.code);
      });
      tables::WithColumnArray(ct.dictArray,
                              [&](auto m) { PutDictionary(d.*m, d.DataStringN, e.code, e.text); });
    } else if (ct.extra == tables::ColumnExtra::kPool) {
      if (i < 0 || static_cast<size_t>(i) >= d.DataInteger.size()) continue;
      auto& pool = d.DataByte;
      pool.resize(static_cast<size_t>(e.poolSize));
      d.DataInteger[i] = e.offset;
      const uint8_t* text = e.poolText;
      if (text != nullptr && e.offset >= 0 &&
          pool.size() >= static_cast<uint64_t>(e.offset) + text[0] + 1)
        std::memcpy(&pool[e.offset], text, 1 + size_t{text[0]});
    }
  }
  return true;
}

bool TBaseClient::ApplyUpdate(int32_t index, const uint8_t* form, size_t size,
                              std::string* refused) {
  svc::RecursiveMutexLock g(mutex_);
  if (!PutDataFieldPos(index, form, size, refused)) return false;
  FRefreshYes = true;
  RefreshData();
  return true;
}
