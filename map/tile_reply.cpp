/*
 * Splits a tile reply into five int32 header fields from its first 20 bytes, and into a format
 * byte and picture bytes when it is longer than 27 bytes.
 */
#include "map/tile_reply.h"

#include "foundation/coding.h"

namespace mapdraw {

bool ParseTileReply(const uint8_t* data, size_t size, TTileReply& out) {
  // Reset first, so a rejected reply leaves every field at its default.
  out = TTileReply{};
  if (data == nullptr || size < 20) return false;
  out.X = DecodeFixed<int32_t>(data);
  out.Y = DecodeFixed<int32_t>(data + 4);
  out.Z = DecodeFixed<int32_t>(data + 8);
  out.Map = DecodeFixed<int32_t>(data + 12);
  out.Source = DecodeFixed<int32_t>(data + 16);
  if (size > 27) {
    out.Format = data[24];
    out.Picture = data + kTileHeaderSize;
    out.PictureSize = size - kTileHeaderSize;
  }
  return true;
}

}  // namespace mapdraw
