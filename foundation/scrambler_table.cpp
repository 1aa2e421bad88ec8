/*
 * Reads a scrambler table file and checks that it is a permutation of 0..255. LoadScramblerTable
 * reads the whole file, with a size cap, and hands the bytes to ParseScramblerTable. The parser
 * takes exactly 256 bytes as raw table bytes and parses anything else as text; both paths end in
 * the permutation check. On failure, error holds a readable reason and out is left as it was.
 * ScramblerFingerprint gives a short MD5 prefix for comparing tables.
 */
#include "foundation/scrambler_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/coding.h"
#include "platform/crypto.h"

namespace {

// A table text is a few kilobytes; anything much larger is not one.
constexpr size_t kMaxFile = 1 << 20;

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One token as a number; -1 when it is not one, a value above 255 as it is
// (up to a bound, so a long run of digits cannot overflow).
long TokenValue(std::string_view t) {
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return -1;
  long v = 0;
  for (char c : t) {
    const int d = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return -1;
    v = v * base + d;
    if (v > 1000000) v = 1000000;
  }
  return v;
}

// 256 values with no repeat cover every value from 0 to 255 once, so a repeat is the only failure.
// The first repeat found is reported.
bool CheckPermutation(const TScramblerTable& t, std::string& error) {
  bool seen[256] = {};
  for (uint8_t v : t) {
    if (seen[v]) {
      error = "value " + std::to_string(v) + " appears twice";
      return false;
    }
    seen[v] = true;
  }
  return true;
}

}  // namespace

bool ParseScramblerTable(std::string_view bytes, TScramblerTable& out, std::string& error) {
  TScramblerTable t{};
  // Any input of exactly 256 bytes is taken raw, even when it happens to be text.
  if (bytes.size() == t.size()) {
    std::memcpy(t.data(), bytes.data(), t.size());
    if (!CheckPermutation(t, error)) return false;
    out = t;
    return true;
  }
  std::string_view s = bytes;
  // Editors on the operator's desk save UTF-8 with a byte-order mark.
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  auto trim = [&s] {
    while (!s.empty() && IsSeparator(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSeparator(s.back())) s.remove_suffix(1);
  };
  trim();
  if (!s.empty() && s.front() == '{') {
    // A table copied from C source ends its initializer with "};".
    if (s.back() == ';') {
      s.remove_suffix(1);
      trim();
    }
    if (s.empty() || s.back() != '}') {
      error = "\"{\" without its \"}\"";
      return false;
    }
    s.remove_prefix(1);
    s.remove_suffix(1);
    trim();
  }
  // Counting goes on past 256, so the error gives the true count. Only the first value above 255
  // is kept, and a wrong count is reported before a range error.
  size_t found = 0;
  bool range_ok = true;
  long out_of_range = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (IsSeparator(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && !IsSeparator(s[j])) ++j;
    const std::string_view token = s.substr(i, j - i);
    const long v = TokenValue(token);
    if (v < 0) {
      // A long token is cut to 20 characters in the message.
      std::string shown(token.substr(0, 20));
      error = "\"" + shown + "\" is not a number";
      return false;
    }
    if (v > 255 && range_ok) {
      range_ok = false;
      out_of_range = v;
    }
    if (found < t.size()) t[found] = static_cast<uint8_t>(v);
    ++found;
    i = j;
  }
  if (found != t.size()) {
    error = "256 values expected, " + std::to_string(found) + " found";
    return false;
  }
  if (!range_ok) {
    error = "value " + std::to_string(out_of_range) + " is out of range 0..255";
    return false;
  }
  if (!CheckPermutation(t, error)) return false;
  out = t;
  return true;
}

bool LoadScramblerTable(const std::string& path, TScramblerTable& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // The check runs after each 4096-byte chunk, so reading stops a little past 1 MiB at most.
    if (bytes.size() > kMaxFile) {
      ::close(fd);
      error = "file too large for a table (more than 1 MiB)";
      return false;
    }
  }
  ::close(fd);
  return ParseScramblerTable(bytes, out, error);
}

std::string ScramblerFingerprint(const uint8_t* table) {
  // Lower-case hex, so the 8 characters are the first 32 bits of the digest.
  return plat::Md5HexLower(table, 256).substr(0, 8);
}
