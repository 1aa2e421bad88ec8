#include "app/photo_image_jpeg.h"

#include <turbojpeg.h>

#include <QBuffer>
#include <QTransform>
#include <algorithm>
#include <cstring>
#include <vector>

namespace photojpeg {
namespace {

// QImage::Format_RGB32 in memory order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRX;
#else
constexpr int kPixelFormat = TJPF_XRGB;
#endif

// A TurboJPEG handle for one scope.
class THandle {
 public:
  explicit THandle(tjhandle h) : h_(h) {}
  ~THandle() {
    if (h_ != nullptr) tjDestroy(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  tjhandle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  tjhandle h_;
};

uint16_t Get16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t Get32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// The orientation entry of IFD0 in a TIFF block: offset of its value.
bool FindInTiff(const uint8_t* t, size_t n, size_t& at, bool& big) {
  if (n < 8) return false;
  if (t[0] == 'M' && t[1] == 'M') {
    big = true;
  } else if (t[0] == 'I' && t[1] == 'I') {
    big = false;
  } else {
    return false;
  }
  if (Get16(t + 2, big) != 42) return false;
  const uint32_t ifd = Get32(t + 4, big);
  if (ifd > n - 2) return false;
  const uint32_t count = Get16(t + ifd, big);
  for (uint32_t k = 0; k < count; ++k) {
    const size_t e = size_t{ifd} + 2 + size_t{k} * 12;
    if (e + 12 > n) return false;
    if (Get16(t + e, big) != 0x0112) continue;
    // SHORT, at least one: the value sits in the entry itself.
    if (Get16(t + e + 2, big) != 3 || Get32(t + e + 4, big) < 1) return false;
    at = e + 8;
    return true;
  }
  return false;
}

// Walks the markers before the scan to the EXIF block's orientation value.
bool FindOrientation(const uint8_t* d, size_t n, size_t& at, bool& big) {
  if (d == nullptr || n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return false;
    const uint8_t m = d[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return false;
    const size_t len = size_t{d[i + 2]} << 8 | d[i + 3];
    if (len < 2 || len > n - i - 2) return false;
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (m == 0xE1 && len >= 2 + 6 + 8 && std::memcmp(d + i + 4, kExif, 6) == 0) {
      const size_t tiff = i + 10;
      if (FindInTiff(d + tiff, len - 8, at, big)) {
        at += tiff;
        return true;
      }
      return false;
    }
    i += 2 + len;
  }
  return false;
}

// A quarter-turn or flip as a 2x2 matrix on centred coordinates (y down),
// mapping a stored pixel to where it is seen.
struct TMat {
  int a, b, c, d;
  bool operator==(const TMat& o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
};
TMat Mul(const TMat& l, const TMat& r) {
  return {l.a * r.a + l.b * r.c, l.a * r.b + l.b * r.d, l.c * r.a + l.d * r.c,
          l.c * r.b + l.d * r.d};
}
struct TOp {
  int op;
  TMat m;
};
constexpr TOp kOps[] = {
    {TJXOP_NONE, {1, 0, 0, 1}},         {TJXOP_HFLIP, {-1, 0, 0, 1}},
    {TJXOP_VFLIP, {1, 0, 0, -1}},       {TJXOP_TRANSPOSE, {0, 1, 1, 0}},
    {TJXOP_TRANSVERSE, {0, -1, -1, 0}}, {TJXOP_ROT90, {0, -1, 1, 0}},
    {TJXOP_ROT180, {-1, 0, 0, -1}},     {TJXOP_ROT270, {0, 1, -1, 0}},
};
// What makes each EXIF orientation upright.
constexpr int kUprightOp[9] = {TJXOP_NONE,   TJXOP_NONE,       TJXOP_HFLIP,
                               TJXOP_ROT180, TJXOP_VFLIP,      TJXOP_TRANSPOSE,
                               TJXOP_ROT90,  TJXOP_TRANSVERSE, TJXOP_ROT270};

TMat MatOf(int op) {
  for (const TOp& o : kOps)
    if (o.op == op) return o.m;
  return {1, 0, 0, 1};
}
int OpOf(const TMat& m) {
  for (const TOp& o : kOps)
    if (o.m == m) return o.op;
  return TJXOP_NONE;
}

// Far beyond any phone's photo (and beyond what a full decode may take).
constexpr int64_t kMaxPixels = 120'000'000;
constexpr int64_t kMaxShownPixels = 40'000'000;

bool StoredSwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Decodes at the given scale into an RGB32 picture of the stored orientation.
bool DecodeScaled(tjhandle h, const Bytes& jpeg, int width, int height, QImage& out) {
  QImage img(width, height, QImage::Format_RGB32);
  if (img.isNull()) return false;
  if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), img.bits(), width,
                    static_cast<int>(img.bytesPerLine()), height, kPixelFormat, 0) != 0) {
    // A warning (a truncated file, say) still leaves a picture worth showing.
    if (tjGetErrorCode(h) != TJERR_WARNING) return false;
  }
  out = std::move(img);
  return true;
}

bool DecodeWithQt(const Bytes& jpeg, TDecoded& out) {
  QImage img;
  if (!img.loadFromData(jpeg.data(), static_cast<int>(std::min<size_t>(jpeg.size(), INT32_MAX))))
    return false;
  out.image = img.convertToFormat(QImage::Format_RGB32);
  out.full = out.image.size();
  return true;
}

bool Encode(const QImage& img, int subsamp, Bytes& out) {
  QImage src = img.convertToFormat(QImage::Format_RGB32);
  THandle h(tjInitCompress());
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (h && tjCompress2(h.get(), src.constBits(), src.width(), static_cast<int>(src.bytesPerLine()),
                       src.height(), kPixelFormat, &buf, &size, subsamp, 95, 0) == 0) {
    out.assign(buf, buf + size);
    tjFree(buf);
    return true;
  }
  tjFree(buf);
  QByteArray data;
  QBuffer b(&data);
  b.open(QIODevice::WriteOnly);
  if (!src.save(&b, "JPG", 95)) return false;
  out.assign(data.begin(), data.end());
  return true;
}

bool SwapsSides(int op) {
  return op == TJXOP_TRANSPOSE || op == TJXOP_TRANSVERSE || op == TJXOP_ROT90 || op == TJXOP_ROT270;
}

// One plane of samples put through a turn or flip: dst(x, y) is
// src[origin + x * step_x + y * step_y]. Walked in tiles, so a turn reads the
// source a few cache lines at a time rather than a column at a time.
void TransformPlane(const uint8_t* src, int w, int h, int op, uint8_t* dst) {
  const bool swap = SwapsSides(op);
  const int dw = swap ? h : w, dh = swap ? w : h;
  const ptrdiff_t row = w;
  ptrdiff_t origin = 0, step_x = 1, step_y = row;
  if (!swap) {
    const bool flip_h = op == TJXOP_HFLIP || op == TJXOP_ROT180;
    const bool flip_v = op == TJXOP_VFLIP || op == TJXOP_ROT180;
    origin = (flip_v ? (h - 1) * row : 0) + (flip_h ? w - 1 : 0);
    step_x = flip_h ? -1 : 1;
    step_y = flip_v ? -row : row;
  } else {
    // The seen row y is the stored column w-1-y or y; the seen column x the
    // stored row x or h-1-x.
    const bool col_from_end = op == TJXOP_TRANSVERSE || op == TJXOP_ROT270;
    const bool row_from_end = op == TJXOP_TRANSVERSE || op == TJXOP_ROT90;
    origin = (col_from_end ? w - 1 : 0) + (row_from_end ? (h - 1) * row : 0);
    step_x = row_from_end ? -row : row;
    step_y = col_from_end ? -1 : 1;
  }
  constexpr int kTile = 64;
  for (int ty = 0; ty < dh; ty += kTile)
    for (int tx = 0; tx < dw; tx += kTile) {
      const int ey = std::min(dh, ty + kTile), ex = std::min(dw, tx + kTile);
      for (int y = ty; y < ey; ++y) {
        uint8_t* d = dst + ptrdiff_t{y} * dw;
        const uint8_t* s = src + origin + ptrdiff_t{y} * step_y;
        for (int x = tx; x < ex; ++x) d[x] = s[x * step_x];
      }
    }
}

// The subsampling a picture has once its sides are swapped; -1 where the
// coder has none that fits.
int SwappedSubsampling(int subsamp) {
  switch (subsamp) {
    case TJSAMP_444:
    case TJSAMP_420:
    case TJSAMP_GRAY:
      return subsamp;
    case TJSAMP_422:
      return TJSAMP_440;
    case TJSAMP_440:
      return TJSAMP_422;
    default:
      return -1;
  }
}

// The re-encoding turn done on the coder's own planes: no colour conversion
// and no chroma resampling either way, so it is quicker than going through
// RGB and keeps the colours as stored. False where it does not apply (RGB,
// CMYK or 4:1:1 files, odd sides under halved chroma); the caller then goes
// through RGB.
bool TurnPlanes(const Bytes& jpeg, int op, Bytes& out) {
  THandle h(tjInitDecompress());
  int w = 0, hh = 0, subsamp = 0, cs = 0;
  if (!h ||
      tjDecompressHeader3(h.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hh,
                          &subsamp, &cs) != 0 ||
      w <= 0 || hh <= 0 || (cs != TJCS_YCbCr && cs != TJCS_GRAY))
    return false;
  // Sides that end inside a chroma sample would put that sample's padding
  // at the picture's start once turned: a half-pixel shift of the colours.
  if (tjPlaneWidth(0, w, subsamp) != w || tjPlaneHeight(0, hh, subsamp) != hh) return false;
  const bool swap = SwapsSides(op);
  const int new_subsamp = swap ? SwappedSubsampling(subsamp) : subsamp;
  if (new_subsamp < 0) return false;
  const int planes = subsamp == TJSAMP_GRAY ? 1 : 3;
  const int dw = swap ? hh : w, dh = swap ? w : hh;
  std::vector<uint8_t> in[3], turned[3];
  unsigned char* in_ptr[3] = {};
  const unsigned char* out_ptr[3] = {};
  int in_stride[3] = {}, out_stride[3] = {};
  for (int i = 0; i < planes; ++i) {
    const int pw = tjPlaneWidth(i, w, subsamp), ph = tjPlaneHeight(i, hh, subsamp);
    const int qw = tjPlaneWidth(i, dw, new_subsamp), qh = tjPlaneHeight(i, dh, new_subsamp);
    // The turned plane must be exactly the plane the coder expects.
    if (pw <= 0 || ph <= 0 || (swap ? (qw != ph || qh != pw) : (qw != pw || qh != ph)))
      return false;
    in[i].resize(size_t(pw) * ph);
    turned[i].resize(size_t(qw) * qh);
    in_ptr[i] = in[i].data();
    in_stride[i] = pw;
    out_stride[i] = qw;
  }
  if (tjDecompressToYUVPlanes(h.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), in_ptr,
                              w, in_stride, hh, 0) != 0 &&
      tjGetErrorCode(h.get()) != TJERR_WARNING)
    return false;
  for (int i = 0; i < planes; ++i) {
    TransformPlane(in[i].data(), tjPlaneWidth(i, w, subsamp), tjPlaneHeight(i, hh, subsamp), op,
                   turned[i].data());
    std::vector<uint8_t>().swap(in[i]);
    out_ptr[i] = turned[i].data();
  }
  THandle c(tjInitCompress());
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (!c || tjCompressFromYUVPlanes(c.get(), out_ptr, dw, out_stride, dh, new_subsamp, &buf, &size,
                                    95, 0) != 0) {
    tjFree(buf);
    return false;
  }
  out.assign(buf, buf + size);
  tjFree(buf);
  return true;
}

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
  size_t at = 0;
  bool big = false;
  if (!FindOrientation(data, size, at, big)) return 1;
  const int v = Get16(data + at, big);
  return v >= 1 && v <= 8 ? v : 1;
}

bool ResetExifOrientation(Bytes& jpeg) {
  size_t at = 0;
  bool big = false;
  if (!FindOrientation(jpeg.data(), jpeg.size(), at, big)) return false;
  jpeg[at] = big ? 0 : 1;
  jpeg[at + 1] = big ? 1 : 0;
  return true;
}

QImage Upright(const QImage& stored, int orientation) {
  switch (orientation) {
    case 2:
      return stored.mirrored(true, false);
    case 3:
      return stored.mirrored(true, true);
    case 4:
      return stored.mirrored(false, true);
    case 5:
      return stored.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
      return stored.transformed(QTransform().rotate(90));
    case 7:
      return stored.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
      return stored.transformed(QTransform().rotate(270));
    default:
      return stored;
  }
}

QSize ShownSize(QSize full, QSize area, bool stretch) {
  if (full.isEmpty()) return {};
  if (area.isEmpty()) return full;
  QSize s = full;
  if (stretch || s.width() > area.width() || s.height() > area.height())
    s.scale(area, Qt::KeepAspectRatio);
  return s.expandedTo(QSize(1, 1));
}

QImage TurnPicture(const QImage& image, int quarter_turns) {
  const int q = ((quarter_turns % 4) + 4) % 4;
  if (q == 0) return image;
  // Qt's y axis points down: a negative angle turns counter-clockwise.
  return image.transformed(QTransform().rotate(-90.0 * q));
}

bool DecodeForArea(const Bytes& jpeg, QSize area, bool stretch, TDecoded& out, int quarter_turns) {
  if (quarter_turns % 2 != 0) {
    // Decode for the area the turned picture fills, then turn it.
    TDecoded upright;
    if (!DecodeForArea(jpeg, area.transposed(), stretch, upright)) return false;
    out.image = TurnPicture(upright.image, quarter_turns);
    out.full = upright.full.transposed();
    return true;
  }
  if (quarter_turns % 4 != 0) {
    if (!DecodeForArea(jpeg, area, stretch, out)) return false;
    out.image = TurnPicture(out.image, quarter_turns);
    return true;
  }
  THandle h(tjInitDecompress());
  int w = 0, h_ = 0, subsamp = 0, colorspace = 0;
  if (!h || jpeg.empty() ||
      tjDecompressHeader3(h.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h_,
                          &subsamp, &colorspace) != 0 ||
      w <= 0 || h_ <= 0) {
    if (!DecodeWithQt(jpeg, out)) return false;
    const QSize shown = ShownSize(out.full, area, stretch);
    if (shown != out.image.size())
      out.image = out.image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
  }
  const int orientation = ExifOrientation(jpeg);
  const bool swap = StoredSwapsSides(orientation);
  out.full = swap ? QSize(h_, w) : QSize(w, h_);
  // A whole picture of that many pixels is not decoded; a shown copy is.
  if (area.isEmpty() && int64_t{w} * h_ > kMaxPixels) return false;
  const QSize shown = ShownSize(out.full, area, stretch);
  const QSize need = swap ? shown.transposed() : shown;
  // The smallest scale whose picture still covers what is drawn.
  int n = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&n);
  int sw = w, sh = h_;
  for (int i = 0; i < n && factors != nullptr; ++i) {
    const tjscalingfactor f = factors[i];
    // The halvings only: the coder's fast paths are for those.
    if (f.num != 1 || (f.denom != 1 && f.denom != 2 && f.denom != 4 && f.denom != 8)) continue;
    const int fw = TJSCALED(w, f), fh = TJSCALED(h_, f);
    if (fw >= need.width() && fh >= need.height() && int64_t{fw} * fh < int64_t{sw} * sh) {
      sw = fw;
      sh = fh;
    }
  }
  // No screen needs more; a header claiming an enormous picture gets no
  // enormous buffer.
  if (!area.isEmpty() && int64_t{sw} * sh > kMaxShownPixels) return false;
  QImage stored;
  if (!DecodeScaled(h.get(), jpeg, sw, sh, stored)) {
    if (!DecodeWithQt(jpeg, out)) return false;
    out.image = Upright(out.image, orientation);
    out.full = out.image.size();
  } else {
    out.image = Upright(stored, orientation);
  }
  if (out.image.size() != shown)
    out.image = out.image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return !out.image.isNull();
}

bool DecodeFull(const Bytes& jpeg, TDecoded& out, int quarter_turns) {
  return DecodeForArea(jpeg, QSize(), false, out, quarter_turns);
}

TTurn TurnFile(const Bytes& jpeg, int quarter_turns, Bytes& out) {
  {
    // The transform holds every coefficient of the picture in memory: a file
    // whose header claims an enormous picture is refused before that.
    THandle h(tjInitDecompress());
    int w = 0, hh = 0, s = 0, cs = 0;
    if (h &&
        tjDecompressHeader3(h.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hh,
                            &s, &cs) == 0 &&
        int64_t{w} * hh > kMaxPixels)
      return TTurn::Failed;
  }
  const int q = ((quarter_turns % 4) + 4) % 4;
  const int orientation = ExifOrientation(jpeg);
  // A counter-clockwise quarter turn, applied q times after the upright view.
  TMat total = MatOf(kUprightOp[orientation]);
  for (int i = 0; i < q; ++i) total = Mul(MatOf(TJXOP_ROT270), total);
  const int op = OpOf(total);

  THandle t(tjInitTransform());
  if (t && !jpeg.empty()) {
    tjtransform xf{};
    xf.op = op;
    // Refuse rather than leave the partial blocks at an edge unturned.
    xf.options = TJXOPT_PERFECT;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (tjTransform(t.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &buf, &size,
                    &xf, 0) == 0) {
      out.assign(buf, buf + size);
      tjFree(buf);
      ResetExifOrientation(out);
      return TTurn::Lossless;
    }
    tjFree(buf);
  }

  if (TurnPlanes(jpeg, op, out)) return TTurn::Reencoded;
  TDecoded full;
  if (!DecodeFull(jpeg, full)) return TTurn::Failed;
  int subsamp = TJSAMP_420;
  {
    THandle h(tjInitDecompress());
    int w = 0, hh = 0, s = 0, cs = 0;
    if (h &&
        tjDecompressHeader3(h.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hh,
                            &s, &cs) == 0 &&
        s >= 0 && s != TJSAMP_GRAY && s < TJ_NUMSAMP)
      subsamp = s;
  }
  return Encode(TurnPicture(full.image, q), subsamp, out) ? TTurn::Reencoded : TTurn::Failed;
}

}  // namespace photojpeg
