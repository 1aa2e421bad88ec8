// Reading numbers out of byte strings the programs wrote, for tests that look
// inside files and messages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "foundation/coding.h"

namespace testsupport {

// The little-endian 32-bit number at `at`; 0 when it runs past the end.
inline int32_t I32(const Bytes& b, size_t at) {
  if (at > b.size() || b.size() - at < 4) return 0;
  return static_cast<int32_t>(DecodeFixed32(b.data() + at));
}

}  // namespace testsupport
