// Label boxes that do not pile up: at city zoom the boxes of technicians at
// nearby objects would cover one another. Each box is moved, if it must be,
// to the nearest free place of a few tried around its marker; the drawing
// joins a moved box to its marker with a thin line and shows the marker as a
// dot on top.
#pragma once
#include <vector>

#include "map/map_types.h"

namespace mapdraw {

struct TOffset {
  int dx = 0, dy = 0;
};
struct TMarker {
  int x = 0, y = 0;
};

// Boxes in placing order ([Left, Right) x [Top, Bottom)); returns each box's
// offset (dx, dy) from where it was. A box keeps its place when it overlaps
// nothing placed before it, or when no place tried is free.
std::vector<TOffset> PlaceApart(const std::vector<TBounds>& boxes);

// The same with the markers (markers[i] belongs to boxes[i]) and the screen
// the boxes must stay inside. A place is free when the box overlaps no box
// placed before it, lies inside the screen, its text covers no marker's dot
// (another's, or its own once moved) and no line of a box moved before it, and
// its own line crosses no text placed before it. When no place tried is free,
// the nearest place that at least overlaps no box is taken, then the box's
// own place held inside the screen.
std::vector<TOffset> PlaceApart(const std::vector<TBounds>& boxes,
                                const std::vector<TMarker>& markers, const TBounds& screen);

// Boxes [l, r) x [t, b) overlap when they share a pixel (a gap of `gap`
// pixels is kept between them).
bool Overlap(const TBounds& a, const TBounds& b, int gap = 0);

// The part of a label box its texts are written in (right of the photo).
TBounds TextPart(const TBounds& box);
// The dot a moved box's marker is drawn as.
TBounds MarkerDot(const TMarker& m);
// The point of a box its line to the marker ends at: the nearest to the marker.
TMarker LineEnd(const TBounds& box, const TMarker& m);
// Whether the segment a-b passes through the box.
bool SegmentCrosses(TMarker a, TMarker b, const TBounds& box);

}  // namespace mapdraw
