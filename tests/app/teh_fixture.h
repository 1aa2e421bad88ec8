// Set-up for the technicians page tests: one QApplication, a fake clock, a
// working folder, a real map control, real link queues, a real "object" table
// loaded from a table file, a real history store and the screen-settings file.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tables/writer.h"
#include "app/teh_page.h"
#include "foundation/fifo.h"
#include "history/history.h"
#include "history/history_writer.h"
#include "link/waker.h"
#include "map/drawmap.h"
#include "platform/clock.h"
#include "platform/text1251.h"
#include "records/records.h"
#include "tables/base_client.h"
#include "tests/map/drawmap_probe.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace teh {

// Creates one QApplication for the whole test process on the offscreen platform; once one exists,
// later calls return here, and the instance is never deleted.
inline void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  // QApplication keeps references to argc and argv, so they are static and outlive it.
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  // Set before the QApplication is built, because the platform plugin is chosen when it is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

// One guarded object of the test table.
struct Obj {
  int32_t number;
  const char* name;     // UTF-8
  const char* addrnp;   // UTF-8
  const char* address;  // UTF-8
  // lon goes into the karta_x column and lat into karta_y.
  double lon, lat;
};

// Two objects with places, numbers 5 and 7.
inline const std::vector<Obj>& TwoObjects() {
  static const std::vector<Obj> objs = {
      {5, "Банк", "Центральный", "ул. Ленина, 1", 37.62, 55.75},
      {7, "Склад", "Северный", "пр. Мира, 20", 37.64, 55.80},
  };
  return objs;
}

// The "object" table with the object number in the seventh column, as the
// main window's index expects it.
inline std::string ObjectTableFile(const std::vector<Obj>& objs) {
  // Each string gathers one column's values for every object in turn; the file is built column by
  // column, not row by row.
  std::string n_abs, p_d, name, x1, x2, addrnp, address, number, kx, ky;
  // n_abs numbers the rows from 1 in the order of objs.
  int32_t i = 1;
  for (const Obj& o : objs) {
    n_abs += tw::I32(i++);
    p_d += tw::U8(0);
    name += tw::Fixed(plat::Utf8ToCp1251(o.name), 41);
    x1 += tw::U8(0);
    x2 += tw::U8(0);
    addrnp += tw::Fixed(plat::Utf8ToCp1251(o.addrnp), 41);
    address += tw::Fixed(plat::Utf8ToCp1251(o.address), 81);
    number += tw::I32(o.number);
    kx += tw::F64(o.lon);
    ky += tw::F64(o.lat);
  }
  // The third and fourth values match each column to the writer used above: 1 with 4-byte
  // integers, 2 with fixed-width strings (41 or 81), 3 with single bytes, 7 with 8-byte floats.
  std::vector<tw::Col> c;
  c.push_back({1, "n_abs", 1, 4, 0, 0, n_abs});
  c.push_back({2, "p_d", 3, 1, 0, 0, p_d});
  c.push_back({3, "name", 2, 41, 0, 0, name});
  c.push_back({4, "x1", 3, 1, 0, 0, x1});
  c.push_back({5, "x2", 3, 1, 0, 0, x2});
  c.push_back({6, "addrnp", 2, 41, 0, 0, addrnp});
  // Column 7 is the one LoadObjects reads the object number from, so it must stay seventh.
  c.push_back({7, "number", 1, 4, 0, 0, number});
  c.push_back({8, "address", 2, 81, 0, 0, address});
  c.push_back({9, "karta_x", 7, 8, 0, 0, kx});
  c.push_back({10, "karta_y", 7, 8, 0, 0, ky});
  return tw::TableFile("object", static_cast<int32_t>(objs.size()), c);
}

// A technician event for the history.
struct Ev {
  uint16_t type;
  int h, m;
  int32_t object;
  // For a null name, PutHistory writes -1 instead of a string index.
  const char* object_name;  // UTF-8; nullptr: negative reference
  const char* teh;          // UTF-8
  const char* kind;         // UTF-8; nullptr: none
};

class TehTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    tw::FixedRegional();
    // The clock must outlive SetClock's use of it; TearDown sets the clock back to nullptr before
    // clock_ goes away. The 0.5 puts it at midday of the encoded day, which is the 12:00 (720
    // minutes) the list test compares times against.
    clock_ = std::make_unique<plat::FakeClock>(100000, plat::EncodeDate(2026, 12, 11) + 0.5);
    plat::SetClock(clock_.get());
    dir_ = testsupport::FreshDir("teh");
    // wd_ ends in a slash because file names such as "cache" are appended to it directly.
    wd_ = dir_.string() + "/";
  }
  // The page goes first because it holds pointers to the map, history, object table and index; the
  // clock is unset only after everything that might read it is gone.
  void TearDown() override {
    page_.reset();
    map_.reset();
    history_.reset();
    tables_.clear();
    plat::SetClock(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // The map control w x h with the default layout, every screen at the centre
  // and zoom given, and the page wired to it.
  void Make(int w = 800, int h = 600, double lon = 37.6173, double lat = 55.7558, int zoom = 15) {
    map_ = std::make_unique<TDrawMap>();
    // The map's own timer is stopped so it does not redraw on its own; tests drive it.
    map_->Timer()->stop();
    map_->resize(w, h);
    // The history name carries the same day as the fake clock and as the writer in PutHistory.
    history_ = std::make_unique<THistory>("hx8_20261211", wd_);
    const int i = CreateBaseMain(tables_, "object", "", false, wd_);
    // The pointer stays valid only while tables_ holds the entry; TearDown clears tables_ after
    // the page is gone.
    objects_ = tables_[static_cast<size_t>(i)].get();
    screen_ = TGFDataS(wd_, "default.scr");
    WriteDefaultScreens(lon, lat, zoom);

    TTehPage::Links l;
    l.Map = map_.get();
    l.TakeNotice = [this](std::string& notice) { return read_json_.GetSoobD(notice); };
    l.PutSoob = [this](const std::string& text) { return soob_.PutSoob(text); };
    l.History = history_.get();
    l.Objects = objects_;
    l.ObjectIndex = &index_;
    l.ObjectIndexReady = &index_ready_;
    l.ScreenData = &screen_;
    l.OnGetFileOk = [this](const std::string& name) { got_files_.push_back(name); };
    l.Log = [this](const std::string& line) { log_.push_back(line); };
    l.WriteScreenFile = [this](TGFDataS& d) {
      ++screen_writes_;
      return d.Save();
    };
    // The extra step lets a test set on_technicians_ after Make, as the list tests do once their
    // list exists.
    l.OnTechnicians = [this] {
      if (on_technicians_) on_technicians_();
    };
    page_ = std::make_unique<TTehPage>(l);
    page_->PrepareMap(wd_ + "cache", wd_);
    page_->StartMap();
    page_->ApplyMainSettings();
    // Reads the screen file that WriteDefaultScreens saved above, so it must come after it.
    page_->ApplyScreenSettings();
  }

  void WriteDefaultScreens(double lon, double lat, int zoom) {
    int main = screen_.AddGroup("Main");
    int tek = screen_.AddPar(main, "TekScreen", kGFString, 255);
    std::string layout;
    // 64 copies of "01" make 128 characters, within the 255 declared for TekScreen.
    for (int i = 0; i < 64; ++i) layout += "01";
    screen_.SetString(main, tek, TGFDataS::kAppend, layout);
    screen_.AddPar(main, "ShowPark", kGFBool, 1);
    int ya = screen_.AddGroup("ya");
    int clon = screen_.AddPar(ya, "CLon", kGFSingle, 4);
    int clat = screen_.AddPar(ya, "CLat", kGFSingle, 4);
    int cz = screen_.AddPar(ya, "CZ", kGFInteger, 4);
    int maps = screen_.AddPar(ya, "Maps", kGFInteger, 4);
    int no = screen_.AddPar(ya, "NumberO", kGFInteger, 4);
    for (int i = 0; i < 64; ++i) {
      // kAppend adds a new record for each screen; the kCurrent calls that follow fill that same
      // record, giving 64 records with equal values.
      screen_.SetSingle(ya, clon, TGFDataS::kAppend, static_cast<float>(lon));
      screen_.SetSingle(ya, clat, TGFDataS::kCurrent, static_cast<float>(lat));
      screen_.SetInteger(ya, cz, TGFDataS::kCurrent, zoom);
      screen_.SetInteger(ya, maps, TGFDataS::kCurrent, 0);
      screen_.SetInteger(ya, no, TGFDataS::kCurrent, 0);
    }
    // A failed save ends only this helper; Make still goes on to build the page.
    ASSERT_TRUE(screen_.Save());
  }

  // Loads the table and builds the object index the way the main window does.
  void LoadObjects(const std::vector<Obj>& objs) {
    const auto p = dir_ / "temp" / "object.dat";
    testsupport::WriteFile(p, ObjectTableFile(objs));
    objects_->LoadFromFile(p.string());
    // Every load rebuilds the whole index: entry n holds the 1-based row of object number n, 0
    // means no row, and numbers outside 0..999999 are left out.
    index_.assign(1000000, 0);
    TBaseClient::TableLock lock(*objects_);
    for (int32_t i = 1; i <= objects_->Count(); ++i) {
      const int32_t n = objects_->GetFieldNumber(7, i)->GetAsInteger();
      if (n >= 0 && n < 1000000) index_[static_cast<size_t>(n)] = i;
    }
    // Set only after the index is complete, since the page holds a pointer to this flag.
    index_ready_ = true;
  }

  // Replaces the day's history as the link does when it delivers it.
  void PutHistory(const std::vector<Ev>& events) {
    THistoryWriter w(3, 2026, 12, 11);
    for (const Ev& e : events) {
      // Names are added to the writer before their event; a missing object name or kind becomes
      // -1.
      const int32_t obj = e.object_name ? w.AddString(plat::Utf8ToCp1251(e.object_name)) : -1;
      const int32_t teh = w.AddString(plat::Utf8ToCp1251(e.teh));
      const int32_t kind = e.kind ? w.AddString(plat::Utf8ToCp1251(e.kind)) : -1;
      w.AddEvent(e.type, static_cast<uint8_t>(e.h), static_cast<uint8_t>(e.m), 0, e.object, obj,
                 teh, kind);
    }
    // All three segments are cleared and written from offset 0, so a second call replaces the
    // first day wholly rather than adding to it.
    history_->ClearSegment(THistorySegment::Memo);
    history_->ClearSegment(THistorySegment::Zap);
    history_->ClearSegment(THistorySegment::Zag);
    history_->PutSegment(THistorySegment::Memo, 0, w.Memo().data(), w.Memo().size());
    history_->PutSegment(THistorySegment::Zap, 0, w.Zap().data(), w.Zap().size());
    history_->PutSegment(THistorySegment::Zag, 0, w.Zag().data(), w.Zag().size());
    history_->ParseHeaderLocked();
    history_->REfresh = true;
  }

  const std::vector<stru_tehnik>& Technicians() const { return map_->Technicians(1); }
  const stru_ya& Screen(int s) const { return map_->Screen(s); }

  std::unique_ptr<plat::FakeClock> clock_;
  std::filesystem::path dir_;
  std::string wd_;
  std::unique_ptr<TDrawMap> map_;
  std::vector<std::string> log_;  // lines the page gave the workstation's log
  std::unique_ptr<THistory> history_;
  TBaseList tables_;
  TBaseClient* objects_ = nullptr;
  std::vector<int32_t> index_;
  std::atomic<bool> index_ready_{false};
  TGFDataS screen_;
  OchFIFOJSON read_json_{100};
  TWaker waker_;
  // soob_ is built from waker_, so waker_ must stay declared before it.
  TSoobQueue soob_{100, waker_};
  std::vector<std::string> got_files_;
  int screen_writes_ = 0;  // writes of the screen-settings file
  std::function<void()> on_technicians_;
  // Declared last so it is destroyed before the members its callbacks capture.
  std::unique_ptr<TTehPage> page_;
};

}  // namespace teh
