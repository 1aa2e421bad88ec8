// The one byte codec of the wire and file formats: fixed-width little-endian
// values and doubles, short strings (a length byte and its characters, either
// in a fixed field or at their actual length), upper-case hex, and a cursor
// that refuses to read past the end of an untrusted buffer.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/bytes.h"

static_assert(std::endian::native == std::endian::little,
              "the wire and file formats are little-endian, as is the host they were made on");

// ---- fixed-width values at a place in memory ---------------------------------

template <typename T>
inline void EncodeFixed(uint8_t* p, T v) {
  static_assert(std::is_arithmetic_v<T>);
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline T DecodeFixed(const uint8_t* p) {
  static_assert(std::is_arithmetic_v<T>);
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void EncodeFixed16(uint8_t* p, uint16_t v) {
  EncodeFixed(p, v);
}
inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  EncodeFixed(p, v);
}
inline void EncodeFixed64(uint8_t* p, uint64_t v) {
  EncodeFixed(p, v);
}
inline void EncodeDouble(uint8_t* p, double v) {
  EncodeFixed(p, v);
}
inline uint16_t DecodeFixed16(const uint8_t* p) {
  return DecodeFixed<uint16_t>(p);
}
inline uint32_t DecodeFixed32(const uint8_t* p) {
  return DecodeFixed<uint32_t>(p);
}
inline uint64_t DecodeFixed64(const uint8_t* p) {
  return DecodeFixed<uint64_t>(p);
}
inline double DecodeDouble(const uint8_t* p) {
  return DecodeFixed<double>(p);
}

// ---- fixed-width values appended to a buffer (Bytes or std::string) ---------

template <typename Out, typename T>
inline void PutFixed(Out& out, T v) {
  uint8_t b[sizeof v];
  EncodeFixed(b, v);
  out.insert(out.end(), b, b + sizeof b);
}

template <typename Out>
inline void PutFixed16(Out& out, uint16_t v) {
  PutFixed(out, v);
}
template <typename Out>
inline void PutFixed32(Out& out, uint32_t v) {
  PutFixed(out, v);
}
template <typename Out>
inline void PutFixed64(Out& out, uint64_t v) {
  PutFixed(out, v);
}
template <typename Out>
inline void PutDouble(Out& out, double v) {
  PutFixed(out, v);
}

// ---- short strings ------------------------------------------------------------
// A short string of up to k characters lives in a fixed field of k + 1 bytes:
// the length byte, the characters, zeros after them. Text longer than k is cut
// to k (and to 255, all a length byte holds); a length byte above k (from
// outside) reads as k.

inline void EncodeShortString(uint8_t* p, size_t k, std::string_view s) {
  size_t n = s.size() < k ? s.size() : k;
  if (n > 255) n = 255;
  p[0] = static_cast<uint8_t>(n);
  if (n != 0) std::memcpy(p + 1, s.data(), n);
  if (k > n) std::memset(p + 1 + n, 0, k - n);
}

inline std::string DecodeShortString(const uint8_t* p, size_t k) {
  const size_t n = p[0] < k ? p[0] : k;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

template <typename Out>
inline void PutShortStringField(Out& out, size_t k, std::string_view s) {
  const size_t at = out.size();
  out.resize(at + k + 1);
  EncodeShortString(reinterpret_cast<uint8_t*>(out.data()) + at, k, s);
}

// At its actual length: the length byte and that many characters (at most 255).
template <typename Out>
inline void PutShortString(Out& out, std::string_view s) {
  PutShortStringField(out, s.size() < 255 ? s.size() : 255, s);
}

// ---- hexadecimal --------------------------------------------------------------

// The value of one hexadecimal digit, either case; -1 for any other character.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two upper-case digits a byte, as MD5 sums and binary payloads are written in texts.
inline std::string HexUpper(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return out;
}

// ---- a bounds-checked read cursor -----------------------------------------------

// Reads forward over [data, data + size). Each read checks what is left first
// and, when too little is, returns false and leaves the cursor where it was.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Pos() const { return pos_; }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  bool Has(uint64_t n) const { return n <= Left(); }
  bool Skip(uint64_t n) {
    if (!Has(n)) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  template <typename T>
  bool Get(T& v) {
    if (!Has(sizeof(T))) return false;
    v = DecodeFixed<T>(data_ + pos_);
    pos_ += sizeof(T);
    return true;
  }
  bool Read(void* out, size_t n) {
    if (!Has(n)) return false;
    if (n != 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool Take(size_t n, Bytes& out) {
    if (!Has(n)) return false;
    out.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
  }
  // A short string at its actual length.
  bool ShortString(std::string& s) {
    if (!Has(1) || !Has(1 + uint64_t{data_[pos_]})) return false;
    const size_t n = data_[pos_];
    s.assign(reinterpret_cast<const char*>(data_ + pos_ + 1), n);
    pos_ += 1 + n;
    return true;
  }
  // A short string of up to k characters in its fixed field of k + 1 bytes.
  bool ShortStringField(std::string& s, size_t k) {
    if (!Has(uint64_t{k} + 1)) return false;
    s = DecodeShortString(data_ + pos_, k);
    pos_ += k + 1;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
