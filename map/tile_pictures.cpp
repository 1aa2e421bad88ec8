/*
 * Decodes tile bytes into Qt pictures, choosing the format by looking for the PNG marker,
 * re-encodes PNG tiles as JPEG, and caches decoded pictures by data id. The cache keeps a list
 * ordered most recent first plus a hash map from id to list position, so a lookup, a move to the
 * front and an eviction from the back need no search. bytes_ is the sum of the entries' estimated
 * sizes.
 */
#include "map/tile_pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <climits>

namespace mapdraw {

bool LooksLikePng(const uint8_t* data, size_t size) {
  // The check i + 3 <= size keeps all three compared bytes inside the buffer, so an input shorter
  // than three bytes is never taken for PNG.
  for (size_t i = 0; i <= 20 && i + 3 <= size; ++i) {
    if (data[i] == 80 && data[i + 1] == 78 && data[i + 2] == 71) return true;
  }
  return false;
}

static QImage Decode(const uint8_t* data, size_t size, const char* format) {
  if (size == 0 || size > static_cast<size_t>(INT_MAX)) return QImage();
  QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // The named format is used even when the content says otherwise, so the choice made in
  // DecodeTile decides.
  reader.setDecideFormatFromContent(false);
  // A tile or photo is small; refuse pictures that claim huge dimensions.
  QSize dim = reader.size();
  // Only the header is read for the size, so oversize pictures are refused before any pixels are
  // allocated; a size the header does not give passes on to read().
  if (dim.isValid() && (dim.width() > 8192 || dim.height() > 8192)) return QImage();
  QImage img = reader.read();
  if (img.isNull()) return img;
  if (img.hasAlphaChannel()) return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return img.convertToFormat(QImage::Format_RGB32);
}

QImage DecodeJpeg(const uint8_t* data, size_t size) {
  return Decode(data, size, "JPEG");
}

QImage DecodeTile(const uint8_t* data, size_t size) {
  return Decode(data, size, LooksLikePng(data, size) ? "PNG" : "JPEG");
}

bool PngToJpeg(const uint8_t* data, size_t size, Bytes& jpeg) {
  QImage png = Decode(data, size, "PNG");
  if (png.isNull()) return false;
  // As a bitmap: transparent parts show white.
  QImage bitmap(png.size(), QImage::Format_RGB32);
  bitmap.fill(Qt::white);
  {
    // The painter has to end before the picture is encoded, which is why it sits in its own scope.
    QPainter p(&bitmap);
    p.drawImage(0, 0, png);
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setQuality(75);
  if (!writer.write(bitmap)) return false;
  jpeg.assign(out.begin(), out.end());
  return true;
}

size_t TPictureCache::BytesOf(const QImage& picture) {
  // The list entry and the index node besides the pixels.
  return static_cast<size_t>(std::max<qsizetype>(picture.sizeInBytes(), 0)) + 128;
}

const QImage* TPictureCache::Find(uint64_t id) {
  auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &it->second->picture;
}

const QImage* TPictureCache::Put(uint64_t id, QImage picture) {
  // With no capacity nothing is kept, and the caller gets no pointer.
  if (capacity_ == 0) return nullptr;
  const size_t bytes = BytesOf(picture);
  auto it = map_.find(id);
  if (it != map_.end()) {
    // The replaced picture's old size comes off the total before the new size is added below.
    bytes_ -= it->second->bytes;
    it->second->picture = std::move(picture);
    it->second->bytes = bytes;
    lru_.splice(lru_.begin(), lru_, it->second);
  } else {
    lru_.push_front(Entry{id, std::move(picture), bytes});
    map_[id] = lru_.begin();
  }
  bytes_ += bytes;
  Trim();
  // Trim removes only from the back and stops at one entry, so the picture just put at the front
  // is still there. For example, a 256 x 256 RGB32 tile counts 262144 + 128 = 262272 bytes.
  return &lru_.front().picture;
}

void TPictureCache::Erase(uint64_t id) {
  auto it = map_.find(id);
  if (it == map_.end()) return;
  bytes_ -= it->second->bytes;
  lru_.erase(it->second);
  map_.erase(it);
}

void TPictureCache::SetCapacity(size_t bytes) {
  capacity_ = bytes;
  if (capacity_ == 0) {
    Clear();
    return;
  }
  Trim();
}

void TPictureCache::Trim() {
  while (bytes_ > capacity_ && lru_.size() > 1) {
    bytes_ -= lru_.back().bytes;
    map_.erase(lru_.back().id);
    lru_.pop_back();
  }
}

void TPictureCache::Clear() {
  lru_.clear();
  map_.clear();
  bytes_ = 0;
}

}  // namespace mapdraw
