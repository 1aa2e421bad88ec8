// What each column type code means for storage and files, one row a code
// (the way a protocol keeps one table of command sizes): the bytes a record
// takes, the array of Stru_Data that holds the values, and what the table
// file and the cache carry beside the records. Loading, caching, updating and
// growing a column read the row instead of each switching over the codes.
#pragma once
#include <cstdint>

#include "tables/field_types.h"

namespace tables {

// The array of Stru_Data that holds a column's per-record values.
enum class ColumnArray : uint8_t {
  kNone,  // codes without storage
  kInteger,
  kSized,  // Size bytes a record, in DataByte (types 2 and 11)
  kByte,
  kBoolean,
  kWord,
  kFloat,
  kDouble,
  kCardinal,
  kDateTime,
  kInt64,
};

// What the table file and the column's cache file hold beside the records.
enum class ColumnExtra : uint8_t {
  kNone,        // records alone; cached in "<column>.1cache"
  kDictionary,  // codes and texts before the records; cached in "<column>.cache"
  kPool,        // a pool of short strings after the records; cached in "<column>.cache"
};

struct ColumnType {
  int size = 0;  // bytes a record; 0 where Size decides (2, 11) and for codes without storage
  ColumnArray array = ColumnArray::kNone;
  ColumnExtra extra = ColumnExtra::kNone;
  int dictCodeBytes = 0;  // width of a dictionary code: 4 for type 15, 2 for type 16
  ColumnArray dictArray = ColumnArray::kNone;  // the array of the dictionary's codes
};

// The row of a type code; codes without one give the empty row.
const ColumnType& ColumnTypeOf(uint8_t code);

// Calls fn with the pointer to the Stru_Data member that is array `a`
// (nothing for kNone), so that one call can reach that array in two columns.
template <typename Fn>
void WithColumnArray(ColumnArray a, Fn&& fn) {
  switch (a) {
    case ColumnArray::kInteger:
      fn(&Stru_Data::DataInteger);
      break;
    case ColumnArray::kSized:
    case ColumnArray::kByte:
      fn(&Stru_Data::DataByte);
      break;
    case ColumnArray::kBoolean:
      fn(&Stru_Data::DataBoolean);
      break;
    case ColumnArray::kWord:
      fn(&Stru_Data::DataWord);
      break;
    case ColumnArray::kFloat:
      fn(&Stru_Data::DataFloat);
      break;
    case ColumnArray::kDouble:
      fn(&Stru_Data::DataDouble);
      break;
    case ColumnArray::kCardinal:
      fn(&Stru_Data::DataCardinal);
      break;
    case ColumnArray::kDateTime:
      fn(&Stru_Data::DataDateTime);
      break;
    case ColumnArray::kInt64:
      fn(&Stru_Data::DataInt64);
      break;
    case ColumnArray::kNone:
      break;
  }
}

}  // namespace tables
