// TDrawMap: the map control of the technicians page. It divides its client
// area into an 8 x 8 grid of cells showing up to 64 map views (screens), each
// with its own centre and zoom, built from 256 x 256 tiles that arrive through
// the server link, plus the technicians the main window hands to it.
//
// The control composes a primary surface from 64 off-screen surfaces and
// presents it in its paint event. Everything runs on the main thread.
//
// Screens are numbered 1-64 (Screen(0) is unused); Layout() is indexed
// [column - 1][row - 1]. Texts are Windows-1251.
#pragma once
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "map/map_types.h"
#include "map/shift_state.h"
#include "map/surface.h"

class QMenu;
class QAction;
class QTimer;
class TGFDataS;
namespace mapdraw {
class TPictureCache;
class TTileWriter;
}  // namespace mapdraw

class TDrawMap;

// A flag that tells its owner when it is raised. The control's tick sleeps
// while there is nothing to do; raising NeedRedraw or Working from outside
// wakes it. Reads and writes look like a plain bool's.
class TRaiseFlag {
 public:
  TRaiseFlag(bool value, std::function<void()> on_raise)
      : value_(value), on_raise_(std::move(on_raise)) {}
  TRaiseFlag(const TRaiseFlag&) = delete;
  TRaiseFlag& operator=(const TRaiseFlag& o) { return *this = o.value_; }
  TRaiseFlag& operator=(bool value) {
    value_ = value;
    if (value && on_raise_) on_raise_();
    return *this;
  }
  operator bool() const { return value_; }

 private:
  bool value_;
  std::function<void()> on_raise_;
};

// Published events; each passes the control as Sender.
using TSavePoint = std::function<void(TDrawMap* Sender, int screen, float Lon, float Lat, int LZ)>;
using TSaveScreen = std::function<void(TDrawMap* Sender, const std::string& screen)>;
// The record set belongs to the control and lives only during the call.
using TSendData = std::function<void(TDrawMap* Sender, TGFDataS& data)>;
using TSendDataU = std::function<void(TDrawMap* Sender, const std::string& data)>;
using TRefreshTime = std::function<void(TDrawMap* Sender, int msec)>;
using TGetPoint = std::function<void(TDrawMap* Sender, QPoint Point)>;
using TStartCam = std::function<void(TDrawMap* Sender, const std::string& camid)>;
using TFillObjTamir = std::function<void(TDrawMap* Sender, Bytes& o)>;
using TSetObj = std::function<void(TDrawMap* Sender, int num)>;
using TShowPathNapr = std::function<void(TDrawMap* Sender, bool ShowPathNapr)>;
using TShowPathTitle = std::function<void(TDrawMap* Sender, bool ShowPathTitle)>;
using TSurfaceEvent = std::function<void(TDrawMap* Sender)>;
// The control's standard mouse and key events (raised by its own handlers).
using TMouseEvent =
    std::function<void(TDrawMap* Sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TDrawMap* Sender, TShiftState shift, int x, int y)>;
using TMouseWheelEvent =
    std::function<void(TDrawMap* Sender, TShiftState shift, QPoint pos, bool& handled)>;
using TKeyEvent = std::function<void(TDrawMap* Sender, int& key, TShiftState shift)>;
// Failures the control reports instead of raising (a tile that does not
// decode, a cache folder that cannot be made). Windows-1251 text.
using TMapError = std::function<void(TDrawMap* Sender, const std::string& text)>;

// What the map control tells its owner: set when the window wires the control
// up, cleared when the technicians page lets the control go (nullptr: nobody
// listens).
struct TDrawMapEvents {
  TSavePoint OnSavePoint;
  TSaveScreen OnSaveScreen;
  // A drag of the view ended (its last OnSavePoint has been raised).
  TSurfaceEvent OnGestureEnd;
  TSendData OnSendData;
  TSendDataU OnSendDataU;
  TRefreshTime OnRefreshTime;
  TGetPoint OnGetPoint;
  TStartCam OnStartCam;
  TFillObjTamir OnFillObjTamir;
  TSetObj OnSetObj, OnSetSObj;
  TShowPathNapr OnShowPathNapr;
  TShowPathTitle OnShowPathTitle;
  TSurfaceEvent OnInitializeSurface, OnFinalizeSurface, OnRestoreSurface;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheelDown, OnMouseWheelUp;
  // When set, key events go to these (the window forwards them to KeyDown /
  // KeyUp); when not set the control calls KeyDown / KeyUp itself.
  TKeyEvent OnKeyDown, OnKeyUp;
  TMapError OnError;
  // A press on the map picked a technician (empty: none), as the
  // SelectedTechnician it leaves.
  std::function<void(TDrawMap* Sender, const std::string& name)> OnSelectTechnician;
  // The operator switched LabelsApart in the popup menu (to remember it).
  std::function<void(TDrawMap* Sender, bool on)> OnLabelsApart;
};

class TDrawMap : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kScreens = 64;
  static constexpr int kGrid = 8;
  static constexpr int kMaps = 2;
  static constexpr int kTileSize = 256;
  static constexpr int kMinZoom = 3;
  static constexpr int kMaxZoom = 18;

  explicit TDrawMap(QWidget* parent = nullptr);
  ~TDrawMap() override;

  // Drawing surfaces. Initialize creates the primary surface at the client size
  // and raises OnInitializeSurface; Finalize raises OnFinalizeSurface and drops
  // the primary surface. The control can draw while its surfaces exist.
  void Initialize();
  void Finalize();
  bool CanDraw() const;
  void InitializeSurface(TDrawMap* Sender);
  void FinalizeSurface(TDrawMap* Sender);
  void RestoreSurface(TDrawMap* Sender);

  // Layout and screens.
  void SetLayout(const std::string& text);
  void ApplyLayout();
  void LocateScreen(int screen);
  void RebuildScreen(int screen);
  void BuildScreen(int map, int screen);
  void Present();
  void SetZoom(int screen, int z);

  // Tiles: a reply from the server (header, format byte, picture bytes).
  void PutTile(const Bytes& data) { PutTile(data.data(), data.size()); }
  void PutTile(const uint8_t* data, size_t size);
  // The link is back: every tile still without its picture is asked for again
  // in the next request (what was in flight may never be answered).
  void RequestAllTilesAgain();
  // Tiles go to the disk cache on a writer thread; this waits until every
  // tile stored so far is written and reports what failed.
  void FlushTileWrites();
  mapdraw::TTileWriter& TileWriter() { return *writer_; }
  // The periodic tick (the control's 5 ms timer runs it). While nothing is
  // awaited, pending or to be drawn, the timer waits until the next thing that
  // falls due (at most a second: the once-a-second redraw) instead of ticking
  // every 5 ms; input, raised flags and arriving tiles bring it back at once.
  void Tick();
  static constexpr int kTickMs = 5;
  // Brings the tick back to every kTickMs (a stopped timer stays stopped).
  void Wake();

  // Interaction. Key codes are virtual-key codes (shift_state.h).
  void KeyDown(int& key, TShiftState shift);
  void KeyUp(int& key, TShiftState shift);
  void ZoomInCenter();
  void ZoomOutCenter();
  void ZoomInAtCursor();
  void ZoomOutAtCursor();
  // Centres the current screen on the technician of map 1 (keeping its zoom;
  // one without a position is only picked), raises OnSavePoint as a pan does,
  // and frames the label as a click on it would.
  void ShowTechnician(const std::string& name);
  // Centres the current screen on a place at a zoom of at least minZoom,
  // raising OnSavePoint as a pan and a zoom do. False when the current screen
  // is not a tile map.
  bool CenterOn(double lon, double lat, int minZoom);
  // A place the operator looked for: a ring with its label on every screen
  // that shows it, or, without a place, the label alone in the middle of the
  // current screen. Setting or clearing it rebuilds the screens.
  struct TPlaceMark {
    bool HasPlace = false;
    double Lon = 0, Lat = 0;
    std::string Text;  // Windows-1251
  };
  void SetPlaceMark(const TPlaceMark& mark);
  void ClearPlaceMark();
  const TPlaceMark* PlaceMark() const { return place_mark_ ? &*place_mark_ : nullptr; }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void MouseMove(TShiftState shift, int x, int y);
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

  // Geographic point to pixel: on the screen's own surface, and in control
  // pixels (single-precision form, for positions on the current screen).
  QPoint GeoToScreenPixel(int screen, double lon, double lat) const;
  QPoint GeoToControlPixel(int screen, double lon, double lat) const;
  // Pixel width of a text in the screen surface's current font (0 without a surface).
  int SurfaceTextWidth(int screen, const std::string& text) const;
  bool ValidScreen(int screen) const { return screen >= 1 && screen <= kScreens; }
  bool IsTileMap(int screen) const;

  // A technician's label box as drawn on one screen, in the pixels of that
  // screen's surface (which sits at Left + 1, Top + 1 on the control).
  struct TLabelBox {
    std::string Name;
    TBounds Box;
  };
  // The label boxes of the screen's last build, in drawing order.
  const std::vector<TLabelBox>& LabelBoxes(int screen) const;

  // Device pixels per drawing pixel of the surfaces: the ratio given to
  // SetPixelRatio when set (tests), else the widget's device pixel ratio
  // rounded up to a whole number.
  int PixelScale() const;
  void SetPixelRatio(int ratio) { pixel_ratio_ = ratio; }

  // Forgets the decoded tile pictures (they are decoded again when drawn).
  void ClearPictureCache();
  // The bytes of decoded tile pictures kept, and the most that may be kept:
  // twice the tiles the active screens show (at least kMinPictures), so that a
  // pan or a step of the wheel and back finds its pictures still decoded.
  size_t PictureCacheBytes() const;
  size_t PictureBudget() const;
  static constexpr size_t kMinPictures = 16;
  static constexpr size_t kTilePictureBytes = 256 * 256 * 4;

  QMenu* PopupMenu() const { return popup_; }
  QAction* OpenStreetMapItem() const { return osm_item_; }
  QAction* LabelsApartItem() const { return apart_item_; }
  QTimer* Timer() const { return timer_; }

  // Screens (1-64) as last located and drawn: bounds, scale, surface, tiles.
  const stru_ya& Screen(int screen) const { return screens_[static_cast<size_t>(screen)]; }
  // Where a screen looks, as the screen file keeps it. PlaceScreen only
  // stores it; LocateScreen shows it.
  struct TScreenPlace {
    double CenterLon = 0, CenterLat = 0;
    int Zoom = 0;
    int TileSource = 0;
    int NumberO = 0;
    int MapIndex = 0;
  };
  TScreenPlace ScreenPlace(int screen) const;
  void PlaceScreen(int screen, const TScreenPlace& place);
  // Map records: map 1 is made a tile map in use by the main window, which
  // also fills its technicians.
  const TMAPFR& MapFrame(int map) const { return map_frames_[static_cast<size_t>(map)]; }
  void UseTileMap(int map);
  std::vector<stru_tehnik>& Technicians(int map) {
    return map_frames_[static_cast<size_t>(map)].Technicians;
  }
  const std::vector<stru_tehnik>& Technicians(int map) const {
    return map_frames_[static_cast<size_t>(map)].Technicians;
  }
  // The layout grid ([column - 1][row - 1], 0 = none) and its text.
  using TLayoutGrid = std::array<std::array<uint8_t, kGrid>, kGrid>;
  const TLayoutGrid& Layout() const { return layout_; }
  const std::string& TekScreen() const { return tek_screen_; }
  // The screen keyboard, wheel and menu commands act on.
  int CurrentScreen() const { return current_screen_; }

  // A presentation at the next tick; RepaintAll makes the next presentation
  // clear the whole primary surface first.
  void Redraw() { need_redraw_ = true; }
  void RepaintAll() { full_repaint_ = true; }
  bool RedrawPending() const { return need_redraw_; }
  bool FullRepaintPending() const { return full_repaint_; }
  // The tick works only while this is on (the main window turns it on when
  // the link is connected).
  bool Working() const { return working_; }
  void SetWorking(bool on) { working_ = on; }
  const std::string& TileCacheDir() const { return tile_cache_dir_; }
  void SetTileCacheDir(const std::string& dir) { tile_cache_dir_ = dir; }
  // Base64 JPEG drawn for a technician without a photo.
  const std::string& DefaultPhoto() const { return default_photo_; }
  void SetDefaultPhoto(const std::string& base64) { default_photo_ = base64; }

  // What is drawn over the tiles.
  bool ShowFrames() const { return show_frames_; }
  void SetShowFrames(bool on) { show_frames_ = on; }
  bool ShowTechnicians() const { return show_technicians_; }
  void SetShowTechnicians(bool on) { show_technicians_ = on; }
  // Label boxes of a screen placed without overlap, each joined to its marker
  // (the popup menu's "Подписи без наложения"); off: where the marker puts them.
  bool LabelsApart() const { return labels_apart_; }
  void SetLabelsApart(bool on) { labels_apart_ = on; }
  // The screen file's switches of layers this system never fills.
  bool ShowPark() const { return show_park_; }
  bool ShowPathNapr() const { return show_path_napr_; }
  bool ShowPathTitle() const { return show_path_title_; }
  void SetPathLayers(bool park, bool pathNapr, bool pathTitle);
  // The minute of the day the labels count their times to: the technicians
  // shown as they were then; -1: the clock's.
  int ClockMinute() const { return clock_minute_; }
  void SetClockMinute(int minute) { clock_minute_ = minute; }
  // The labels' "now" in minutes of the day.
  int LabelMinute() const;
  // The technician picked by a click (his label drawn with a heavier frame),
  // and the one whose label is under the pointer (drawn on top, as the one
  // picked is).
  const std::string& SelectedTechnician() const { return selected_technician_; }
  void SelectTechnician(const std::string& name) { selected_technician_ = name; }
  const std::string& HoveredTechnician() const { return hovered_technician_; }
  // The pointer as the window saw it last (control pixels): the cursor zooms
  // keep the point under it in place.
  void SetMousePos(QPoint pos);

  // Gesture state, as the last input left it.
  bool Dragging() const { return dragging_; }
  bool Maximized() const { return maximized_; }
  // The layout before a double click maximised a screen.
  const std::string& SavedLayout() const { return saved_layout_; }
  bool LayoutEdit() const { return layout_edit_; }
  // Shift held while the layout is edited: the tick leaves the picture alone.
  bool LayoutDragging() const { return layout_dragging_; }
  bool ZoomBarVisible() const { return zoom_bar_visible_; }

  // What the paint event shows.
  const mapdraw::TSurface& Primary() const { return primary_; }

  // The events the window and the tests subscribe to.
  TDrawMapEvents& Events() { return events_; }
  const TDrawMapEvents& Events() const { return events_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  TDrawMapEvents events_;
  // Tiles.
  void BindTiles(stru_ya& ya);
  void SendRequests(int map);
  void ScheduleTick();
  void ReportError(const std::string& text);
  void ReportWriteFailures();
  // Drawing.
  void DrawTiles(mapdraw::TSurface& s, const stru_ya& ya, int map);
  void DrawTechnicians(int screen, int map);
  void PickTechnician(int x, int y);
  // The name of the label drawn on top under (x, y) on a screen, or empty.
  std::string TechnicianAt(int screen, int x, int y) const;
  void UpdateHover(int x, int y);
  void DrawZoomBar(mapdraw::TSurface& s, const stru_ya& ya);
  void DrawPlaceMark(int screen);
  void RebuildActiveScreens();
  void DrawFrames();
  void DrawScreenFrame(const stru_ya& ya, bool selected);
  void DrawLayoutGrid();
  void DrawBandPicture(int x, int y);
  QImage PhotoPicture(const std::string& base64);
  void Flip();
  // The surfaces made anew for the control's size and pixel ratio.
  void Rescale();
  // Interaction.
  void SelectScreenAt(int x, int y);
  void PanTo(int x, int y);
  void FinishPan(int x, int y);
  void ToggleMaximize();
  void ZoomAtCursor(int delta);
  void ZoomCenter(int delta);
  void ZoomBarClick(int x, int y);
  void UpdateZoomBar(int x, int y);
  void ApplyBand(int x, int y);
  void ToggleLayoutEdit();
  // LayoutDragging from the real state of Shift (mouse events, focus loss).
  void FollowShift(bool shift_held);
  // CurrentScreen on the lowest-numbered visible screen when its own is not.
  void KeepCurrentScreenVisible();
  void ShowPopup();
  void ChooseOpenStreetMap();
  int ScreenAtCell(int x, int y) const;

  // Tests set up drawing state no caller sets through this
  // (tests/map/drawmap_probe.h).
  friend struct TDrawMapProbe;

  TLayoutGrid layout_{};
  std::array<stru_ya, kScreens + 1> screens_;  // 1-64
  std::array<TMAPFR, kMaps> map_frames_;
  int current_screen_ = 1;
  std::string tek_screen_;
  TRaiseFlag need_redraw_{false, [this] { Wake(); }};
  bool full_repaint_ = false;
  bool layout_edit_ = false;
  bool layout_dragging_ = false;
  TRaiseFlag working_{true, [this] { Wake(); }};
  std::string tile_cache_dir_;
  std::string default_photo_;
  bool show_frames_ = true;
  bool show_technicians_ = false;
  bool labels_apart_ = false;
  bool show_park_ = false, show_path_napr_ = false, show_path_title_ = false;
  int clock_minute_ = -1;
  std::string selected_technician_;
  std::string hovered_technician_;
  int mouse_x_ = 0, mouse_y_ = 0;
  bool zoom_bar_visible_ = false;
  int pixel_ratio_ = 0;

  // Interaction state (control pixels).
  bool left_down_ = false, right_down_ = false;
  int down_x_ = 0, down_y_ = 0;
  int drag_x_ = 0, drag_y_ = 0;
  bool dragging_ = false;
  double last_click_time_ = 0, click_time_ = 0;  // date-times
  bool maximized_ = false;
  std::string saved_layout_;
  int band_x_ = 0, band_y_ = 0;

  mapdraw::TSurface primary_;

  QMenu* popup_ = nullptr;
  QMenu* maps_menu_ = nullptr;
  QAction* osm_item_ = nullptr;
  QAction* apart_item_ = nullptr;
  QTimer* timer_ = nullptr;
  bool surfaces_ = false;
  bool rescale_posted_ = false;
  double last_second_ = 0;
  // A picture was due while the map was covered by another page.
  bool redraw_on_show_ = false;
  // The map sits in a window but is not on screen.
  bool HiddenByPage() const;
  std::unique_ptr<mapdraw::TPictureCache> pictures_;
  std::unique_ptr<mapdraw::TTileWriter> writer_;
  // Per screen: a click is tested against the boxes of the screen it falls on.
  std::array<std::vector<TLabelBox>, kScreens + 1> label_boxes_;
  std::optional<TPlaceMark> place_mark_;
  std::string photo_text_;  // last decoded photo (Base64) and its picture
  QImage photo_picture_;
};
