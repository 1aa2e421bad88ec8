// Moving whole columns between the file and cache layouts and the value arrays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/coding.h"
#include "tables/column_type.h"
#include "tables/field_types.h"

namespace tables {

// A column descriptor as the table file and the cache's structure file hold
// it: number, name (a short string of 15), type code, Size, SprSize, four
// bytes unused, and the dictionary or pool length.
constexpr size_t kColumnDescriptorSize = 37;
struct ColumnDescriptor {
  Stru_NetFields nf;
  int32_t listSize = 0;
};
// From kColumnDescriptorSize bytes at p.
ColumnDescriptor ReadColumnDescriptor(const uint8_t* p);

// Whether the type has a per-record layout of Size bytes (every kind with
// storage except the lookups and the text pool).
bool IsFixedKind(uint8_t type);
// Replaces the type's array in d with r records copied from src (r * size bytes).
void AssignRecords(Stru_Data& d, uint8_t type, int32_t size, const uint8_t* src, int32_t r);
// Walks n dictionary entries of a lookup column (each a code as wide as the
// type's row says, then a short string at its actual length) from `in`, and
// stores them in d when d is given. False when the bytes end first or the type
// has no dictionary. `in` is a buffer or a stream that offers
//   bool Fits(uint64_t n)            at least n bytes may still come
//   bool Code(uint8_t* p, size_t n)  the next n bytes
//   bool Text(std::string& s)        a short string at its actual length
// and says by kExactFit whether Fits is exact, so that a claimed count may be
// reserved (a stream's bound is only what it could inflate to).
template <typename In>
bool ReadDictionaryFrom(In& in, uint8_t type, int64_t n, Stru_Data* d);
// The same over a buffer (the caches).
bool ReadDictionary(ByteReader& rd, uint8_t type, int64_t n, Stru_Data* d);
// Bytes per record the type's storage takes (element width, or size for 2 and 11).
int64_t RecordBytes(uint8_t type, int32_t size);

namespace detail {

template <typename Code, typename In, typename Member>
bool ReadDictionaryCodes(In& in, int64_t n, Member m, Stru_Data* d) {
  std::vector<Code> codes;
  std::vector<std::string> texts;
  if (d != nullptr && In::kExactFit) {
    codes.reserve(static_cast<size_t>(n));
    texts.reserve(static_cast<size_t>(n));
  }
  std::string text;
  for (int64_t k = 0; k < n; ++k) {
    uint8_t code[sizeof(Code)];
    if (!in.Code(code, sizeof code) || !in.Text(text)) return false;
    if (d == nullptr) continue;
    codes.push_back(DecodeFixed<Code>(code));
    texts.push_back(text);
  }
  if (d != nullptr) {
    d->*m = std::move(codes);
    d->DataStringN = std::move(texts);
  }
  return true;
}

}  // namespace detail

template <typename In>
bool ReadDictionaryFrom(In& in, uint8_t type, int64_t n, Stru_Data* d) {
  const ColumnType& ct = ColumnTypeOf(type);
  if (ct.extra != ColumnExtra::kDictionary) return false;
  // Every entry takes at least its code and a length byte.
  const uint64_t least = static_cast<uint64_t>(ct.dictCodeBytes) + 1;
  if (n < 0 || static_cast<uint64_t>(n) > UINT64_MAX / least ||
      !in.Fits(static_cast<uint64_t>(n) * least))
    return false;
  bool ok = false;
  WithColumnArray(ct.dictArray, [&](auto m) {
    using Code = typename std::decay_t<decltype(Stru_Data{}.*m)>::value_type;
    ok = detail::ReadDictionaryCodes<Code>(in, n, m, d);
  });
  return ok;
}

}  // namespace tables
