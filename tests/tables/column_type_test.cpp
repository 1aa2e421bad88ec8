/*
 * Checks the per-code column type table against the sixteen known server codes. For each code it
 * checks the element size, the extra storage kind, whether the code is fixed, the record bytes,
 * which sizes are valid, and the element widths of the value and dictionary arrays it names. It
 * then checks that every other code from 0 to 255 has no array and no size, is not fixed, and
 * accepts no size.
 */
#include "tables/column_type.h"

#include <gtest/gtest.h>

#include <set>

#include "tables/column_data.h"

namespace {

using tables::ColumnArray;
using tables::ColumnExtra;
using tables::ColumnTypeOf;

// The type codes the server sends and what each means here.
struct Row {
  uint8_t code;
  int size;  // bytes a record; 0 where the column's Size decides
  ColumnExtra extra;
};

const Row kRows[] = {
    {kFieldInteger, 4, ColumnExtra::kNone},       {kFieldString, 0, ColumnExtra::kNone},
    {kFieldByte, 1, ColumnExtra::kNone},          {kFieldBoolean, 1, ColumnExtra::kNone},
    {kFieldWord, 2, ColumnExtra::kNone},          {kFieldFloat, 4, ColumnExtra::kNone},
    {kFieldDouble, 8, ColumnExtra::kNone},        {kFieldCardinal, 4, ColumnExtra::kNone},
    {kFieldDateTime, 8, ColumnExtra::kNone},      {kFieldBytes, 0, ColumnExtra::kNone},
    {kFieldInt64, 8, ColumnExtra::kNone},         {kFieldLookup16, 2, ColumnExtra::kDictionary},
    {kFieldLookup8, 1, ColumnExtra::kDictionary}, {kFieldHex, 4, ColumnExtra::kNone},
    {kFieldText, 4, ColumnExtra::kPool},          {kFieldSeconds, 4, ColumnExtra::kNone},
};

TEST(ColumnTypes, EachCodeHasItsSizeArrayAndFiles) {
  std::set<int> known;
  for (const Row& r : kRows) {
    known.insert(r.code);
    const tables::ColumnType& ct = ColumnTypeOf(r.code);
    SCOPED_TRACE(static_cast<int>(r.code));
    EXPECT_EQ(FieldElementSize(r.code), r.size);
    EXPECT_EQ(ct.extra, r.extra);
    // A code counts as fixed exactly when it needs neither a dictionary nor a text pool.
    EXPECT_EQ(tables::IsFixedKind(r.code), r.extra == ColumnExtra::kNone);
    // Worked example: kFieldString has size 0, so RecordBytes(code, 7) gives 7, the column's own
    // size, while kFieldWord ignores the 7 and gives 2.
    EXPECT_EQ(tables::RecordBytes(r.code, 7), r.size == 0 ? 7 : r.size);
    // Only the sized codes accept an arbitrary size such as 7; a fixed code accepts only its own
    // width.
    EXPECT_EQ(FieldSizeValid(r.code, 7), r.size == 0);
    if (r.size != 0) {
      EXPECT_TRUE(FieldSizeValid(r.code, r.size));
    }
    // The array the row names holds elements of the row's size.
    size_t element = 0;
    // sizeof on the first element of the member array gives the element width without evaluating
    // anything; sized codes are stored byte by byte, hence 1.
    tables::WithColumnArray(ct.array, [&](auto m) { element = sizeof((Stru_Data{}.*m)[0]); });
    EXPECT_EQ(element, r.size == 0 ? 1u : static_cast<size_t>(r.size));
    EXPECT_EQ(ct.array == ColumnArray::kSized, r.size == 0);
    size_t code = 0;
    tables::WithColumnArray(ct.dictArray, [&](auto m) { code = sizeof((Stru_Data{}.*m)[0]); });
    EXPECT_EQ(code, static_cast<size_t>(ct.dictCodeBytes));
    // Dictionary codes are twice the record code's width: 4 bytes for the 16-bit lookup and 2
    // bytes for the 8-bit one.
    EXPECT_EQ(ct.dictCodeBytes, r.code == kFieldLookup16 ? 4 : (r.code == kFieldLookup8 ? 2 : 0));
  }
  // Every other code has no storage at all.
  for (int code = 0; code < 256; ++code) {
    if (known.count(code)) continue;
    const auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(ColumnTypeOf(c).array, ColumnArray::kNone) << code;
    EXPECT_EQ(FieldElementSize(c), 0) << code;
    EXPECT_FALSE(tables::IsFixedKind(c)) << code;
    EXPECT_FALSE(FieldSizeValid(c, 4)) << code;
  }
}

}  // namespace
