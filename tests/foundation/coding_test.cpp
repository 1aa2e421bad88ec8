/*
 * Pins the byte layouts of the fixed-width, double and short-string helpers, and the bounds checks
 * of ByteReader, by comparing each encoder's output with literal byte vectors and decoding those
 * vectors back. Where the helpers allow it, each encoding is checked three ways: appended by a Put
 * function, written in place by an Encode function, and read by a Decode function. A change to one
 * path that the others don't share therefore fails. The ByteReader tests walk one buffer in order,
 * then confirm that every read longer than what is left fails without moving the cursor or
 * touching its output.
 */
#include "foundation/coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Builds a byte vector from int literals by narrowing each value to uint8_t; every caller passes
// values in 0–255, so nothing wraps.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// Each value beside the bytes the formats hold for it, low byte first.
TEST(Coding, FixedWidthValuesHaveTheirGoldenBytes) {
  struct Case16 {
    uint16_t v;
    Bytes bytes;
  };
  // Each width has a zero row, a row whose bytes all differ so that a swapped order shows, and a
  // row near the maximum.
  for (const Case16& c :
       std::vector<Case16>{{0, B({0, 0})}, {0x0102, B({0x02, 0x01})}, {0xFFFE, B({0xFE, 0xFF})}}) {
    Bytes out;
    PutFixed16(out, c.v);
    EXPECT_EQ(out, c.bytes) << c.v;
    // Decoding reads the golden bytes rather than out, so a matching fault in both Put and Decode
    // cannot cancel itself out.
    EXPECT_EQ(DecodeFixed16(c.bytes.data()), c.v);
    uint8_t at[2];
    // The in-place form writes into a fixed raw array and is checked apart from the appending
    // form.
    EncodeFixed16(at, c.v);
    EXPECT_EQ(Bytes(at, at + 2), c.bytes);
  }
  struct Case32 {
    uint32_t v;
    Bytes bytes;
  };
  // 0xFFFFFFEE is -18 taken as uint32_t, which ties this row to the signed test below.
  for (const Case32& c : std::vector<Case32>{{0, B({0, 0, 0, 0})},
                                             {0x01020304, B({0x04, 0x03, 0x02, 0x01})},
                                             {0x0FEEFFFF, B({0xFF, 0xFF, 0xEE, 0x0F})},
                                             {0xFFFFFFEE, B({0xEE, 0xFF, 0xFF, 0xFF})}}) {
    Bytes out;
    PutFixed32(out, c.v);
    EXPECT_EQ(out, c.bytes) << c.v;
    EXPECT_EQ(DecodeFixed32(c.bytes.data()), c.v);
    uint8_t at[4];
    EncodeFixed32(at, c.v);
    EXPECT_EQ(Bytes(at, at + 4), c.bytes);
  }
  struct Case64 {
    uint64_t v;
    Bytes bytes;
  };
  for (const Case64& c :
       std::vector<Case64>{{0, B({0, 0, 0, 0, 0, 0, 0, 0})},
                           {0x0102030405060708ull, B({8, 7, 6, 5, 4, 3, 2, 1})},
                           {~0ull - 1, B({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}}) {
    Bytes out;
    PutFixed64(out, c.v);
    EXPECT_EQ(out, c.bytes) << c.v;
    EXPECT_EQ(DecodeFixed64(c.bytes.data()), c.v);
    uint8_t at[8];
    EncodeFixed64(at, c.v);
    EXPECT_EQ(Bytes(at, at + 8), c.bytes);
  }
}

TEST(Coding, SignedValuesAreTheirTwosComplement) {
  Bytes out;
  // -18 cast to uint32_t is 2^32 − 18 = 0xFFFFFFEE, whose low-first bytes are EE FF FF FF.
  PutFixed32(out, static_cast<uint32_t>(-18));
  EXPECT_EQ(out, B({0xEE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(DecodeFixed<int32_t>(out.data()), -18);
  // Decoding only the first two bytes as int16_t gives 0xFFEE, which is also -18, because
  // low-first order puts the low half at the front.
  EXPECT_EQ(DecodeFixed<int16_t>(out.data()), -18);
}

// Doubles as IEEE 754 binary64, low byte first: date-times are days since
// 1899-12-30 in this form.
TEST(Coding, DoublesHaveTheirGoldenBytes) {
  struct Case {
    double v;
    Bytes bytes;
  };
  // 1.0 has biased exponent 0x3FF and a zero mantissa, so only the top two bytes, F0 3F, are set;
  // -2.5 is -1.25 × 2^1, giving C0 04 at the top.
  for (const Case& c : std::vector<Case>{{0.0, B({0, 0, 0, 0, 0, 0, 0, 0})},
                                         {1.0, B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
                                         {-2.5, B({0, 0, 0, 0, 0, 0, 0x04, 0xC0})},
                                         {45000.5, B({0, 0, 0, 0, 0x10, 0xF9, 0xE5, 0x40})}}) {
    Bytes out;
    PutDouble(out, c.v);
    EXPECT_EQ(out, c.bytes) << c.v;
    EXPECT_EQ(DecodeDouble(c.bytes.data()), c.v);
    uint8_t at[8];
    EncodeDouble(at, c.v);
    EXPECT_EQ(Bytes(at, at + 8), c.bytes);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t at[8];
  // NaN never compares equal to itself, so the round trip is checked with isnan and its payload
  // bits are not pinned.
  EncodeDouble(at, nan);
  EXPECT_TRUE(std::isnan(DecodeDouble(at)));
}

TEST(Coding, PutsAppendToTextBuffersAsToByteBuffers) {
  std::string text = "x";
  Bytes bytes = B({'x'});
  PutFixed16(text, 0x4142);
  PutFixed16(bytes, 0x4142);
  PutFixed32(text, 0x01020304);
  PutFixed32(bytes, 0x01020304);
  PutShortString(text, "ab");
  PutShortString(bytes, "ab");
  // The literal is split after \x02 because an 'a' or 'b' right after it would be read as more hex
  // digits of the same escape. The expected bytes are 1 + 2 + 4 + 1 + 2 = 10.
  EXPECT_EQ(text, std::string("x\x42\x41\x04\x03\x02\x01\x02"
                              "ab",
                              10));
  EXPECT_EQ(Bytes(text.begin(), text.end()), bytes);
}

TEST(Coding, ShortStringFieldsHaveTheirGoldenBytes) {
  struct Case {
    size_t k;
    std::string text;
    Bytes field;       // k + 1 bytes
    std::string back;  // what the field reads as
  };
  const std::vector<Case> cases = {
      {8, "", B({0, 0, 0, 0, 0, 0, 0, 0, 0}), ""},
      {8, "abc", B({3, 'a', 'b', 'c', 0, 0, 0, 0, 0}), "abc"},
      {8, "12345678", B({8, '1', '2', '3', '4', '5', '6', '7', '8'}), "12345678"},
      {8, "123456789", B({8, '1', '2', '3', '4', '5', '6', '7', '8'}), "12345678"},  // cut to k
      {3, std::string("a\0b", 3), B({3, 'a', 0, 'b'}), std::string("a\0b", 3)},
      {0, "abc", B({0}), ""},
  };
  for (const Case& c : cases) {
    // The field starts filled with 0xCC, so any byte EncodeShortString leaves unwritten shows up;
    // the golden rows require zeros after the text.
    Bytes field(c.k + 1, 0xCC);
    EncodeShortString(field.data(), c.k, c.text);
    EXPECT_EQ(field, c.field) << c.k << " " << c.text;
    // Reading honours the length byte, so text cut to k and an embedded NUL both come back as
    // stored.
    EXPECT_EQ(DecodeShortString(field.data(), c.k), c.back);
    Bytes put = B({0x55});
    // The leading 0x55 stays in place, so size k + 2 proves that exactly k + 1 bytes were appended
    // after it.
    PutShortStringField(put, c.k, c.text);
    ASSERT_EQ(put.size(), c.k + 2);
    EXPECT_EQ(Bytes(put.begin() + 1, put.end()), c.field);
  }
  // A length byte beyond the field, from outside, reads only the field.
  const Bytes wild = B({200, 'a', 'b', 'c', 'd'});
  // With a length byte of 200, k = 4 reads min(200, 4) = 4 characters and k = 2 reads 2.
  EXPECT_EQ(DecodeShortString(wild.data(), 4), "abcd");
  EXPECT_EQ(DecodeShortString(wild.data(), 2), "ab");
  // A field wider than a length byte can say holds at most 255 characters.
  Bytes wide;
  // For k = 300 the length byte caps at 255: bytes 1–255 are 'w', bytes 256–300 are zero fill, 301
  // in all.
  PutShortStringField(wide, 300, std::string(400, 'w'));
  ASSERT_EQ(wide.size(), 301u);
  EXPECT_EQ(wide[0], 255);
  EXPECT_EQ(wide[255], 'w');
  EXPECT_EQ(wide[256], 0);
}

TEST(Coding, ShortStringsAtTheirLengthHaveTheirGoldenBytes) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // The last row holds bytes above 0x7F, showing that the length counts raw bytes with no text
  // conversion.
  for (const Case& c : std::vector<Case>{
           {"", B({0})}, {"main", B({4, 'm', 'a', 'i', 'n'})}, {"\xC0\xFF", B({2, 0xC0, 0xFF})}}) {
    Bytes out;
    PutShortString(out, c.text);
    EXPECT_EQ(out, c.bytes) << c.text;
    ByteReader rd(out.data(), out.size());
    std::string back;
    ASSERT_TRUE(rd.ShortString(back));
    EXPECT_EQ(back, c.text);
    // Nothing left over means ShortString consumed the length byte plus exactly the text.
    EXPECT_EQ(rd.Left(), 0u);
  }
  Bytes out;
  // 300 characters are cut to 255, giving the length byte plus 255 bytes, 256 in all.
  PutShortString(out, std::string(300, 'z'));
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(out[0], 255);
}

TEST(Coding, HexIsUpperCaseTwoDigitsAByte) {
  const Bytes b = B({0x00, 0x0F, 0xA5, 0xFF, 0x10});
  EXPECT_EQ(HexUpper(b.data(), b.size()), "000FA5FF10");
  EXPECT_EQ(HexUpper(b.data(), 0), "");
}

TEST(Coding, HexDigitReadsEitherCaseAndRefusesTheRest) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(HexDigit(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6)
        << digits[i];
  // Each reject sits just outside a digit range ('/' and ':' around the digits, '@' and 'G' around
  // upper case, '`' and 'g' around lower case), plus space, 'x', NUL and 0xFF; the explicit length
  // 10 keeps the NUL.
  for (char c : std::string("/:@G`g x\0\xFF", 10))
    EXPECT_EQ(HexDigit(c), -1) << static_cast<int>(c);
}

// The reader over "\x04\x03\x02\x01" + short string "ab" + fixed field of 3.
TEST(Coding, ReaderReadsInOrderAndStopsAtTheEnd) {
  // Layout: 4 bytes of uint32, then length 2 with "ab" (3 bytes), then a k = 3 field of length 1,
  // 'x' and two pad bytes (4 bytes), so Pos is 4 + 3 + 4 = 11 before the final 0x7F.
  const Bytes b = B({4, 3, 2, 1, 2, 'a', 'b', 1, 'x', 0, 0, 0x7F});
  ByteReader rd(b.data(), b.size());
  uint32_t u = 0;
  std::string s, f;
  uint8_t last = 0;
  ASSERT_TRUE(rd.Get(u));
  EXPECT_EQ(u, 0x01020304u);
  ASSERT_TRUE(rd.ShortString(s));
  EXPECT_EQ(s, "ab");
  ASSERT_TRUE(rd.ShortStringField(f, 3));
  EXPECT_EQ(f, "x");
  EXPECT_EQ(rd.Pos(), 11u);
  ASSERT_TRUE(rd.Get(last));
  EXPECT_EQ(last, 0x7F);
  EXPECT_EQ(rd.Left(), 0u);
  EXPECT_FALSE(rd.Get(last));
  EXPECT_FALSE(rd.Skip(1));
  // Skipping zero bytes at the end still succeeds.
  EXPECT_TRUE(rd.Skip(0));
}

// Every read that wants more than is left fails and leaves the cursor, and
// what it would have written, as they were.
TEST(Coding, ReaderRefusesEveryReadPastTheEnd) {
  // Length byte 9 promises nine characters but only six follow; every other step asks for 8 bytes
  // out of 7, and the k = 7 field needs 1 + 7 = 8.
  const Bytes b = B({9, 'a', 'b', 'c', 0xAA, 0xBB, 0xCC});  // a length byte promising too much
  struct Step {
    const char* what;
    std::function<bool(ByteReader&)> read;
  };
  // Each lambda returns true if the read succeeded or its output changed, so one EXPECT_FALSE
  // checks both rules.
  const std::vector<Step> steps = {
      {"uint64",
       [](ByteReader& r) {
         uint64_t v = 7;
         return r.Get(v) || v != 7;
       }},
      {"double",
       [](ByteReader& r) {
         double v = 7;
         return r.Get(v) || v != 7;
       }},
      {"short string",
       [](ByteReader& r) {
         std::string s = "=";
         return r.ShortString(s) || s != "=";
       }},
      {"field",
       [](ByteReader& r) {
         std::string s = "=";
         return r.ShortStringField(s, 7) || s != "=";
       }},
      {"read",
       [](ByteReader& r) {
         uint8_t o[8] = {};
         return r.Read(o, 8) || o[0] != 0;
       }},
      {"take",
       [](ByteReader& r) {
         Bytes o = B({9});
         return r.Take(8, o) || o != B({9});
       }},
      {"skip", [](ByteReader& r) { return r.Skip(8); }},
  };
  for (const Step& st : steps) {
    // A fresh reader for each step keeps a cursor moved by one step from hiding another step's
    // failure.
    ByteReader rd(b.data(), b.size());
    EXPECT_FALSE(st.read(rd)) << st.what;
    EXPECT_EQ(rd.Pos(), 0u) << st.what;
  }
  // The same reads of exactly what is there succeed.
  ByteReader rd(b.data(), b.size());
  std::string f;
  // A 6-byte field caps length byte 9 at 6 and so takes all 7 bytes, the same cap shown with 200
  // above.
  ASSERT_TRUE(rd.ShortStringField(f, 6));
  EXPECT_EQ(f, std::string("abc\xAA\xBB\xCC", 6));
  Bytes none = B({1});
  // Over nullptr with size 0, Take(0) succeeds and empties its output, while ShortString fails
  // because the length byte itself is missing.
  ByteReader empty(nullptr, 0);
  EXPECT_TRUE(empty.Take(0, none));
  EXPECT_TRUE(none.empty());
  std::string s;
  EXPECT_FALSE(empty.ShortString(s));
}

}  // namespace
