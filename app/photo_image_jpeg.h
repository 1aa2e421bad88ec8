// JPEG work for the photo page, meant for worker threads: decoding at the
// size a picture is shown (the coder's DCT scaling, not a full decode and a
// shrink), the EXIF orientation phones record instead of turning the pixels,
// and the quarter turn of a file that keeps its coded data as it is wherever
// the block grid allows.
#pragma once
#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

namespace photojpeg {

// The EXIF orientation (1..8) of a JPEG file; 1 when it has none or the
// block cannot be read. The bytes are untrusted.
int ExifOrientation(const uint8_t* data, size_t size);
inline int ExifOrientation(const Bytes& jpeg) {
  return ExifOrientation(jpeg.data(), jpeg.size());
}
// Sets the file's orientation tag to 1 in place; false when it has none.
bool ResetExifOrientation(Bytes& jpeg);

// The picture as it is meant to be seen for an orientation (1..8).
QImage Upright(const QImage& stored, int orientation);

// The size a picture of `full` pixels is drawn at in `area`: shrunk to fit
// when larger, also enlarged with `stretch`; proportions always kept.
QSize ShownSize(QSize full, QSize area, bool stretch);

struct TDecoded {
  QImage image;  // upright, Format_RGB32
  QSize full;    // the upright size of the whole picture
};
// Decodes for an area of the screen: at the smallest DCT scale that still
// covers the size it is drawn at, turned upright, then smoothed to exactly
// that size. An empty area decodes at full size. Files the JPEG coder cannot
// read go through Qt's readers. quarter_turns (positive: counter-clockwise)
// turns the upright picture further. False when nothing could be decoded.
bool DecodeForArea(const Bytes& jpeg, QSize area, bool stretch, TDecoded& out,
                   int quarter_turns = 0);
// The whole picture, upright and then turned.
bool DecodeFull(const Bytes& jpeg, TDecoded& out, int quarter_turns = 0);
// A picture turned by quarter turns, positive counter-clockwise.
QImage TurnPicture(const QImage& image, int quarter_turns);

enum class TTurn { Lossless, Reencoded, Failed };
// The file turned by quarter turns (positive: counter-clockwise) from how it
// is seen, EXIF orientation included, with its orientation then reset to 1.
// Lossless where the block grid allows it; otherwise the picture is decoded,
// turned and encoded again at quality 95.
TTurn TurnFile(const Bytes& jpeg, int quarter_turns, Bytes& out);

}  // namespace photojpeg
