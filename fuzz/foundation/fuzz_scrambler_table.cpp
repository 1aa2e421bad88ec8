// The scrambler table file reader on arbitrary bytes: it must stay inside its
// input, give a reason for what it refuses, and accept only permutations of
// 0..255.
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/scrambler_table.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly-sized copy so any read past the end is caught.
  const std::vector<char> buf(data, data + size);
  TScramblerTable t{};
  std::string error;
  if (!ParseScramblerTable(std::string_view(buf.data(), buf.size()), t, error)) {
    Check(!error.empty());
    return 0;
  }
  Check(error.empty());
  bool seen[256] = {};
  for (uint8_t v : t) {
    Check(!seen[v]);
    seen[v] = true;
  }
  return 0;
}
