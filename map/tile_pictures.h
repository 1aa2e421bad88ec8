// Tile pictures: telling PNG from JPEG, decoding, re-encoding delivered PNG
// tiles as JPEG, and a bounded cache of decoded pictures so that a repaint
// does not decode every visible tile again.
#pragma once
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "foundation/bytes.h"

namespace mapdraw {

// "PNG" (80, 78, 71) starting at any offset 0-20.
bool LooksLikePng(const uint8_t* data, size_t size);
inline bool LooksLikePng(const Bytes& b) {
  return LooksLikePng(b.data(), b.size());
}
// Decodes as PNG or JPEG by the test above; a null picture when it fails.
// Opaque pictures come back as Format_RGB32, others premultiplied.
QImage DecodeTile(const uint8_t* data, size_t size);
QImage DecodeJpeg(const uint8_t* data, size_t size);
// PNG bytes -> picture -> JPEG at quality 75; false when the PNG does not decode.
bool PngToJpeg(const uint8_t* data, size_t size, Bytes& jpeg);

// Decoded pictures by data id, least recently used dropped first, bounded by
// the bytes of the pictures it holds: the map sets the bound from the tiles
// its screens show, so the cache is full within the first minutes of a
// session and stays that size however long the map is moved about.
class TPictureCache {
 public:
  explicit TPictureCache(size_t capacity_bytes) : capacity_(capacity_bytes) {}
  // The decoded picture for this data id, or nullptr.
  const QImage* Find(uint64_t id);
  // Keeps the picture (a null one too: a tile that does not decode is not
  // decoded again at every repaint). The pointer stays good until the next
  // Put, Erase, SetCapacity or Clear.
  const QImage* Put(uint64_t id, QImage picture);
  // A picture whose bytes were replaced or dropped: it will not be asked for again.
  void Erase(uint64_t id);
  // Drops the least recently used pictures until the rest fit; the picture
  // used last always stays, even when it alone is larger.
  void SetCapacity(size_t bytes);
  size_t Capacity() const { return capacity_; }
  size_t Size() const { return map_.size(); }
  size_t Bytes() const { return bytes_; }
  void Clear();

 private:
  struct Entry {
    uint64_t id;
    QImage picture;
    size_t bytes;
  };
  static size_t BytesOf(const QImage& picture);
  void Trim();
  size_t capacity_;
  size_t bytes_ = 0;
  std::list<Entry> lru_;  // most recent first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> map_;
};

}  // namespace mapdraw
