#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <random>

namespace plat {

namespace {

const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

std::string Hex(const uint8_t* p, size_t n, const char* digits) {
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0x0F];
  }
  return out;
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// OpenSSL's block coders take an int length: big inputs go in pieces of whole groups.
constexpr size_t kEncodeChunk = 3 << 20;  // bytes, a multiple of 3
constexpr size_t kDecodeChunk = 4 << 20;  // characters, a multiple of 4

}  // namespace

std::string NewGuidText() {
  uint8_t b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string h = Hex(b, sizeof b, kHexUpper);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}

std::string Base64Encode(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out((size + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock ends with a NUL
  size_t o = 0;
  for (size_t i = 0; i < size; i += kEncodeChunk) {
    const size_t n = std::min(kEncodeChunk, size - i);
    o += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + o,
                                             p + i, static_cast<int>(n)));
  }
  out.resize(o);
  return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  std::string s;
  s.reserve(text.size() + 3);
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s.push_back(c);
  }
  // Fill may only close the last group: "xx==" or "xxx=". A missing fill is
  // tolerated when the tail still carries whole bytes.
  size_t fill = 0;
  while (fill < 2 && fill < s.size() && s[s.size() - 1 - fill] == '=') ++fill;
  if (fill > 0 && s.size() % 4 != 0) return false;
  const size_t data = s.size() - fill;
  if (data % 4 == 1) return false;
  // OpenSSL reads '=' anywhere as zero bits and skips some control characters:
  // what it is given is checked here first.
  if (!std::all_of(s.begin(), s.begin() + static_cast<ptrdiff_t>(data), IsBase64Digit))
    return false;
  const size_t pad = (4 - data % 4) % 4;
  s.resize(data);
  s.append(pad, '=');
  out.resize(s.size() / 4 * 3);
  size_t o = 0;
  for (size_t i = 0; i < s.size(); i += kDecodeChunk) {
    const size_t n = std::min(kDecodeChunk, s.size() - i);
    const int got = EVP_DecodeBlock(
        out.data() + o, reinterpret_cast<const unsigned char*>(s.data()) + i, static_cast<int>(n));
    if (got < 0) {
      out.clear();
      return false;
    }
    o += static_cast<size_t>(got);
  }
  // The block decoder counts the fill as zero bytes.
  out.resize(o - pad);
  return true;
}

std::array<uint8_t, 16> Md5(const void* data, size_t size) {
  std::array<uint8_t, 16> d{};
  unsigned int len = 0;
  EVP_Digest(data, size, d.data(), &len, EVP_md5(), nullptr);
  return d;
}

std::string Md5HexLower(const void* data, size_t size) {
  const auto d = Md5(data, size);
  return Hex(d.data(), d.size(), kHexLower);
}

std::string Md5HexUpper(const void* data, size_t size) {
  const auto d = Md5(data, size);
  return Hex(d.data(), d.size(), kHexUpper);
}

void RandomBytes(void* out, size_t n) {
  if (n == 0) return;
  auto* p = static_cast<uint8_t*>(out);
  bool ok = true;
  for (size_t done = 0; ok && done < n;) {
    const int chunk = static_cast<int>(std::min<size_t>(n - done, 1 << 20));
    ok = RAND_bytes(p + done, chunk) == 1;
    done += static_cast<size_t>(chunk);
  }
  if (ok) return;
  // Seeds only need to differ, not to be secret.
  static thread_local std::mt19937 gen{std::random_device{}()};
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(gen());
}

}  // namespace plat
