#include "map/label_placement.h"

#include <algorithm>
#include <cstdlib>

namespace mapdraw {

bool Overlap(const TBounds& a, const TBounds& b, int gap) {
  return a.Left < b.Right + gap && b.Left < a.Right + gap && a.Top < b.Bottom + gap &&
         b.Top < a.Bottom + gap;
}

TBounds TextPart(const TBounds& box) {
  // The photo takes 48 pixels from the box's left edge; the texts start at 51.
  return TBounds{std::min(box.Left + 49, box.Right), box.Top, box.Right, box.Bottom};
}

TBounds MarkerDot(const TMarker& m) {
  return TBounds{m.x - 3, m.y - 3, m.x + 4, m.y + 4};
}

TMarker LineEnd(const TBounds& box, const TMarker& m) {
  return TMarker{std::clamp(m.x, box.Left, box.Right - 1),
                 std::clamp(m.y, box.Top, box.Bottom - 1)};
}

namespace {

// Cohen-Sutherland style: the segment is cut to the box's slabs in turn.
bool Clip(double& t0, double& t1, double p, double q) {
  if (p == 0) return q >= 0;
  const double r = q / p;
  if (p < 0) {
    if (r > t1) return false;
    t0 = std::max(t0, r);
  } else {
    if (r < t0) return false;
    t1 = std::min(t1, r);
  }
  return true;
}

}  // namespace

bool SegmentCrosses(TMarker a, TMarker b, const TBounds& box) {
  if (box.Right <= box.Left || box.Bottom <= box.Top) return false;
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t0 = 0, t1 = 1;
  // Pixel centres of the box: [Left, Right - 1] x [Top, Bottom - 1].
  return Clip(t0, t1, -dx, a.x - box.Left) && Clip(t0, t1, dx, box.Right - 1 - a.x) &&
         Clip(t0, t1, -dy, a.y - box.Top) && Clip(t0, t1, dy, box.Bottom - 1 - a.y) && t0 <= t1;
}

namespace {

TBounds Moved(const TBounds& b, TOffset o) {
  return TBounds{b.Left + o.dx, b.Top + o.dy, b.Right + o.dx, b.Bottom + o.dy};
}

// The places tried, nearest first: straight below and above by whole box
// heights, then beside, then diagonally, out to a few boxes away.
std::vector<TOffset> Candidates(const TBounds& b) {
  constexpr int kGap = 4, kRings = 6;
  const int h = b.Height() + kGap, w = b.Width() + kGap;
  std::vector<TOffset> out;
  for (int ring = 1; ring <= kRings; ++ring) {
    out.push_back({0, ring * h});
    out.push_back({0, -ring * h});
    out.push_back({ring * w, 0});
    out.push_back({-ring * w, 0});
    for (int k = 1; k <= ring; ++k) {
      out.push_back({k * w, ring * h});
      out.push_back({-k * w, ring * h});
      out.push_back({k * w, -ring * h});
      out.push_back({-k * w, -ring * h});
    }
  }
  return out;
}

// The offset that brings the moved box inside the screen (its left and top
// edges win when it is larger than the screen).
TOffset Inside(const TBounds& b, TOffset o, const TBounds& screen) {
  TBounds m = Moved(b, o);
  if (m.Right > screen.Right) o.dx -= m.Right - screen.Right;
  if (m.Bottom > screen.Bottom) o.dy -= m.Bottom - screen.Bottom;
  m = Moved(b, o);
  if (m.Left < screen.Left) o.dx += screen.Left - m.Left;
  if (m.Top < screen.Top) o.dy += screen.Top - m.Top;
  return o;
}

bool Within(const TBounds& b, const TBounds& screen) {
  return b.Left >= screen.Left && b.Right <= screen.Right && b.Top >= screen.Top &&
         b.Bottom <= screen.Bottom;
}

}  // namespace

std::vector<TOffset> PlaceApart(const std::vector<TBounds>& boxes) {
  constexpr int kGap = 2;
  std::vector<TOffset> offsets(boxes.size());
  std::vector<TBounds> placed;
  placed.reserve(boxes.size());
  auto free_at = [&](const TBounds& b) {
    for (const TBounds& p : placed)
      if (Overlap(b, p, kGap)) return false;
    return true;
  };
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TBounds& b = boxes[i];
    if (!free_at(b)) {
      for (TOffset o : Candidates(b)) {
        if (free_at(Moved(b, o))) {
          offsets[i] = o;
          break;
        }
      }
    }
    placed.push_back(Moved(b, offsets[i]));
  }
  return offsets;
}

// Finer than Candidates: half-box steps out to more rings, nearest first.
std::vector<TOffset> FineCandidates(const TBounds& b) {
  constexpr int kGap = 4, kRings = 12;
  const int h = (b.Height() + kGap) / 2, w = (b.Width() + kGap) / 2;
  std::vector<TOffset> out;
  for (int ring = 1; ring <= kRings; ++ring)
    for (int i = -ring; i <= ring; ++i)
      for (int j = -ring; j <= ring; ++j)
        if (std::max(std::abs(i), std::abs(j)) == ring) out.push_back({i * w, j * h});
  std::stable_sort(out.begin(), out.end(), [](TOffset a, TOffset c) {
    return static_cast<int64_t>(a.dx) * a.dx + 4LL * a.dy * a.dy <
           static_cast<int64_t>(c.dx) * c.dx + 4LL * c.dy * c.dy;
  });
  return out;
}

std::vector<TOffset> PlaceApart(const std::vector<TBounds>& boxes,
                                const std::vector<TMarker>& markers, const TBounds& screen) {
  constexpr int kGap = 2;
  const size_t n = std::min(boxes.size(), markers.size());
  std::vector<TOffset> offsets(boxes.size());
  std::vector<TBounds> placed;
  // The lines of the boxes moved so far, marker to box.
  std::vector<std::pair<TMarker, TMarker>> lines;
  placed.reserve(n);
  // What a free place must keep, strictest first: lines are drawn under the
  // boxes, so one under another box only hides; a dot is drawn on top.
  enum Strict { kAll, kDots, kBoxesOnly };
  auto free_at = [&](size_t i, TOffset o, Strict strict) {
    const TBounds b = Moved(boxes[i], o);
    if (!Within(b, screen)) return false;
    for (const TBounds& p : placed)
      if (Overlap(b, p, kGap)) return false;
    if (strict == kBoxesOnly) return true;
    const bool moved = o.dx != 0 || o.dy != 0;
    const TBounds text = TextPart(b);
    for (size_t j = 0; j < n; ++j) {
      if (j == i && !moved) continue;  // its own marker lies under its photo
      if (Overlap(text, MarkerDot(markers[j]))) return false;
    }
    if (strict == kDots) return true;
    for (const auto& [from, to] : lines)
      if (SegmentCrosses(from, to, text)) return false;
    if (moved) {
      const TMarker end = LineEnd(b, markers[i]);
      for (const TBounds& p : placed)
        if (SegmentCrosses(markers[i], end, TextPart(p))) return false;
    }
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    const TBounds& b = boxes[i];
    std::vector<TOffset> tried{TOffset{}};
    for (TOffset o : FineCandidates(b)) tried.push_back(o);
    for (TOffset& o : tried) o = Inside(b, o, screen);
    bool found = false;
    for (Strict strict : {kAll, kDots, kBoxesOnly}) {
      for (TOffset o : tried) {
        if (free_at(i, o, strict)) {
          offsets[i] = o;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (!found) offsets[i] = tried.front();
    const TBounds at = Moved(b, offsets[i]);
    placed.push_back(at);
    if (offsets[i].dx != 0 || offsets[i].dy != 0)
      lines.push_back({markers[i], LineEnd(at, markers[i])});
  }
  return offsets;
}

}  // namespace mapdraw
