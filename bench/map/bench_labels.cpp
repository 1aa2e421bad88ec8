// How much the technicians' labels cover one another over the demo day, with
// "Подписи без наложения" off (the baseline) and on: the demo server's day is
// replayed at every full hour from 9:00 to 18:00, its technicians put on a map
// screen over the demo city the size of the map at 1366 x 768 and at
// 1920 x 1080, at zooms 12 to 16, and the pairs of overlapping label boxes on
// the screen are counted. With the option on it also counts what must never
// happen: a marker's dot or a line on another label's text, a box off its
// screen. Prints the figures per zoom and RESULT lines.
#include <unistd.h>

#include <QApplication>
#include <QPoint>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/teh_marker.h"
#include "history/history.h"
#include "map/drawmap.h"
#include "map/label_placement.h"
#include "map/projection.h"
#include "server/core.h"
#include "server/demo.h"
#include "tehwork/tehwork.h"

namespace {

constexpr double kLon = 49.1088, kLat = 55.7963;  // the demo city, as scripts/demo.scr

struct Scene {
  std::vector<stru_tehnik> technicians;
};

// The day's technicians at a time of day, as the workstation hands them to the map.
Scene DayAt(const std::string& data, int seconds) {
  srv::CoreOptions o;
  o.data_dir = data;
  o.history_name = "hx8_at" + std::to_string(seconds);
  srv::ServerCore core(o);
  Scene scene;
  if (!core.Open()) return scene;
  srv::CreateDemoData(core, 1);  // once: later calls find it made
  srv::DemoDay(core, 1).FillDay(seconds);
  THistoryData h;
  const auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  h.Memo = str(core.history().Memo());
  h.Zap = str(core.history().Zap());
  h.Zag = str(core.history().Zag());
  h.ParseHeader();
  srv::ServerTable* objects = core.store().Table("object");
  auto row = [&](int32_t n) -> const srv::Row* {
    if (objects == nullptr || n < 1000 || n - 1000 >= objects->Count()) return nullptr;
    return &objects->row(n - 1000);
  };
  TTehWorkReplay replay;
  replay.Rebuild(h, [&](int32_t n, std::string& address) {
    const srv::Row* r = row(n);
    if (r == nullptr) return false;
    address = (*r)[4].s + " - " + (*r)[5].s;
    return true;
  });
  for (const stru_tehwork& e : replay.TehWork()) {
    stru_tehnik t = TehnikOfWork(e);
    if (const srv::Row* r = row(e.ObjectNumber)) {
      t.Lon = (*r)[7].d;
      t.Lat = (*r)[8].d;
    }
    scene.technicians.push_back(t);
  }
  return scene;
}

struct Count {
  int pairs = 0, labels = 0, dots_on_text = 0, lines_on_text = 0, off_screen = 0;
};

Count Measure(TDrawMap& m, const Scene& scene, int zoom, bool apart) {
  const stru_ya& ya = m.Screen(1);
  TDrawMap::TScreenPlace place = m.ScreenPlace(1);
  place.Zoom = zoom;
  m.PlaceScreen(1, place);
  m.LocateScreen(1);
  m.SetLabelsApart(apart);
  m.Technicians(1) = scene.technicians;
  m.BuildScreen(1, 1);
  // What shows inside the screen's frame.
  const TBounds screen{2, 2, ya.Surface.Width() - 4, ya.Surface.Height() - 4};
  // Each drawn box with its marker (boxes are drawn once per technician).
  struct Drawn {
    TBounds box;
    mapdraw::TMarker marker;
    bool moved;
  };
  std::vector<Drawn> drawn;
  for (const TDrawMap::TLabelBox& b : m.LabelBoxes(1)) {
    if (!mapdraw::Overlap(b.Box, screen)) continue;  // nothing of it shows
    for (const stru_tehnik& t : scene.technicians) {
      if (t.Name != b.Name) continue;
      const QPoint p = mapdraw::GeoToScreen(ya, t.Lon, t.Lat);
      const bool moved = b.Box.Left != p.x() - 24 || b.Box.Top != p.y() - 24;
      drawn.push_back({b.Box, {p.x(), p.y()}, moved});
      break;
    }
  }
  Count c;
  c.labels = static_cast<int>(drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Drawn& a = drawn[i];
    if (a.box.Left < screen.Left || a.box.Top < screen.Top || a.box.Right > screen.Right ||
        a.box.Bottom > screen.Bottom)
      ++c.off_screen;
    for (size_t j = 0; j < drawn.size(); ++j) {
      if (j == i) continue;
      const Drawn& b = drawn[j];
      if (j > i && mapdraw::Overlap(a.box, b.box)) ++c.pairs;
      if (!a.moved) continue;
      const TBounds text = mapdraw::TextPart(b.box);
      if (mapdraw::Overlap(mapdraw::MarkerDot(a.marker), text)) ++c.dots_on_text;
      if (mapdraw::SegmentCrosses(a.marker, mapdraw::LineEnd(a.box, a.marker), text))
        ++c.lines_on_text;
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("bench_labels_" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  std::vector<Scene> day;
  for (int hour = 9; hour <= 18; ++hour) day.push_back(DayAt(data.string(), hour * 3600));
  std::filesystem::remove_all(data);

  // The map beside the list and under the status line at the two window sizes.
  const struct {
    const char* name;
    int w, h;
  } sizes[] = {{"1366x768", 1030, 700}, {"1920x1080", 1585, 1010}};
  std::map<int, Count> off, on;
  Count off_all, on_all;
  for (const auto& size : sizes) {
    TDrawMap m;
    m.Timer()->stop();
    m.resize(size.w, size.h);
    m.SetShowTechnicians(true);
    m.UseTileMap(1);
    for (int s = 1; s <= TDrawMap::kScreens; ++s) {
      TDrawMap::TScreenPlace place;
      place.CenterLon = kLon;
      place.CenterLat = kLat;
      place.Zoom = 12;
      place.MapIndex = 1;
      m.PlaceScreen(s, place);
    }
    m.Initialize();
    std::string layout;
    for (int i = 0; i < TDrawMap::kScreens; ++i) layout += "01";
    m.SetLayout(layout);
    for (const Scene& scene : day) {
      for (int zoom = 12; zoom <= 16; ++zoom) {
        for (bool apart : {false, true}) {
          const Count c = Measure(m, scene, zoom, apart);
          Count& z = (apart ? on : off)[zoom];
          Count& all = apart ? on_all : off_all;
          for (Count* t : {&z, &all}) {
            t->pairs += c.pairs;
            t->labels += c.labels;
            t->dots_on_text += c.dots_on_text;
            t->lines_on_text += c.lines_on_text;
            t->off_screen += c.off_screen;
          }
        }
      }
    }
  }
  std::printf("%zu technicians; 10 moments (9:00-18:00) x 2 map sizes per zoom\n",
              day.empty() ? size_t{0} : day.back().technicians.size());
  std::printf(
      "zoom  labels shown  pairs overlapping: off   on   dots/lines on text (on)  boxes off screen "
      "(on)\n");
  for (int zoom = 12; zoom <= 16; ++zoom) {
    std::printf("%4d  %5d / %5d  %26d %4d  %10d / %d %22d\n", zoom, off[zoom].labels,
                on[zoom].labels, off[zoom].pairs, on[zoom].pairs, on[zoom].dots_on_text,
                on[zoom].lines_on_text, on[zoom].off_screen);
  }
  const double ratio = off_all.pairs > 0 ? static_cast<double>(on_all.pairs) / off_all.pairs : 0;
  std::printf(
      "RESULT|overlapping label pairs, demo day, zoom 12-16, labels apart|%d|%d (off)|%.2f|0\n",
      on_all.pairs, off_all.pairs, ratio);
  std::printf("RESULT|dots or lines on another label's text, labels apart|%d|-|-|0\n",
              on_all.dots_on_text + on_all.lines_on_text);
  std::printf("RESULT|label boxes past the screen's edge, labels apart|%d|%d (off)|-|0\n",
              on_all.off_screen, off_all.off_screen);
  return on_all.pairs == 0 && on_all.dots_on_text == 0 && on_all.lines_on_text == 0 &&
                 on_all.off_screen == 0
             ? 0
             : 1;
}
