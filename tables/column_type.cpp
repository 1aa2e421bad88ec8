#include "tables/column_type.h"

#include <array>

namespace tables {

namespace {

constexpr std::array<ColumnType, 256> MakeTypes() {
  using A = ColumnArray;
  using E = ColumnExtra;
  std::array<ColumnType, 256> t{};
  t[kFieldInteger] = {4, A::kInteger, E::kNone, 0};
  t[kFieldString] = {0, A::kSized, E::kNone, 0};
  t[kFieldByte] = {1, A::kByte, E::kNone, 0};
  t[kFieldBoolean] = {1, A::kBoolean, E::kNone, 0};
  t[kFieldWord] = {2, A::kWord, E::kNone, 0};
  t[kFieldFloat] = {4, A::kFloat, E::kNone, 0};
  t[kFieldDouble] = {8, A::kDouble, E::kNone, 0};
  t[kFieldCardinal] = {4, A::kCardinal, E::kNone, 0};
  t[kFieldDateTime] = {8, A::kDateTime, E::kNone, 0};
  t[kFieldBytes] = {0, A::kSized, E::kNone, 0};
  t[kFieldInt64] = {8, A::kInt64, E::kNone, 0};
  t[kFieldLookup16] = {2, A::kWord, E::kDictionary, 4};
  t[kFieldLookup8] = {1, A::kByte, E::kDictionary, 2};
  t[kFieldHex] = {4, A::kInteger, E::kNone, 0};
  t[kFieldText] = {4, A::kInteger, E::kPool, 0};
  t[kFieldSeconds] = {4, A::kCardinal, E::kNone, 0};
  return t;
}

constexpr std::array<ColumnType, 256> kTypes = MakeTypes();

}  // namespace

const ColumnType& ColumnTypeOf(uint8_t code) {
  return kTypes[code];
}

}  // namespace tables
