// What a map test sets up beneath the control's calls: a scale to measure
// against, a mode to draw, a tile slot to fill, a marked picture. The
// control names this its friend; only tests include it.
#pragma once
#include "map/drawmap.h"

struct TDrawMapProbe {
  static stru_ya& Screen(TDrawMap& m, int s) { return m.screens_[static_cast<size_t>(s)]; }
  static TMAPFR& MapFrame(TDrawMap& m, int map) { return m.map_frames_[static_cast<size_t>(map)]; }
  static TTileTable& Tiles(TDrawMap& m, int map) { return MapFrame(m, map).Tiles; }
  static mapdraw::TSurface& Primary(TDrawMap& m) { return m.primary_; }
  static void SetMaximized(TDrawMap& m, bool on) { m.maximized_ = on; }
  static void SetLayoutEdit(TDrawMap& m, bool on) { m.layout_edit_ = on; }
  static void SetZoomBarVisible(TDrawMap& m, bool on) { m.zoom_bar_visible_ = on; }
  static void ClearRedraw(TDrawMap& m) { m.need_redraw_ = false; }
};

// Changes where a screen looks through the control's own call:
// ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.Zoom = 14; }).
template <class F>
void ChangePlace(TDrawMap& m, int screen, F change) {
  TDrawMap::TScreenPlace p = m.ScreenPlace(screen);
  change(p);
  m.PlaceScreen(screen, p);
}
