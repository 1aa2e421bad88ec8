// Label boxes that do not pile up: at city zoom the boxes of technicians at
// nearby objects would cover one another. Each box is moved, if it must be,
// to the nearest free place of a few tried around its marker; the drawing
// joins a moved box to its marker with a thin line.
#pragma once
#include <vector>

#include "map/map_types.h"

namespace mapdraw {

// Boxes in drawing order ([Left, Right) x [Top, Bottom)); returns each box's
// offset (dx, dy) from where it was. A box keeps its place when it overlaps
// nothing placed before it, or when no place tried is free.
struct TOffset {
  int dx = 0, dy = 0;
};
std::vector<TOffset> PlaceApart(const std::vector<TBounds>& boxes);

// Boxes [l, r) x [t, b) overlap when they share a pixel (a gap of `gap`
// pixels is kept between them).
bool Overlap(const TBounds& a, const TBounds& b, int gap = 0);

}  // namespace mapdraw
