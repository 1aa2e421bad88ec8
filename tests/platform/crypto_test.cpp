/*
 * Checks plat's MD5, Base64, GUID and random-byte helpers. Fixed tables cover MD5 in both hex
 * cases and as raw bytes, Base64 round trips, and which malformed texts decoding accepts. A
 * hand-written coder in namespace plain is the reference: random data, its encodings mutated, and
 * noise drawn from a near-Base64 alphabet go to both coders, which must agree on the bytes and on
 * success or failure. A 7 MiB buffer then drives plat's coder over input large enough to be handed
 * to OpenSSL in several pieces.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

TEST(Crypto, Md5KnownVectors) {
  // RFC 1321, appendix A.5.
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, hex] : vectors) {
    EXPECT_EQ(plat::Md5HexLower(in.data(), in.size()), hex) << in;
    std::string upper = hex;
    // The upper-case form is derived from the lower-case vector, one toupper per character.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(plat::Md5HexUpper(in.data(), in.size()), upper);
  }
  // Md5 gives the raw 16-byte digest: its first and last bytes are the first and last hex pairs of
  // the "abc" vector, 90 and 72.
  const auto d = plat::Md5("abc", 3);
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[15], 0x72);
}

TEST(Crypto, Base64KnownVectors) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(plat::Base64Encode(raw), text);
    // out starts non-empty, so matching raw shows that decoding replaces its contents rather than
    // appending.
    std::vector<uint8_t> out = {1};
    ASSERT_TRUE(plat::Base64Decode(text, out)) << text;
    EXPECT_EQ(std::string(out.begin(), out.end()), raw);
  }
}

TEST(Crypto, Base64DecodeLeniencyAndErrors) {
  struct C {
    const char* text;
    bool ok;
    const char* raw;
  };
  // "Zm9vY" has five data characters, a remainder of one after groups of four, which cannot make a
  // whole byte.
  const C cases[] = {
      {"Zm9v\r\nYmFy", true, "foobar"},  // line breaks skipped
      {"Zm9vYg", true, "foob"},          // missing fill tolerated
      {"Zm9vY", false, ""},              // a lone sixth bit group
      {"Zm9v=Zg==", false, ""},          // fill in the middle
      {"Zg=", false, ""},                // fill not closing a group
      {"Z===", false, ""},
      {"Zm9v!", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(plat::Base64Decode(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.raw);
    }
  }
}

// A plain coder written out by hand, the rules the program has always had:
// what OpenSSL does for us must give the same bytes and the same verdicts.
namespace plain {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each full three bytes into a 24-bit value and emits four 6-bit indexes from the top down;
// a tail of one or two bytes is padded. For "f" (0x66): v=0x660000, v>>18=25 gives 'Z',
// (v>>12)&63=32 gives 'g', then "==", matching the table above.
std::string Encode(const std::string& in) {
  std::string out;
  size_t i = 0;
  // Going through uint8_t keeps bytes of 0x80 and up from sign-extending into the upper bits of v.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out.push_back(kB64[(v >> shift) & 63]);
  }
  if (const size_t rest = in.size() - i; rest > 0) {
    const uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Strips white space, counts at most two trailing '=', demands a length divisible by four when
// fill is present, and rejects a lone leftover character. Bits gather six at a time, a byte is
// emitted whenever eight are ready, and bits left over after the last character are dropped.
bool Decode(const std::string& text, std::string& out) {
  out.clear();
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s.push_back(c);
  size_t fill = 0;
  while (fill < 2 && fill < s.size() && s[s.size() - 1 - fill] == '=') ++fill;
  // "Zg=" has fill but length 3, so it is refused; "Zm9vYg" without fill passes this check.
  if (fill > 0 && s.size() % 4 != 0) return false;
  const size_t data = s.size() - fill;
  if (data % 4 == 1) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    const char* p = std::strchr(kB64, s[i]);
    // strchr treats the NUL terminator as part of kB64 and returns a pointer to it for a 0 char,
    // so NUL needs its own check.
    if (s[i] == 0 || p == nullptr) return false;
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits));
      // Only the leftover low bits are kept, at most six, so acc never holds more than twelve
      // bits.
      acc &= (1u << bits) - 1;
    }
  }
  return true;
}

}  // namespace plain

TEST(Crypto, Base64AgreesWithAPlainCoder) {
  // The seed goes into every failure message, so a failing run can be repeated by fixing it.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Texts near Base64: its digits, fill, white space, a few strangers (control
  // characters OpenSSL would skip, '-' and '_' of the URL alphabet, NUL).
  const std::string alphabet =
      std::string(plain::kB64) + "====  \t\r\n\f\v-_!" + std::string(1, '\0') + "\x80";
  for (int round = 0; round < 4000; ++round) {
    // Lengths 0 to 69 cover every remainder modulo 3, so both padded tails and the unpadded case
    // come up.
    std::string raw(rng() % 70, '\0');
    for (char& c : raw) c = static_cast<char>(rng());
    const std::string text = plain::Encode(raw);
    ASSERT_EQ(plat::Base64Encode(raw), text);
    // A valid text, maybe broken up, maybe without its fill, maybe with one character changed.
    std::string t = text;
    // The position may equal the size, so the break can also land at the very end.
    if (rng() % 2) t.insert(rng() % (t.size() + 1), rng() % 2 ? "\r\n" : " ");
    if (rng() % 3 == 0) {
      while (!t.empty() && t.back() == '=') t.pop_back();
    }
    if (rng() % 3 == 0 && !t.empty()) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
    // And noise made of the same characters.
    std::string noise(rng() % 12, ' ');
    for (char& c : noise) c = alphabet[rng() % alphabet.size()];
    for (const std::string& input : {t, noise}) {
      std::string want;
      const bool ok = plain::Decode(input, want);
      std::vector<uint8_t> got;
      // PrintToString shows control characters and NUL in the input legibly.
      ASSERT_EQ(plat::Base64Decode(input, got), ok) << testing::PrintToString(input);
      if (ok) {
        ASSERT_EQ(std::string(got.begin(), got.end()), want) << testing::PrintToString(input);
      }
    }
  }
  // Big enough to go to OpenSSL in several pieces.
  std::string big(7 << 20, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  const std::string text = plat::Base64Encode(big);
  EXPECT_EQ(text, plain::Encode(big));
  std::vector<uint8_t> back;
  ASSERT_TRUE(plat::Base64Decode(text, back));
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both multi-megabyte
  // strings.
  EXPECT_TRUE(std::string(back.begin(), back.end()) == big);
}

TEST(Crypto, GuidsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string g = plat::NewGuidText();
    // 36 characters: 32 hex digits and four dashes.
    ASSERT_EQ(g.size(), 36u);
    // Index 14 is the first character of the third group (8 digits, dash, 4 digits, dash).
    EXPECT_EQ(g[14], '4');  // random GUIDs carry version 4
    // Only upper-case hex digits and dashes are allowed.
    EXPECT_EQ(g.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << g;
    seen.insert(g);
  }
  // Fifty distinct entries in the set means no GUID came up twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Crypto, RandomBytesFillTheBuffer) {
  std::vector<uint8_t> a(64, 0), b(64, 0);
  plat::RandomBytes(a.data(), a.size());
  plat::RandomBytes(b.data(), b.size());
  // Two 64-byte draws that are equal, or a draw left all zero, would mean the buffer was not
  // filled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(64, 0));
}

}  // namespace
