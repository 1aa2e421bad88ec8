/*
 * Builds, at compile time, one 256-entry table indexed by type code, so every uint8_t code has a
 * row. Codes not set here keep the value-initialized row (size 0, no array, no extra), which
 * ColumnTypeOf returns as the empty row.
 */
#include "tables/column_type.h"

#include <array>

namespace tables {

namespace {

constexpr std::array<ColumnType, 256> MakeTypes() {
  using A = ColumnArray;
  using E = ColumnExtra;
  std::array<ColumnType, 256> t{};
  t[kFieldInteger] = {4, A::kInteger, E::kNone, 0, A::kNone};
  t[kFieldString] = {0, A::kSized, E::kNone, 0, A::kNone};
  t[kFieldByte] = {1, A::kByte, E::kNone, 0, A::kNone};
  t[kFieldBoolean] = {1, A::kBoolean, E::kNone, 0, A::kNone};
  t[kFieldWord] = {2, A::kWord, E::kNone, 0, A::kNone};
  t[kFieldFloat] = {4, A::kFloat, E::kNone, 0, A::kNone};
  t[kFieldDouble] = {8, A::kDouble, E::kNone, 0, A::kNone};
  t[kFieldCardinal] = {4, A::kCardinal, E::kNone, 0, A::kNone};
  t[kFieldDateTime] = {8, A::kDateTime, E::kNone, 0, A::kNone};
  t[kFieldBytes] = {0, A::kSized, E::kNone, 0, A::kNone};
  t[kFieldInt64] = {8, A::kInt64, E::kNone, 0, A::kNone};
  // Lookup records hold a code of the record's width, while the dictionary keeps its codes in a
  // wider array: DataCardinal for the 16-bit lookup and DataWord for the 8-bit one.
  t[kFieldLookup16] = {2, A::kWord, E::kDictionary, 4, A::kCardinal};
  t[kFieldLookup8] = {1, A::kByte, E::kDictionary, 2, A::kWord};
  t[kFieldHex] = {4, A::kInteger, E::kNone, 0, A::kNone};
  t[kFieldText] = {4, A::kInteger, E::kPool, 0, A::kNone};
  t[kFieldSeconds] = {4, A::kCardinal, E::kNone, 0, A::kNone};
  return t;
}

constexpr std::array<ColumnType, 256> kTypes = MakeTypes();

}  // namespace

const ColumnType& ColumnTypeOf(uint8_t code) {
  return kTypes[code];
}

}  // namespace tables
