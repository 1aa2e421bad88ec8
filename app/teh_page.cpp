#include "app/teh_page.h"

#include <QKeySequence>
#include <QPoint>
#include <QShortcut>
#include <QTimer>
#include <cmath>
#include <utility>

#include "app/object_search_bar.h"
#include "app/object_table.h"
#include "app/teh_marker.h"
#include "foundation/coding.h"
#include "foundation/json.h"
#include "history/history.h"
#include "map/drawmap.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"
#include "records/records.h"
#include "tables/base_client.h"

namespace {

constexpr int kMapNumber = 1;
constexpr int kScreenCount = TDrawMap::kScreens;

std::string DefaultLayout() {
  std::string s;
  for (int i = 0; i < kScreenCount; ++i) s += "01";
  return s;
}

// The longest of the label's texts by character count; the earlier wins a tie.
const std::string& Longest(const std::string& a, const std::string& b, const std::string& c) {
  const std::string* best = &a;
  if (b.size() > best->size()) best = &b;
  if (c.size() > best->size()) best = &c;
  return *best;
}

}  // namespace

TTehPage::TTehPage(Links links) : l_(std::move(links)), save_timer_(std::make_unique<QTimer>()) {
  save_timer_->setSingleShot(true);
  QObject::connect(save_timer_.get(), &QTimer::timeout, [this] { FlushScreenData(); });
  TDrawMap* m = l_.Map;
  if (m == nullptr) return;
  // The window's own handlers of the map's window events: the surface events
  // and keys go back to the control, a press gives it the keyboard.
  m->Events().OnInitializeSurface = [](TDrawMap* s) { s->InitializeSurface(s); };
  m->Events().OnFinalizeSurface = [](TDrawMap* s) { s->FinalizeSurface(s); };
  m->Events().OnRestoreSurface = [](TDrawMap* s) { s->RestoreSurface(s); };
  m->Events().OnKeyDown = [](TDrawMap* s, int& key, TShiftState shift) { s->KeyDown(key, shift); };
  m->Events().OnKeyUp = [](TDrawMap* s, int& key, TShiftState shift) { s->KeyUp(key, shift); };
  m->Events().OnMouseDown = [](TDrawMap* s, TMouseButton, TShiftState, int, int) { s->setFocus(); };
  auto wheel = [this](bool down) {
    return [this, down](TDrawMap* s, TShiftState, QPoint pos, bool& handled) {
      // The cursor zooms keep the point under the wheel in place.
      s->SetMousePos(pos);
      MouseWheel(down);
      handled = true;
    };
  };
  m->Events().OnMouseWheelDown = wheel(true);
  m->Events().OnMouseWheelUp = wheel(false);
  if (l_.Objects != nullptr) {
    search_ = new TObjectSearchBar(m, l_.Objects, kObjectNumberColumn);
    // Wherever the focus is on the page that holds the map (the list beside
    // it included), as long as that page is shown.
    QWidget* page = m->parentWidget() != nullptr ? m->parentWidget() : m;
    find_key_ = new QShortcut(QKeySequence::Find, page);
    find_key_->setContext(Qt::WindowShortcut);
    QObject::connect(find_key_.data(), &QShortcut::activated, search_.data(),
                     &TObjectSearchBar::Open);
  }
}

TTehPage::~TTehPage() {
  FlushScreenData();
  // The search reads the object table, which may go before the map does.
  delete find_key_.data();
  delete search_.data();
  TDrawMap* m = l_.Map;
  if (m == nullptr) return;
  m->Events().OnSendDataU = nullptr;
  m->Events().OnError = nullptr;
  m->Events().OnSavePoint = nullptr;
  m->Events().OnSaveScreen = nullptr;
  m->Events().OnGestureEnd = nullptr;
  m->Events().OnMouseWheelDown = nullptr;
  m->Events().OnMouseWheelUp = nullptr;
}

void TTehPage::PrepareMap(const std::string& cache, const std::string& dir) {
  TDrawMap* m = l_.Map;
  m->SetWorking(false);  // until the link reports "connected"
  m->Events().OnSendDataU = [this](TDrawMap*, const std::string& data) { OnSendDataU(data); };
  m->Events().OnError = [this](TDrawMap*, const std::string& text) {
    if (l_.Log) l_.Log("map: " + text);
  };
  m->Events().OnSavePoint = [this](TDrawMap*, int screen, float lon, float lat, int zoom) {
    OnSavePoint(screen, lon, lat, zoom);
  };
  m->Events().OnSaveScreen = [this](TDrawMap*, const std::string& layout) { OnSaveScreen(layout); };
  m->Events().OnGestureEnd = [this](TDrawMap*) { FlushScreenData(); };
  m->Events().OnSendData = nullptr;
  m->SetShowFrames(true);
  m->SetShowTechnicians(true);
  m->SetDefaultPhoto(FileToBase64(plat::JoinPath(plat::CurrentDir(), "men.jpg")));
  m->SetTileCacheDir(cache.empty() ? dir + "cache" : cache);
  // Without the folder the map still works, from memory only.
  plat::ForceDirectories(m->TileCacheDir());
}

void TTehPage::StartMap() {
  TDrawMap* m = l_.Map;
  m->UseTileMap(kMapNumber);
  m->Initialize();
  m->ApplyLayout();
  m->BuildScreen(kMapNumber, 1);
}

void TTehPage::ApplyMainSettings() {
  TDrawMap* m = l_.Map;
  TGFDataS& d = *l_.ScreenData;
  const int g = d.FindGroup("Main");
  m->SetPathLayers(d.GetByte(g, d.FindPar(g, "ShowPark"), 0) != 0,
                   d.GetByte(g, d.FindPar(g, "ShowPathNapr"), 0) != 0,
                   d.GetByte(g, d.FindPar(g, "ShowPathTitle"), 0) != 0);
  std::string layout = d.GetString(g, d.FindPar(g, "TekScreen"), 0);
  // A file without a layout would leave the control without a single screen.
  if (layout.empty()) layout = DefaultLayout();
  m->SetLayout(layout);
}

void TTehPage::ApplyScreenSettings() {
  TDrawMap* m = l_.Map;
  TGFDataS& d = *l_.ScreenData;
  const int g = d.FindGroup("ya");
  const int clon = d.FindPar(g, "CLon"), clat = d.FindPar(g, "CLat");
  const int cz = d.FindPar(g, "CZ"), no = d.FindPar(g, "NumberO"), maps = d.FindPar(g, "Maps");
  // Records the file lacks read as zeros.
  for (int i = 1; i <= kScreenCount; ++i) {
    TDrawMap::TScreenPlace place;
    place.CenterLon = d.GetSingle(g, clon, i - 1);
    place.CenterLat = d.GetSingle(g, clat, i - 1);
    place.Zoom = d.GetInteger(g, cz, i - 1);
    place.NumberO = d.GetInteger(g, no, i - 1);
    place.TileSource = d.GetInteger(g, maps, i - 1);
    place.MapIndex = kMapNumber;
    m->PlaceScreen(i, place);
  }
  for (int i = 1; i <= kScreenCount; ++i) m->LocateScreen(i);
}

TObjectSearchBar* TTehPage::ObjectSearch() const {
  return search_.data();
}

void TTehPage::ObjectsChanged() {
  if (search_) search_->ObjectsChanged();
}

void TTehPage::SetHistory(THistory* history) {
  l_.History = history;
  minute_ = kLive;
  if (l_.Map != nullptr) l_.Map->SetClockMinute(-1);
  RebuildTehWork();
  RebuildTechnicians();
  if (l_.Map != nullptr) {
    l_.Map->RepaintAll();
    l_.Map->Redraw();
  }
}

void TTehPage::ShowMinute(int32_t minute) {
  if (minute < 0) minute = kLive;
  if (minute == minute_) return;
  minute_ = minute;
  // Set first: the list beside the map counts its times to it as it follows.
  if (l_.Map != nullptr) l_.Map->SetClockMinute(minute);
  // Objects being indexed: the timer replays at this minute once they are.
  if (l_.ObjectIndexReady == nullptr || !l_.ObjectIndexReady->load()) {
    if (l_.History != nullptr) l_.History->REfresh = true;
    return;
  }
  RebuildTehWork();
  RebuildTechnicians();
  if (l_.Map != nullptr) {
    // Drawn on the map's next tick: a drag through many minutes draws once per tick.
    l_.Map->RepaintAll();
    l_.Map->Redraw();
  }
}

void TTehPage::Timer1Timer() {
  std::string message;
  if (l_.TakeNotice && l_.TakeNotice(message)) Dispatch(message);

  // History that arrives before the objects are indexed waits (the flag stays set).
  if (l_.History == nullptr || !l_.History->REfresh.load()) return;
  if (l_.ObjectIndexReady == nullptr || !l_.ObjectIndexReady->load()) return;
  l_.History->REfresh = false;
  RebuildTehWork();
  RebuildTechnicians();
}

void TTehPage::Dispatch(const std::string& message) {
  const std::string c = GetValueFromJSON(message, "$c$");
  if (c == "connected") {
    if (l_.Map != nullptr) {
      l_.Map->SetWorking(true);
      // Requests in flight when the link went down are lost with it.
      l_.Map->RequestAllTilesAgain();
    }
  } else if (c == "getfileok") {
    if (l_.OnGetFileOk) l_.OnGetFileOk(GetValueFromJSON(message, "name"));
  } else if (c == "oldup") {
    OldUp(message);
  }
}

void TTehPage::OldUp(const std::string& message) {
  if (l_.Map == nullptr) return;
  Bytes bytes;
  HexToBytes(GetValueFromJSON(message, "data"), bytes);
  TGFDataS set;
  if (!set.FromBytes(bytes) || set.Groups() < 1) return;
  if (set.GetString(0, 1, 0) != "Put_OSM") return;
  Bytes tile;
  if (!set.GetBytes(0, set.FindPar(0, "data"), 0, tile)) return;
  // -1 in front: the server has no such tile now. The reply cannot say which
  // tile it was; the tile stays requested and is asked for again when its
  // wait runs out, the wait growing with each unanswered request.
  if (tile.size() < 4 || DecodeFixed<int32_t>(tile.data()) == -1) return;
  l_.Map->PutTile(tile);
}

void TTehPage::Timer2Timer() {
  TDrawMap* m = l_.Map;
  if (m == nullptr || m->LayoutDragging()) return;
  m->RepaintAll();
  m->Present();
}

void TTehPage::OnSendDataU(const std::string& data) {
  // A full queue drops the request; the map asks again for what is still awaited.
  if (l_.PutSoob) l_.PutSoob(data);
}

void TTehPage::OnSavePoint(int screen, float lon, float lat, int zoom) {
  if (l_.ScreenData == nullptr) return;
  TGFDataS& d = *l_.ScreenData;
  const int g = d.FindGroup("ya");
  const int r = screen - 1;
  if (g < 0 || r < 0 || r >= d.RecordCount(g)) return;
  // A zero leaves the stored value as it is.
  if (lon != 0) d.SetSingle(g, d.FindPar(g, "CLon"), r, lon);
  if (lat != 0) d.SetSingle(g, d.FindPar(g, "CLat"), r, lat);
  if (zoom != 0) d.SetInteger(g, d.FindPar(g, "CZ"), r, zoom);
  RequestScreenSave();
}

void TTehPage::RequestScreenSave() {
  save_pending_ = true;
  const int64_t since = plat::TickMs() - last_save_ms_;
  if (!saved_once_ || since >= kScreenSaveGapMs) {
    FlushScreenData();
    return;
  }
  if (!save_timer_->isActive()) save_timer_->start(static_cast<int>(kScreenSaveGapMs - since));
}

void TTehPage::FlushScreenData() {
  if (!save_pending_ || l_.ScreenData == nullptr) return;
  SaveScreenData();
}

void TTehPage::SaveScreenData() {
  save_pending_ = false;
  save_timer_->stop();
  saved_once_ = true;
  last_save_ms_ = plat::TickMs();
  // The file on disk keeps its previous content when this fails; the next
  // save writes the whole set again.
  const bool ok = l_.WriteScreenFile ? l_.WriteScreenFile(*l_.ScreenData) : l_.ScreenData->Save();
  if (!ok && l_.Log) l_.Log("screen file write failed " + l_.ScreenData->Path());
}

void TTehPage::OnSaveScreen(const std::string& layout) {
  if (l_.ScreenData == nullptr) return;
  TGFDataS& d = *l_.ScreenData;
  const int g = d.FindGroup("Main");
  d.SetString(g, d.FindPar(g, "TekScreen"), 0, layout);
  SaveScreenData();
}

void TTehPage::MouseWheel(bool down) {
  TDrawMap* m = l_.Map;
  const double now = plat::Now();
  const bool act = now - LastWheelTime > plat::EncodeTime(0, 0, 1) / 20;
  LastWheelTime = now;
  if (!act || m == nullptr || !m->ValidScreen(m->CurrentScreen())) return;
  if (m->Screen(m->CurrentScreen()).NumberO != 0) {
    if (down)
      m->ZoomInCenter();
    else
      m->ZoomOutCenter();
  } else {
    if (down)
      m->ZoomOutAtCursor();
    else
      m->ZoomInAtCursor();
  }
}

int32_t TTehPage::ObjectPosition(int32_t n) const {
  if (l_.Objects == nullptr || l_.ObjectIndex == nullptr) return 0;
  if (n < 0 || static_cast<size_t>(n) >= l_.ObjectIndex->size()) return 0;
  const int32_t p = (*l_.ObjectIndex)[static_cast<size_t>(n)];
  // The table may have shrunk since the index was built.
  if (p < 1 || p > l_.Objects->Count()) return 0;
  return p;
}

void TTehPage::RebuildTehWork() {
  if (l_.History == nullptr) return;
  const THistoryData history = l_.History->Snapshot();
  const int32_t last = minute_ == kLive ? TTehWorkReplay::kWholeDay : minute_;
  replay_.Rebuild(history, last, [this](int32_t n, std::string& address) {
    if (l_.Objects == nullptr) return false;
    TBaseClient::TableLock lock(*l_.Objects);
    const int32_t p = ObjectPosition(n);
    if (p == 0) return false;
    address =
        l_.Objects->FieldAsString("addrnp", p) + " - " + l_.Objects->FieldAsString("address", p);
    return true;
  });
}

int32_t TTehPage::RoundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  // The default floating-point rounding is to nearest, ties to even.
  return static_cast<int32_t>(std::nearbyint(v));
}

void TTehPage::RebuildTechnicians() {
  TDrawMap* m = l_.Map;
  if (m == nullptr) return;
  std::vector<stru_tehnik>& list = m->Technicians(kMapNumber);
  list.clear();
  const stru_ya* ya = m->ValidScreen(m->CurrentScreen()) ? &m->Screen(m->CurrentScreen()) : nullptr;
  for (const stru_tehwork& e : replay_.TehWork()) {
    stru_tehnik t = TehnikOfWork(e);
    // An object the table does not hold gives no position: the marker stays at 0, 0.
    if (l_.Objects != nullptr) {
      TBaseClient::TableLock lock(*l_.Objects);
      if (const int32_t p = ObjectPosition(e.ObjectNumber); p != 0) {
        t.Lon = l_.Objects->FieldAsFloat("karta_x", p);
        t.Lat = l_.Objects->FieldAsFloat("karta_y", p);
      }
    }
    if (ya != nullptr) {
      const double w = ya->Bounds.Right - ya->Bounds.Left;
      const double h = ya->Bounds.Bottom - ya->Bounds.Top;
      const int32_t x = RoundHalfEven(w / 2) - ya->CenterOffsetX -
                        RoundHalfEven((ya->TileWestLon - t.Lon) / ya->LonPerPixel);
      const int32_t y = RoundHalfEven(h / 2) - ya->CenterOffsetY -
                        RoundHalfEven((ya->TileNorthLat - t.Lat) / ya->LatPerPixel);
      t.BoxLeft = x - 24;
      t.BoxTop = y - 24;
      t.BoxBottom = y + 24;
      if (ya->Surface.Exists()) {
        t.BoxRight =
            x + 29 +
            m->SurfaceTextWidth(m->CurrentScreen(), Longest(e.Name, e.ObjectName, e.Address));
      }
    }
    list.push_back(std::move(t));
  }
  if (l_.OnTechnicians) l_.OnTechnicians();
}
