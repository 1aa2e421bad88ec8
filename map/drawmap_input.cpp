// TDrawMap: mouse, keys, zooming, maximising, the maps menu and layout editing.
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "map/drawmap.h"
#include "map/layout.h"
#include "map/projection.h"
#include "platform/clock.h"

namespace {

TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return TMouseButton::mbRight;
  if (b == Qt::MiddleButton) return TMouseButton::mbMiddle;
  return TMouseButton::mbLeft;
}

bool Inside(const TBounds& b, int x, int y) {
  return x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom;
}

}  // namespace

// Splits the control into 8 equal columns and rows in floating point: with a width of 800, x = 250
// gives 250 / 100 = 2.5, truncated to 2, so column 3. The explicit x < 0 and y < 0 tests are
// needed because truncation sends -0.5 to 0, which would land in column 1. Returns 0 for a control
// of no size, a point outside it, or an empty cell.
int TDrawMap::ScreenAtCell(int x, int y) const {
  const double cw = width(), ch = height();
  if (cw <= 0 || ch <= 0) return 0;
  const int col = static_cast<int>(std::trunc(x / (cw / 8))) + 1;
  const int row = static_cast<int>(std::trunc(y / (ch / 8))) + 1;
  if (x < 0 || y < 0 || col < 1 || col > kGrid || row < 1 || row > kGrid) return 0;
  return layout_[static_cast<size_t>(col - 1)][static_cast<size_t>(row - 1)];
}

// Only an active screen can be picked. Selected is cleared on all 64 screens and set on this one
// even when it is already current.
void TDrawMap::SelectScreenAt(int x, int y) {
  const int s = ScreenAtCell(x, y);
  if (!ValidScreen(s) || !screens_[static_cast<size_t>(s)].Active) return;
  for (int i = 1; i <= kScreens; ++i) screens_[static_cast<size_t>(i)].Selected = false;
  screens_[static_cast<size_t>(s)].Selected = true;
  // Picking the current screen again only refreshes Selected; a new current screen has all 64
  // screens located anew and is presented at once.
  if (s == current_screen_) return;
  current_screen_ = s;
  for (int i = 1; i <= kScreens; ++i) LocateScreen(i);
  need_redraw_ = true;
  Present();
}

// Which buttons are held is read from shift, not from button, so right_down_ and left_down_
// reflect every button down at the press.
void TDrawMap::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  right_down_ = (shift & ssRight) != 0;
  left_down_ = (shift & ssLeft) != 0;
  down_x_ = x;
  down_y_ = y;
  // The screen under the press becomes current first, so that a label is
  // looked for on the screen it was clicked on.
  SelectScreenAt(x, y);
  // A press with Ctrl or Shift never picks a label, so it leaves the selection as it was.
  if (left_down_ && !(shift & (ssCtrl | ssShift))) PickTechnician(x, y);

  click_time_ = plat::Now();
  // EncodeTime(0, 0, 1) is one second in date-time units, so presses less than a third of a second
  // apart count as a double click. Alt or Ctrl with a double click rebuilds the screen; a plain
  // left double click on a tile map toggles the maximised screen.
  if (click_time_ - last_click_time_ >= plat::EncodeTime(0, 0, 1) / 3) {
    last_click_time_ = click_time_;
  } else if (shift & (ssAlt | ssCtrl)) {
    RebuildScreen(current_screen_);
    last_click_time_ = click_time_;
  } else if (left_down_ && IsTileMap(current_screen_)) {
    ToggleMaximize();
    // A third press must not count as another double click.
    last_click_time_ = click_time_ - 1;
  }

  // The start of a drag, from which PanTo measures each step.
  if (left_down_ || right_down_) {
    drag_x_ = x;
    drag_y_ = y;
  }
  // One corner of the band; ApplyBand takes the other from the release point.
  if (left_down_ && layout_edit_) {
    band_x_ = x;
    band_y_ = y;
  }
  // Acts only while the zoom bar is shown (UpdateZoomBar decides that).
  if (left_down_) ZoomBarClick(x, y);
  if (events_.OnMouseDown) events_.OnMouseDown(this, button, shift, x, y);
}

// Looks among map 1's technicians, and the last one with this name wins. A name that is not found
// changes nothing, not even the selection.
void TDrawMap::ShowTechnician(const std::string& name) {
  if (!ValidScreen(current_screen_)) return;
  const stru_tehnik* found = nullptr;
  for (const stru_tehnik& t : map_frames_[1].Technicians)
    if (t.Name == name) found = &t;
  if (found == nullptr) return;
  selected_technician_ = name;
  stru_ya& ya = screens_[static_cast<size_t>(current_screen_)];
  // 0, 0 is what an object without coordinates gives: not a place to go to.
  const double lon = std::clamp(found->Lon, -180.0, 180.0);
  const double lat = std::clamp(found->Lat, -85.0, 85.0);
  // The centre is only moved, and OnSavePoint only raised, when it actually changes; the rebuild
  // below runs in every case, so the new selection is drawn.
  if ((found->Lon != 0 || found->Lat != 0) && IsTileMap(current_screen_) &&
      (ya.CenterLon != lon || ya.CenterLat != lat)) {
    ya.CenterLon = lon;
    ya.CenterLat = lat;
    LocateScreen(current_screen_);
    if (events_.OnSavePoint)
      events_.OnSavePoint(this, current_screen_, static_cast<float>(ya.CenterLon),
                          static_cast<float>(ya.CenterLat), 0);
  }
  RebuildScreen(current_screen_);
}

// Boxes are tested with strict inequalities, so a point on a box's edge misses it. Since later
// boxes overwrite name, the box drawn last (the top one) wins where boxes overlap. Example:
// Bounds.Left = 100 and x = 150 give lx = 49.
std::string TDrawMap::TechnicianAt(int screen, int x, int y) const {
  if (!ValidScreen(screen)) return {};
  const stru_ya& ya = screens_[static_cast<size_t>(screen)];
  std::string name;
  if (ya.Active && Inside(ya.Bounds, x, y)) {
    // Label boxes are in the pixels of the screen's surface, which sits at
    // (Left + 1, Top + 1) on the control; the last box drawn is on top.
    const int lx = x - ya.Bounds.Left - 1, ly = y - ya.Bounds.Top - 1;
    for (const TLabelBox& l : label_boxes_[static_cast<size_t>(screen)]) {
      const TBounds& b = l.Box;
      if (b.Left < lx && lx < b.Right && b.Top < ly && ly < b.Bottom) name = l.Name;
    }
  }
  return name;
}

// A press off every label gives an empty name and so clears the selection. The event is raised
// even when the name is unchanged.
void TDrawMap::PickTechnician(int x, int y) {
  selected_technician_ = TechnicianAt(current_screen_, x, y);
  RebuildScreen(current_screen_);
  if (events_.OnSelectTechnician) events_.OnSelectTechnician(this, selected_technician_);
}

// Looks on the screen under the pointer, not the current one, and rebuilds only when the hovered
// name changes, so plain pointer moves cost nothing.
void TDrawMap::UpdateHover(int x, int y) {
  if (!show_technicians_) return;
  const int screen = ScreenAtCell(x, y);
  const std::string name = TechnicianAt(screen, x, y);
  if (name == hovered_technician_) return;
  hovered_technician_ = name;
  // The label comes to the top (or goes back) where the pointer is; other
  // screens follow at their next build.
  if (ValidScreen(screen) && screens_[static_cast<size_t>(screen)].Active) RebuildScreen(screen);
}

void TDrawMap::MouseMove(TShiftState shift, int x, int y) {
  mouse_x_ = x;
  mouse_y_ = y;
  UpdateZoomBar(x, y);
  // Hover is followed only while no button is held, so a drag does not reshuffle labels.
  if (!(shift & (ssLeft | ssRight))) UpdateHover(x, y);
  const stru_ya& cur = screens_[static_cast<size_t>(current_screen_)];
  // A drag pans only a tile map, only inside the current screen's bounds, and never while Shift is
  // held for layout editing.
  if ((shift & (ssLeft | ssRight)) && !layout_dragging_ && IsTileMap(current_screen_) &&
      Inside(cur.Bounds, x, y))
    PanTo(x, y);
  if ((shift & ssLeft) && layout_dragging_) DrawBandPicture(x, y);
  if (events_.OnMouseMove) events_.OnMouseMove(this, shift, x, y);
}

void TDrawMap::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (CanDraw()) {
    if (dragging_) FinishPan(x, y);
    if (layout_dragging_) ApplyBand(x, y);
    // A right press released at the very pixel it went down on opens the menu; any movement in
    // between makes it a drag instead.
    if (x == down_x_ && y == down_y_ && right_down_) ShowPopup();
  }
  if (events_.OnMouseUp) events_.OnMouseUp(this, button, shift, x, y);
}

// Moves the centre against the pointer: a drag 10 px to the right moves CenterLon back by 10 *
// LonPerPixel. The drag point is then moved to (x, y), so each call applies only the step since
// the last one.
void TDrawMap::PanTo(int x, int y) {
  dragging_ = true;
  setCursor(Qt::ArrowCursor);
  stru_ya& ya = screens_[static_cast<size_t>(current_screen_)];
  ya.CenterLon += (drag_x_ - x) * ya.LonPerPixel;
  ya.CenterLat += (drag_y_ - y) * ya.LatPerPixel;
  ya.CenterLat = std::clamp(ya.CenterLat, -85.0, 85.0);
  ya.CenterLon = std::clamp(ya.CenterLon, -180.0, 180.0);
  LocateScreen(current_screen_);
  if (events_.OnSavePoint)
    events_.OnSavePoint(this, current_screen_, static_cast<float>(ya.CenterLon),
                        static_cast<float>(ya.CenterLat), 0);
  drag_x_ = x;
  drag_y_ = y;
}

// std::max keeps the low end of each clamp range at or below the high end, as std::clamp requires.
// A release clamped onto an edge is not strictly inside, so no last pan step is applied then.
void TDrawMap::FinishPan(int x, int y) {
  const TBounds& b = screens_[static_cast<size_t>(current_screen_)].Bounds;
  x = std::clamp(x, b.Left, std::max(b.Left, b.Right));
  y = std::clamp(y, b.Top, std::max(b.Top, b.Bottom));
  RebuildScreen(current_screen_);
  if (b.Left < x && x < b.Right && b.Top < y && y < b.Bottom) PanTo(x, y);
  screens_[static_cast<size_t>(current_screen_)].Dirty = true;
  need_redraw_ = true;
  // The tick is run at once so the finished pan is shown before OnGestureEnd, which comes after
  // the last OnSavePoint.
  Tick();
  dragging_ = false;
  if (events_.OnGestureEnd) events_.OnGestureEnd(this);
}

// Maximising keeps the current layout text in saved_layout_ and shows only the current screen; the
// next call puts that text back.
void TDrawMap::ToggleMaximize() {
  if (maximized_) {
    maximized_ = false;
    SetLayout(saved_layout_);
  } else {
    maximized_ = true;
    saved_layout_ = tek_screen_;
    SetLayout(mapdraw::SingleScreenLayout(current_screen_));
  }
  LocateScreen(current_screen_);
  RebuildScreen(current_screen_);
  screens_[static_cast<size_t>(current_screen_)].Dirty = true;
  need_redraw_ = true;
}

// A zoom outside 3 to 18 is ignored with no event. OnSavePoint carries the new zoom with 0, 0 for
// the position.
void TDrawMap::ZoomCenter(int delta) {
  stru_ya& ya = screens_[static_cast<size_t>(current_screen_)];
  const int z = ya.Zoom + delta;
  if (z < kMinZoom || z > kMaxZoom) return;
  ya.Zoom = z;
  LocateScreen(current_screen_);
  if (events_.OnSavePoint) events_.OnSavePoint(this, current_screen_, 0, 0, z);
}

void TDrawMap::ZoomInCenter() {
  ZoomCenter(+1);
}
void TDrawMap::ZoomOutCenter() {
  ZoomCenter(-1);
}
void TDrawMap::ZoomInAtCursor() {
  ZoomAtCursor(+1);
}
void TDrawMap::ZoomOutAtCursor() {
  ZoomAtCursor(-1);
}

// Zooms every active tile-map screen whose bounds contain the last pointer position, edges
// included. lon_at and lat_at read ya's fields at each call, so the second call sees the scale
// LocateCenter set for the new zoom. Moving the centre by the difference keeps the place under the
// pointer where it was.
void TDrawMap::ZoomAtCursor(int delta) {
  for (int s = 1; s <= kScreens; ++s) {
    stru_ya& ya = screens_[static_cast<size_t>(s)];
    const TBounds& b = ya.Bounds;
    if (!ya.Active || mouse_x_ < b.Left || mouse_x_ > b.Right || mouse_y_ < b.Top ||
        mouse_y_ > b.Bottom)
      continue;
    if (!IsTileMap(s)) continue;
    const int z = ya.Zoom + delta;
    if (z < kMinZoom || z > kMaxZoom) continue;
    const double x = mouse_x_ - b.Left, y = mouse_y_ - b.Top;
    const double w = b.Width(), h = b.Height();
    auto lon_at = [&] { return ya.TileWestLon - (w / 2 - x - ya.CenterOffsetX) * ya.LonPerPixel; };
    auto lat_at = [&] { return ya.TileNorthLat - (h / 2 - y - ya.CenterOffsetY) * ya.LatPerPixel; };
    const double old_lon = lon_at(), old_lat = lat_at();
    ya.Zoom = z;
    mapdraw::LocateCenter(ya);
    ya.CenterLon -= lon_at() - old_lon;
    ya.CenterLat -= lat_at() - old_lat;
    LocateScreen(s);
    if (events_.OnSavePoint)
      events_.OnSavePoint(this, s, static_cast<float>(ya.CenterLon),
                          static_cast<float>(ya.CenterLat), ya.Zoom);
  }
}

// The bar shows while the pointer is within the top-left 21 x 137 pixels of the current tile map;
// the screen is rebuilt only when that changes.
void TDrawMap::UpdateZoomBar(int x, int y) {
  const TBounds& b = screens_[static_cast<size_t>(current_screen_)].Bounds;
  const bool visible = IsTileMap(current_screen_) && x >= b.Left && x <= b.Left + 20 &&
                       y >= b.Top && y <= b.Top + 136;
  if (visible == zoom_bar_visible_) return;
  zoom_bar_visible_ = visible;
  RebuildScreen(current_screen_);
}

// Band i covers dy from 8i + 2 to 8i + 8 and gives zoom 19 - i. For example dy 10 to 16 (i = 1) is
// zoom 18 and dy 130 to 136 (i = 16) is zoom 3. dy = 8i + 9 falls in the 1-pixel gap before the
// next band and does nothing, as does dx outside 2 to 20.
void TDrawMap::ZoomBarClick(int x, int y) {
  if (!zoom_bar_visible_) return;
  stru_ya& ya = screens_[static_cast<size_t>(current_screen_)];
  const int dx = x - ya.Bounds.Left, dy = y - ya.Bounds.Top;
  if (!(1 < dx && dx <= 20)) return;
  for (int i = 1; i <= 16; ++i) {
    if (8 * i + 2 <= dy && dy <= 8 * i + 8) {
      // Saved like any other zoom, so the next start shows it.
      SetZoom(current_screen_, 19 - i);
      return;
    }
  }
}

void TDrawMap::KeyDown(int& key, TShiftState shift) {
  if (key == VK_ADD || key == VK_OEM_PLUS)
    ZoomInCenter();
  else if (key == VK_SUBTRACT || key == VK_OEM_MINUS)
    ZoomOutCenter();
  else if (key == VK_F11 && (shift & ssAlt))
    ToggleLayoutEdit();
  // Shift held while editing the layout starts a band drag; this is checked after any key, the
  // Shift key included.
  if ((shift & ssShift) && layout_edit_ && !layout_dragging_) {
    layout_dragging_ = true;
    setCursor(Qt::PointingHandCursor);
  }
}

void TDrawMap::KeyUp(int&, TShiftState shift) {
  if (!(shift & ssShift) && layout_edit_ && layout_dragging_) {
    layout_dragging_ = false;
    setCursor(Qt::ArrowCursor);
  }
}

// Wake is called because a tick slowed down during layout dragging has to come back to its 5 ms
// pace.
void TDrawMap::FollowShift(bool shift_held) {
  // Shift may go up while another window has the keyboard; the map never
  // hears of it, and a LayoutDragging left set stops panning and the tick.
  if (layout_dragging_ && !shift_held) {
    layout_dragging_ = false;
    setCursor(Qt::ArrowCursor);
    Wake();
  } else if (!layout_dragging_ && shift_held && layout_edit_) {
    layout_dragging_ = true;
    setCursor(Qt::PointingHandCursor);
  }
}

// Losing focus counts as Shift going up, since its release may then never arrive.
void TDrawMap::focusOutEvent(QFocusEvent* e) {
  FollowShift(false);
  QWidget::focusOutEvent(e);
}

// Leaving the edit hands the layout text to OnSaveScreen and locates all 64 screens; entering and
// leaving both repaint the whole surface.
void TDrawMap::ToggleLayoutEdit() {
  // Layouts are edited and saved as the operator's grid, never as the one
  // screen a double click maximised.
  if (maximized_) {
    maximized_ = false;
    SetLayout(saved_layout_);
  }
  layout_edit_ = !layout_edit_;
  if (!layout_edit_) {
    layout_dragging_ = false;
    if (events_.OnSaveScreen) events_.OnSaveScreen(this, tek_screen_);
    for (int s = 1; s <= kScreens; ++s) LocateScreen(s);
  }
  full_repaint_ = true;
  Present();
}

// Every active screen covering the centre of a touched cell is deactivated and removed from all of
// its cells, not only the touched ones. The lowest-numbered inactive screen, which may be one just
// freed, then takes every touched cell. n stays 0 only when every screen is still active, and then
// the touched cells keep what they had.
void TDrawMap::ApplyBand(int x, int y) {
  const int cw = width(), ch = height();
  mapdraw::TCellMask touched = mapdraw::TouchedCells(band_x_, band_y_, x, y, cw, ch);
  for (int c = 0; c < kGrid; ++c) {
    for (int r = 0; r < kGrid; ++r) {
      if (!touched[static_cast<size_t>(c)][static_cast<size_t>(r)]) continue;
      const double cx = mapdraw::CellCenterX(c, cw), cy = mapdraw::CellCenterY(r, ch);
      for (int s = 1; s <= kScreens; ++s) {
        stru_ya& ya = screens_[static_cast<size_t>(s)];
        const TBounds& b = ya.Bounds;
        if (!ya.Active || !(b.Left < cx && cx < b.Right && b.Top < cy && cy < b.Bottom)) continue;
        ya.Active = false;
        ya.Dirty = true;
        for (auto& column : layout_)
          for (uint8_t& cell : column)
            if (cell == s) cell = 0;
      }
    }
  }
  int n = 0;
  for (int s = 1; s <= kScreens && n == 0; ++s)
    if (!screens_[static_cast<size_t>(s)].Active) n = s;
  if (n != 0) {
    for (int c = 0; c < kGrid; ++c)
      for (int r = 0; r < kGrid; ++r)
        if (touched[static_cast<size_t>(c)][static_cast<size_t>(r)])
          layout_[static_cast<size_t>(c)][static_cast<size_t>(r)] = static_cast<uint8_t>(n);
  }
  ApplyLayout();
  full_repaint_ = true;
  need_redraw_ = true;
}

// Opens at the last position MouseMove recorded; MouseUp itself does not update it.
void TDrawMap::ShowPopup() {
  popup_->popup(mapToGlobal(QPoint(mouse_x_, mouse_y_)));
}

void TDrawMap::ChooseOpenStreetMap() {
  screens_[static_cast<size_t>(current_screen_)].TileSource = 0;
  LocateScreen(current_screen_);
  full_repaint_ = true;
  Present();
}

// Qt's events, in the form of the control's own handlers.

void TDrawMap::mousePressEvent(QMouseEvent* e) {
  // Shift is synced first so MouseDown, MouseMove and MouseUp see LayoutDragging as the real key
  // state leaves it.
  FollowShift((e->modifiers() & Qt::ShiftModifier) != 0);
  const QPoint p = e->position().toPoint();
  MouseDown(ButtonOf(e->button()), ShiftFromQt(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TDrawMap::mouseMoveEvent(QMouseEvent* e) {
  FollowShift((e->modifiers() & Qt::ShiftModifier) != 0);
  const QPoint p = e->position().toPoint();
  MouseMove(ShiftFromQt(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TDrawMap::mouseReleaseEvent(QMouseEvent* e) {
  FollowShift((e->modifiers() & Qt::ShiftModifier) != 0);
  const QPoint p = e->position().toPoint();
  MouseUp(ButtonOf(e->button()), ShiftFromQt(e->modifiers(), e->buttons()), p.x(), p.y());
}

// A purely horizontal scroll is dropped. The control does not zoom on the wheel itself; an event
// left unhandled is not accepted, so Qt passes it on to the parent widget.
void TDrawMap::wheelEvent(QWheelEvent* e) {
  const int dy = e->angleDelta().y();
  if (dy == 0) return;
  const QPoint p = e->position().toPoint();
  bool handled = false;
  TShiftState shift = ShiftFromQt(e->modifiers(), e->buttons());
  if (dy < 0 && events_.OnMouseWheelDown) events_.OnMouseWheelDown(this, shift, p, handled);
  if (dy > 0 && events_.OnMouseWheelUp) events_.OnMouseWheelUp(this, shift, p, handled);
  e->setAccepted(handled);
}

void TDrawMap::keyPressEvent(QKeyEvent* e) {
  int key = VirtualKeyFromQt(e->key(), e->modifiers());
  TShiftState shift = ShiftFromQt(e->modifiers(), Qt::NoButton);
  // Window systems differ on whether a modifier's own event carries it; the
  // handlers want the state after the key went down.
  if (e->key() == Qt::Key_Shift) shift |= ssShift;
  if (events_.OnKeyDown)
    events_.OnKeyDown(this, key, shift);
  else
    KeyDown(key, shift);
}

void TDrawMap::keyReleaseEvent(QKeyEvent* e) {
  int key = VirtualKeyFromQt(e->key(), e->modifiers());
  TShiftState shift = ShiftFromQt(e->modifiers(), Qt::NoButton);
  // On the Shift key's own release its flag is removed, so KeyUp sees Shift as already up.
  if (e->key() == Qt::Key_Shift) shift &= ~ssShift;
  if (events_.OnKeyUp)
    events_.OnKeyUp(this, key, shift);
  else
    KeyUp(key, shift);
}
