// One offscreen map control shared by every input of a fuzz run.
#pragma once
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "map/drawmap.h"

// Both statics are built on the first call only, so later calls ignore w and h and get the same
// control; each fuzzer passes one fixed size.
inline TDrawMap& FuzzMap(int w, int h) {
  static int argc = 1;
  static char name[] = "fuzz_map";
  static char* argv[] = {name, nullptr};
  // The environment is set before the application is made, so Qt draws offscreen without a display
  // and stays quiet.
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;qt.gui.imageio*=false");
    return new QApplication(argc, argv);
  }();
  (void)app;
  static TDrawMap* map = [w, h] {
    auto* m = new TDrawMap();
    m->Timer()->stop();
    m->resize(w, h);
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("svcdesk_fuzz_map_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A static, because the exit handler's lambda cannot capture dir and must still find the
    // folder at exit.
    static std::filesystem::path s_dir = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(s_dir, ec);
    });
    m->SetTileCacheDir((dir / "cache").string());
    m->UseTileMap(1);
    for (int s = 1; s <= TDrawMap::kScreens; ++s) {
      TDrawMap::TScreenPlace place = m->ScreenPlace(s);
      place.CenterLon = 37.6;
      place.CenterLat = 55.7;
      place.Zoom = 12;
      place.MapIndex = 1;
      m->PlaceScreen(s, place);
    }
    m->Initialize();
    std::string layout;
    // 128 characters: "01" repeated 64 times.
    for (int i = 0; i < 64; ++i) layout += "01";
    m->SetLayout(layout);
    return m;
  }();
  return *map;
}
