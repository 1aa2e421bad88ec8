/*
 * Stores and checks passwords as "scheme$iterations$salt$digest" text. HashPassword draws a random
 * salt, derives a PBKDF2 digest and joins the four fields. Parse splits and validates such a
 * record. VerifyPassword re-derives the digest with the record's own salt, iteration count and
 * length, then compares in constant time.
 */
#include "server/passwords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace srv {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16, kDigestBytes = 32;
// A digest older or foreign enough to ask for more than this is refused rather
// than let a damaged record keep the server busy for minutes.
constexpr int kMaxIterations = 10000000;

std::string Hex(const std::vector<unsigned char>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    // Each byte becomes two lowercase hex digits, high nibble first.
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

bool Unhex(const std::string& s, std::vector<unsigned char>& out) {
  // Every byte needs exactly two digits, so an empty or odd-length string is refused.
  if (s.empty() || s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    uint8_t v = 0;
    // Each pair is parsed alone and must be used up fully, so a pair like "g1" fails.
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return false;
    out.push_back(v);
  }
  return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            size_t bytes, std::vector<unsigned char>& out) {
  out.assign(bytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(bytes), out.data()) == 1;
}

struct Parsed {
  int iterations = 0;
  std::vector<unsigned char> salt, digest;
};

// Splits "scheme$iterations$salt$digest"; false for anything else.
bool Parse(const std::string& stored, Parsed& p) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t d = stored.find('$', start);
    // A missing '$' takes the rest of the string. For example, "a$b" gives two parts, and a
    // trailing '$' gives an empty last part that Unhex rejects.
    parts.push_back(stored.substr(start, d == std::string::npos ? d : d - start));
    if (d == std::string::npos) break;
    start = d + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  const std::string& n = parts[1];
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), p.iterations);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size() || p.iterations < 1 ||
      p.iterations > kMaxIterations)
    return false;
  // The digest length is checked here because Verify derives exactly that many bytes.
  return Unhex(parts[2], p.salt) && Unhex(parts[3], p.digest) && p.digest.size() >= 16 &&
         p.digest.size() <= 64;
}

}  // namespace

std::string HashPassword(const std::string& password, int iterations) {
  // The iteration count is checked against the same limit Parse applies, so every hash made here
  // can be read back.
  if (iterations < 1 || iterations > kMaxIterations) return {};
  std::vector<unsigned char> salt(kSaltBytes), digest;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  if (!Derive(password, salt, iterations, kDigestBytes, digest)) return {};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" +
         Hex(digest);
}

bool IsPasswordHash(const std::string& stored) {
  Parsed p;
  return Parse(stored, p);
}

bool VerifyPassword(const std::string& stored, const std::string& password) {
  Parsed p;
  std::vector<unsigned char> digest;
  if (!Parse(stored, p) || !Derive(password, p.salt, p.iterations, p.digest.size(), digest))
    return false;
  // The lengths match because Derive was asked for exactly p.digest.size() bytes.
  return CRYPTO_memcmp(digest.data(), p.digest.data(), digest.size()) == 0;
}

}  // namespace srv
