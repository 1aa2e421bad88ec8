// TDrawMap: construction, surfaces, layout and locating screens.
#include "map/drawmap.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "map/canvas.h"
#include "map/layout.h"
#include "map/projection.h"
#include "map/tile_pictures.h"
#include "map/tile_writer.h"
#include "platform/text1251.h"

namespace {
// Menu captions are held in CP1251, so each goes through the UTF-8 conversion before Qt sees it.
QString Qt1251(const std::string& s) {
  return QString::fromUtf8(plat::Cp1251ToUtf8(s).c_str());
}
}  // namespace

// The picture cache starts with room for kMinPictures tiles of kTilePictureBytes each. No screen
// surface is made here: that waits for Initialize, which reaches the handlers installed at the end
// of this constructor.
TDrawMap::TDrawMap(QWidget* parent)
    : QWidget(parent),
      pictures_(std::make_unique<mapdraw::TPictureCache>(kMinPictures * kTilePictureBytes)),
      writer_(std::make_unique<mapdraw::TTileWriter>()) {
  // paintEvent covers the whole widget, either with the primary image or with a fill, so Qt need
  // not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mapdraw::WinToQColor(mapdraw::clMapBack));
  setPalette(pal);

  working_ = true;
  show_frames_ = true;
  // Screen 1 starts as the selected and current one, so KeepCurrentScreenVisible has a screen to
  // keep until a layout says otherwise.
  screens_[1].Selected = true;
  current_screen_ = 1;

  popup_ = new QMenu(this);
  maps_menu_ = popup_->addMenu(Qt1251(W1251("Карты")));
  osm_item_ = maps_menu_->addAction(QStringLiteral("OpenStreetMap"));
  osm_item_->setCheckable(true);
  apart_item_ = popup_->addAction(Qt1251(W1251("Подписи без наложения")));
  apart_item_->setCheckable(true);
  // The checks are worked out again each time the menu opens. Every map entry is cleared, then
  // OpenStreetMap is checked when the current screen's TileSource is below 1.
  connect(popup_, &QMenu::aboutToShow, this, [this] {
    for (QAction* a : maps_menu_->actions()) a->setChecked(false);
    osm_item_->setChecked(screens_[static_cast<size_t>(current_screen_)].TileSource < 1);
    apart_item_->setChecked(labels_apart_);
  });
  connect(osm_item_, &QAction::triggered, this, [this] { ChooseOpenStreetMap(); });
  // The OnLabelsApart handler, if set, hears of the change first. The full repaint and Present
  // then show the labels in their new places at once instead of at the next tick.
  connect(apart_item_, &QAction::triggered, this, [this](bool on) {
    labels_apart_ = on;
    if (events_.OnLabelsApart) events_.OnLabelsApart(this, on);
    full_repaint_ = true;
    Present();
  });

  // The timer drives Tick every kTickMs for as long as the control lives.
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start();

  // Initialize, Finalize and Rescale reach surface setup only through these three handlers. A
  // caller that replaces one of them takes that step over.
  events_.OnInitializeSurface = [this](TDrawMap* s) { InitializeSurface(s); };
  events_.OnFinalizeSurface = [this](TDrawMap* s) { FinalizeSurface(s); };
  events_.OnRestoreSurface = [this](TDrawMap* s) { RestoreSurface(s); };
}

TDrawMap::~TDrawMap() {
  // The timer stops first so that no Tick runs while the screen surfaces are being freed.
  // FinalizeSurface is called directly here, not through events_.
  timer_->stop();
  FinalizeSurface(this);
}

bool TDrawMap::CanDraw() const {
  // Both are needed: the surfaces_ flag, set by InitializeSurface or RestoreSurface, and an
  // existing primary image.
  return surfaces_ && primary_.Exists();
}

bool TDrawMap::IsTileMap(int screen) const {
  if (!ValidScreen(screen)) return false;
  int m = screens_[static_cast<size_t>(screen)].MapIndex;
  // A MapIndex outside 0..kMaps-1 simply counts as not a tile map.
  return m >= 0 && m < kMaps && map_frames_[static_cast<size_t>(m)].Kind == kMapKindTiles;
}

void TDrawMap::Initialize() {
  primary_.SetSize(width(), height(), PixelScale());
  primary_.Image.fill(mapdraw::WinToRgb(mapdraw::clMapBack));
  if (events_.OnInitializeSurface) events_.OnInitializeSurface(this);
}

void TDrawMap::Finalize() {
  if (events_.OnFinalizeSurface) events_.OnFinalizeSurface(this);
  primary_.Free();
}

void TDrawMap::InitializeSurface(TDrawMap*) {
  if (!primary_.Exists()) {
    primary_.SetSize(width(), height(), PixelScale());
    primary_.Image.fill(mapdraw::WinToRgb(mapdraw::clMapBack));
  }
  // The 1x1 size only makes each surface exist; ApplyLayout sizes the active screens to their
  // bounds.
  for (int s = 1; s <= kScreens; ++s)
    screens_[static_cast<size_t>(s)].Surface.SetSize(1, 1, PixelScale());
  // surfaces_ must be set before ApplyLayout, because ApplyLayout builds nothing unless CanDraw
  // holds.
  surfaces_ = true;
  ApplyLayout();
  for (int s = 1; s <= kScreens; ++s) LocateScreen(s);
  need_redraw_ = true;
}

void TDrawMap::FinalizeSurface(TDrawMap*) {
  // Cleared before the surfaces are freed, so that CanDraw fails from here on.
  surfaces_ = false;
  for (int s = 1; s <= kScreens; ++s) screens_[static_cast<size_t>(s)].Surface.Free();
}

void TDrawMap::RestoreSurface(TDrawMap*) {
  // Unlike InitializeSurface, this makes no primary image of its own. The screens are not located
  // here either, since Rescale locates them afterwards.
  if (!primary_.Exists()) return;
  for (int s = 1; s <= kScreens; ++s)
    screens_[static_cast<size_t>(s)].Surface.SetSize(1, 1, PixelScale());
  surfaces_ = true;
  ApplyLayout();
  full_repaint_ = true;
  need_redraw_ = true;
}

void TDrawMap::SetLayout(const std::string& text) {
  tek_screen_ = text;
  // After ApplyLayout, tek_screen_ holds the text regenerated from the parsed layout, not the text
  // as given.
  mapdraw::ParseLayoutText(text, layout_);
  ApplyLayout();
  for (int s = 1; s <= kScreens; ++s) LocateScreen(s);
  need_redraw_ = true;
}

void TDrawMap::ApplyLayout() {
  // Bounds and the current screen are worked out even before the surfaces exist. Only active
  // screens get a surface sized to their bounds and are rebuilt.
  mapdraw::LayoutBounds(layout_, width(), height(), screens_);
  tek_screen_ = mapdraw::LayoutText(layout_);
  KeepCurrentScreenVisible();
  if (!CanDraw()) return;
  for (int s = 1; s <= kScreens; ++s) {
    stru_ya& ya = screens_[static_cast<size_t>(s)];
    if (!ya.Active) continue;
    ya.Surface.SetSize(ya.Bounds.Width(), ya.Bounds.Height(), PixelScale());
    ya.Surface.Image.fill(mapdraw::WinToRgb(mapdraw::clMapBack));
    BuildScreen(ya.MapIndex, s);
    ya.Dirty = true;
    need_redraw_ = true;
  }
}

void TDrawMap::KeepCurrentScreenVisible() {
  // The wheel, the keys and the menu act on CurrentScreen: it must be one the
  // operator can see.
  if (ValidScreen(current_screen_) && screens_[static_cast<size_t>(current_screen_)].Active) return;
  int first = 0;
  for (int s = 1; s <= kScreens && first == 0; ++s)
    if (screens_[static_cast<size_t>(s)].Active) first = s;
  // When no screen is active the current screen is left as it was.
  if (first == 0) return;
  current_screen_ = first;
  for (int s = 1; s <= kScreens; ++s) screens_[static_cast<size_t>(s)].Selected = s == first;
}

void TDrawMap::LocateScreen(int screen) {
  if (!ValidScreen(screen)) return;
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  // The order matters: the centre is located, then the visible tiles are chosen, bound and built.
  // Because Present runs on every call, a loop over all screens presents once per screen.
  mapdraw::LocateCenter(ya);
  mapdraw::BuildVisibleTiles(ya);
  BindTiles(ya);
  // An inactive screen has no picture to show until a layout gives it cells,
  // and applying that layout rebuilds it.
  if (ya.Active) BuildScreen(ya.MapIndex, screen);
  ya.Dirty = true;
  need_redraw_ = true;
  Present();
}

void TDrawMap::RebuildScreen(int screen) {
  if (!ValidScreen(screen)) return;
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  BuildScreen(ya.MapIndex, screen);
  ya.Dirty = true;
  need_redraw_ = true;
}

void TDrawMap::SetZoom(int screen, int z) {
  if (!ValidScreen(screen)) return;
  screens_[static_cast<size_t>(screen)].Zoom = z;
  LocateScreen(screen);
  // OnSavePoint is told the new zoom only after the screen has been located at it.
  if (events_.OnSavePoint) events_.OnSavePoint(this, screen, 0, 0, z);
}

QPoint TDrawMap::GeoToScreenPixel(int screen, double lon, double lat) const {
  // An invalid screen yields a default QPoint, which is (0, 0).
  if (!ValidScreen(screen)) return QPoint();
  return mapdraw::GeoToScreen(screens_[static_cast<size_t>(screen)], lon, lat);
}

QPoint TDrawMap::GeoToControlPixel(int screen, double lon, double lat) const {
  if (!ValidScreen(screen)) return QPoint();
  return mapdraw::GeoToControl(screens_[static_cast<size_t>(screen)], lon, lat);
}

int TDrawMap::SurfaceTextWidth(int screen, const std::string& text) const {
  if (!ValidScreen(screen)) return 0;
  const stru_ya& ya = screens_[static_cast<size_t>(screen)];
  // The width comes from the screen surface's font and goes through the shared width cache. Before
  // the surface exists the answer is 0.
  if (!ya.Surface.Exists()) return 0;
  return mapdraw::TextWidthIn(ya.Surface.Font, text);
}

void TDrawMap::ReportError(const std::string& text) {
  if (events_.OnError)
    events_.OnError(this, text);
  else
    qWarning("map: %s", plat::Cp1251ToUtf8(text).c_str());
}

void TDrawMap::Flip() {
  // Only a repaint is scheduled; paintEvent then copies the primary image to the widget.
  update();
}

bool TDrawMap::event(QEvent* e) {
  // Input, resizing and showing may leave work for the tick; the control's
  // own painting does not.
  switch (e->type()) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::Timer:
      break;
    case QEvent::Leave:
      // The label under the pointer goes back to its place at the next build.
      hovered_technician_.clear();
      Wake();
      break;
    default:
      Wake();
  }
  return QWidget::event(e);
}

TDrawMap::TScreenPlace TDrawMap::ScreenPlace(int screen) const {
  const stru_ya& ya = Screen(screen);
  return {ya.CenterLon, ya.CenterLat, ya.Zoom, ya.TileSource, ya.NumberO, ya.MapIndex};
}

void TDrawMap::PlaceScreen(int screen, const TScreenPlace& place) {
  // Only the fields are stored. Nothing is located or rebuilt until LocateScreen or a layout runs.
  stru_ya& ya = screens_[static_cast<size_t>(screen)];
  ya.CenterLon = place.CenterLon;
  ya.CenterLat = place.CenterLat;
  ya.Zoom = place.Zoom;
  ya.TileSource = place.TileSource;
  ya.NumberO = place.NumberO;
  ya.MapIndex = place.MapIndex;
}

void TDrawMap::UseTileMap(int map) {
  TMAPFR& f = map_frames_[static_cast<size_t>(map)];
  f.Kind = kMapKindTiles;
  f.Active = true;
}

void TDrawMap::SetPathLayers(bool park, bool pathNapr, bool pathTitle) {
  show_park_ = park;
  show_path_napr_ = pathNapr;
  show_path_title_ = pathTitle;
}

void TDrawMap::SetMousePos(QPoint pos) {
  mouse_x_ = pos.x();
  mouse_y_ = pos.y();
}

int TDrawMap::PixelScale() const {
  // A nonzero pixel_ratio_ overrides the device. The -0.01 keeps a ratio just above a whole number
  // from rounding up: 1.005 gives ceil(0.995) = 1, while 1.5 gives ceil(1.49) = 2.
  if (pixel_ratio_ > 0) return pixel_ratio_;
  // Whole device pixels per drawing pixel; a fractional ratio draws at the
  // next whole one and lets the paint scale it down smoothly.
  return std::max(1, static_cast<int>(std::ceil(devicePixelRatioF() - 0.01)));
}

void TDrawMap::paintEvent(QPaintEvent*) {
  // rescale_posted_ keeps repeated paints from posting more than one Rescale. In the meantime this
  // paint draws the old image with smooth scaling.
  if (primary_.Exists() && primary_.Scale != PixelScale() && !rescale_posted_) {
    // Moved to a screen of another pixel ratio: the surfaces are made anew
    // for it, outside this paint.
    rescale_posted_ = true;
    QTimer::singleShot(0, this, [this] {
      rescale_posted_ = false;
      Rescale();
    });
  }
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (primary_.Exists())
    p.drawImage(0, 0, primary_.Image);
  else
    p.fillRect(rect(), mapdraw::WinToQColor(mapdraw::clMapBack));
}

// window() == this only for a top-level map, which is why such a map counts as not hidden.
bool TDrawMap::HiddenByPage() const {
  // Inside a window that is not shown yet (the log-in dialog waits) or on a
  // page another one covers. A map of its own, never shown (drawn for a test
  // or a print), still draws.
  return !isVisible() && window() != this;
}

void TDrawMap::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // redraw_on_show_ turns a redraw requested while the control was hidden into a full redraw on
  // its first showing.
  if (redraw_on_show_) {
    redraw_on_show_ = false;
    full_repaint_ = true;
    need_redraw_ = true;
  }
}

void TDrawMap::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Rescale();
}

void TDrawMap::Rescale() {
  if (!primary_.Exists()) return;
  // The surfaces follow the client size: made anew, laid out again, and the
  // screens located for their new sizes.
  primary_.SetSize(width(), height(), PixelScale());
  // The primary image is made anew at the new client size and scale. The screens are then restored
  // and located in that order.
  primary_.Image.fill(mapdraw::WinToRgb(mapdraw::clSilver));
  if (!surfaces_) return;
  if (events_.OnRestoreSurface) events_.OnRestoreSurface(this);
  for (int s = 1; s <= kScreens; ++s) LocateScreen(s);
}
