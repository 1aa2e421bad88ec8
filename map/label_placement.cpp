#include "map/label_placement.h"

#include <cstdlib>

namespace mapdraw {

bool Overlap(const TBounds& a, const TBounds& b, int gap) {
  return a.Left < b.Right + gap && b.Left < a.Right + gap && a.Top < b.Bottom + gap &&
         b.Top < a.Bottom + gap;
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

}  // namespace mapdraw
