// The photo page's JPEG work: the EXIF orientation read from untrusted bytes
// and reset, decoding at the size shown, and the quarter turn of a file
// against a reference turned in pixels.
#include "app/photo_image_jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QImage>
#include <QTransform>
#include <algorithm>
#include <cstdlib>

namespace {

// A picture with detail in every block, so that a wrong turn shows.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 31);
      img.setPixel(x, y,
                   qRgb((x * 255 / w + noise) & 255, (y * 255 / h + noise) & 255,
                        ((x ^ y) * 4 + noise) & 255));
    }
  return img;
}

Bytes Encode(const QImage& img, int subsamp, int quality = 92) {
  const QImage src = img.convertToFormat(QImage::Format_RGB32);
  tjhandle h = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(h, src.constBits(), src.width(), static_cast<int>(src.bytesPerLine()),
                        src.height(), TJPF_BGRX, &buf, &size, subsamp, quality, 0),
            0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(h);
  return out;
}

// An EXIF block with one entry, orientation o, put right after SOI.
Bytes WithOrientation(const Bytes& jpeg, int o, bool big) {
  auto u16 = [big](int v) {
    return big ? Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}
               : Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  };
  auto u32 = [big](uint32_t v) {
    Bytes b(4);
    for (int i = 0; i < 4; ++i) b[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  Bytes tiff = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  auto add = [&tiff](const Bytes& b) { tiff.insert(tiff.end(), b.begin(), b.end()); };
  add(u16(42));
  add(u32(8));
  add(u16(1));
  add(u16(0x0112));
  add(u16(3));
  add(u32(1));
  add(u16(o));
  add(u16(0));
  add(u32(0));
  Bytes app1 = {0xFF, 0xE1};
  const size_t len = 2 + 6 + tiff.size();
  app1.push_back(static_cast<uint8_t>(len >> 8));
  app1.push_back(static_cast<uint8_t>(len));
  for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) app1.push_back(static_cast<uint8_t>(c));
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

QImage Decode(const Bytes& jpeg) {
  photojpeg::TDecoded d;
  EXPECT_TRUE(photojpeg::DecodeFull(jpeg, d));
  return d.image;
}

// The mean difference of the channels of two pictures of one size.
double MeanDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1000;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// The largest difference of one channel between two pictures of one size.
int MaxDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

TEST(PhotoJpeg, OrientationIsReadFromEitherByteOrderAndResetInPlace) {
  const Bytes plain = Encode(Pattern(32, 16), TJSAMP_444);
  EXPECT_EQ(photojpeg::ExifOrientation(plain), 1);
  for (bool big : {false, true}) {
    for (int o = 1; o <= 8; ++o) {
      Bytes j = WithOrientation(plain, o, big);
      EXPECT_EQ(photojpeg::ExifOrientation(j), o) << big;
      ASSERT_TRUE(photojpeg::ResetExifOrientation(j));
      EXPECT_EQ(photojpeg::ExifOrientation(j), 1);
      EXPECT_EQ(j.size(), WithOrientation(plain, o, big).size());
    }
  }
  Bytes none = plain;
  EXPECT_FALSE(photojpeg::ResetExifOrientation(none));
  EXPECT_EQ(none, plain);
}

TEST(PhotoJpeg, BrokenOrHostileExifGivesOrientationOne) {
  const Bytes good = WithOrientation(Encode(Pattern(16, 16), TJSAMP_444), 6, false);
  // Offsets into the EXIF block (SOI 2, marker 2, length 2, "Exif\0\0" 6).
  const size_t tiff = 12;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"segment length past the end", 4, 0xFF},
      {"byte order unknown", tiff, 'X'},
      {"not 42", tiff + 2, 43},
      {"IFD offset past the block", tiff + 7, 0x7F},
      {"no entries", tiff + 8, 0},
      {"orientation not a SHORT", tiff + 12, 4},
      {"orientation 9", tiff + 18, 9},
  };
  for (const Case& c : cases) {
    Bytes j = good;
    j[c.at] = c.value;
    EXPECT_EQ(photojpeg::ExifOrientation(j), 1) << c.what;
  }
  // Cut anywhere inside the EXIF block.
  const size_t end = 4 + (size_t{good[4]} << 8 | good[5]);
  for (size_t n = 0; n < end; ++n) EXPECT_EQ(photojpeg::ExifOrientation(good.data(), n), 1) << n;
  EXPECT_EQ(photojpeg::ExifOrientation(nullptr, 0), 1);
}

TEST(PhotoJpeg, DecodedAtTheSizeShownAndUpright) {
  const QImage src = Pattern(400, 300);
  const Bytes plain = Encode(src, TJSAMP_420);
  struct Case {
    int orientation;
    QSize area;
    bool stretch;
    QSize shown;
    QSize full;
  };
  const Case cases[] = {
      {1, {200, 200}, false, {200, 150}, {400, 300}},   // shrunk to fit
      {1, {1000, 800}, false, {400, 300}, {400, 300}},  // never enlarged
      {1, {1000, 800}, true, {1000, 750}, {400, 300}},  // unless stretched
      {6, {200, 200}, false, {150, 200}, {300, 400}},   // portrait, upright
      {8, {}, false, {300, 400}, {300, 400}},           // no area: the whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    photojpeg::TDecoded d;
    ASSERT_TRUE(photojpeg::DecodeForArea(WithOrientation(plain, c.orientation, true), c.area,
                                         c.stretch, d));
    EXPECT_EQ(d.image.size(), c.shown);
    EXPECT_EQ(d.full, c.full);
  }
  // Orientation 6 is the stored picture turned clockwise.
  photojpeg::TDecoded d;
  ASSERT_TRUE(photojpeg::DecodeForArea(WithOrientation(plain, 6, false), {}, false, d));
  EXPECT_LE(MaxDiff(d.image, Decode(plain).transformed(QTransform().rotate(90))), 0);
  // Not a JPEG: Qt's readers stand in.
  QImage png_src = Pattern(20, 10);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(png_src.save(&buf, "PNG"));
  ASSERT_TRUE(photojpeg::DecodeForArea(Bytes(png.begin(), png.end()), {100, 100}, false, d));
  EXPECT_EQ(d.image.size(), QSize(20, 10));
  EXPECT_FALSE(photojpeg::DecodeForArea(Bytes{1, 2, 3}, {100, 100}, false, d));
}

// Each turn against the reference: the file decoded and turned in pixels.
// Sizes on the block grid turn without loss; others are encoded again.
TEST(PhotoJpeg, TurnsMatchTheReferenceAndResetTheOrientation) {
  struct Case {
    QSize size;
    int subsamp;
    int orientation;
    int turns;
    photojpeg::TTurn kind;
  };
  const Case cases[] = {
      {{64, 48}, TJSAMP_420, 1, 1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_420, 1, -1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_420, 1, 2, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_444, 6, 1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_444, 6, -1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_420, 3, 1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_420, 5, 1, photojpeg::TTurn::Lossless},
      {{64, 48}, TJSAMP_420, 7, -1, photojpeg::TTurn::Lossless},
      // Partial blocks at the bottom: a clockwise turn cannot be lossless.
      {{64, 40}, TJSAMP_420, 1, -1, photojpeg::TTurn::Reencoded},
      {{61, 45}, TJSAMP_420, 1, 1, photojpeg::TTurn::Reencoded},
      // Encoded again from the coder's planes (even sides off the block
      // grid): every turn and flip, chroma halved across (4:2:2 becomes 4:4:0
      // on its side) or down.
      {{62, 46}, TJSAMP_420, 1, 1, photojpeg::TTurn::Reencoded},
      {{62, 46}, TJSAMP_422, 1, 1, photojpeg::TTurn::Reencoded},
      {{62, 46}, TJSAMP_440, 6, 2, photojpeg::TTurn::Reencoded},
      {{61, 45}, TJSAMP_444, 5, -1, photojpeg::TTurn::Reencoded},
      {{61, 45}, TJSAMP_GRAY, 7, 1, photojpeg::TTurn::Reencoded},
      {{62, 46}, TJSAMP_420, 2, 2, photojpeg::TTurn::Reencoded},
      {{62, 46}, TJSAMP_420, 4, 0, photojpeg::TTurn::Reencoded},
      {{62, 46}, TJSAMP_420, 8, 0, photojpeg::TTurn::Reencoded},
      // Odd sides under halved chroma, and 4:1:1, which has no form on its
      // side: through RGB.
      {{61, 45}, TJSAMP_420, 4, 0, photojpeg::TTurn::Reencoded},
      {{61, 45}, TJSAMP_411, 1, 1, photojpeg::TTurn::Reencoded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " o"
                                    << c.orientation << " t" << c.turns);
    const Bytes file = WithOrientation(Encode(Pattern(c.size.width(), c.size.height()), c.subsamp),
                                       c.orientation, false);
    photojpeg::TDecoded seen;
    ASSERT_TRUE(photojpeg::DecodeFull(file, seen));
    const QImage reference = photojpeg::TurnPicture(seen.image, c.turns);
    Bytes out;
    EXPECT_EQ(photojpeg::TurnFile(file, c.turns, out), c.kind);
    EXPECT_EQ(photojpeg::ExifOrientation(out), 1);
    const QImage got = Decode(out);
    ASSERT_EQ(got.size(), reference.size());
    // Lossless: only the decoder's rounding differs; encoded again: quality 95.
    if (c.kind == photojpeg::TTurn::Lossless) {
      EXPECT_LE(MaxDiff(got, reference), 8);
    } else {
      // 4:1:1 on its side halves the colours across as well.
      EXPECT_LE(MeanDiff(got, reference), c.subsamp == TJSAMP_411 ? 12.0 : 6.0);
    }
  }
}

// A header that claims a picture of 60000 x 60000: neither turned nor
// decoded whole (the transform would hold every coefficient in memory).
TEST(PhotoJpeg, AnEnormousClaimedPictureIsRefused) {
  Bytes j = Encode(Pattern(16, 16), TJSAMP_444);
  size_t sof = 0;
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  for (size_t k : {sof + 5, sof + 7}) {  // height, width
    j[k] = 60000 >> 8;
    j[k + 1] = 60000 & 0xFF;
  }
  Bytes out;
  EXPECT_EQ(photojpeg::TurnFile(j, 1, out), photojpeg::TTurn::Failed);
  photojpeg::TDecoded d;
  EXPECT_FALSE(photojpeg::DecodeFull(j, d));
  EXPECT_FALSE(photojpeg::DecodeForArea(j, {800, 600}, false, d));
}

// Four turns one way, then four back, each from the last one's file: the
// pixels come back exactly as the file's first lossless turn upright gives
// them, which for an upright file are its own.
TEST(PhotoJpeg, FourTurnsAndFourBackGiveTheSamePixels) {
  for (int o : {1, 6}) {
    SCOPED_TRACE(o);
    const Bytes file = WithOrientation(Encode(Pattern(64, 48), TJSAMP_420), o, false);
    Bytes upright;
    ASSERT_EQ(photojpeg::TurnFile(file, 0, upright), photojpeg::TTurn::Lossless);
    const QImage original = Decode(upright);
    if (o == 1) {
      EXPECT_EQ(original, Decode(file));
    }
    Bytes cur = file;
    for (int step : {1, 1, 1, 1, -1, -1, -1, -1}) {
      Bytes next;
      ASSERT_EQ(photojpeg::TurnFile(cur, step, next), photojpeg::TTurn::Lossless);
      cur = std::move(next);
    }
    EXPECT_EQ(Decode(cur), original);
  }
}

}  // namespace
