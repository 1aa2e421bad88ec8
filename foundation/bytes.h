// The byte buffer every layer passes around: wire payloads, file images,
// record forms. Kept apart so that a header needing only the type does not
// pull in the text routines.
#pragma once
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
