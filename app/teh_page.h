// The technicians page: what the main window does with the map control. It
// prepares the map at creation, works off the link's messages for the window
// one per tick, replays the day's history into the technicians of the day when
// it grows, hands them to the map with their label boxes, and answers the
// map's events (tile requests, saved views and layouts, wheel and keys).
//
// Everything here runs on the main thread. The link's threads fill ReadJSON
// and the history store; this page reads them only from Timer1Timer.
#pragma once
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tehwork/tehwork.h"

class QShortcut;
class TObjectSearchBar;
class QTimer;
class TBaseClient;
class TDrawMap;
class TGFDataS;
class THistory;

class TTehPage {
 public:
  // What the page works with; all owned by the main window and alive as long
  // as the page. History, Objects, ObjectIndex and OnGetFileOk may be null.
  struct Links {
    TDrawMap* Map = nullptr;
    // link -> window: takes the next notice (ReadJSON); false when none.
    std::function<bool(std::string&)> TakeNotice;
    // window -> link: a text for the server (Soob); false when the queue is full.
    std::function<bool(const std::string&)> PutSoob;
    THistory* History = nullptr;     // the day's history store
    TBaseClient* Objects = nullptr;  // the "object" table
    // Object number -> 1-based position in Objects (0: none), and whether it
    // has been built once.
    const std::vector<int32_t>* ObjectIndex = nullptr;
    const std::atomic<bool>* ObjectIndexReady = nullptr;
    TGFDataS* ScreenData = nullptr;  // the screen-settings file
    // "getfileok": the photo page shows temp/<name> and deletes it.
    std::function<void(const std::string& name)> OnGetFileOk;
    // A line for the workstation's log (what failed: the screen file or the
    // tile cache on a full or read-only disk). May be empty.
    std::function<void(const std::string& line)> Log;
    // Writes the screen-settings file; empty: ScreenData->Save(). (Tests count
    // the writes with it.)
    std::function<bool(TGFDataS& data)> WriteScreenFile;
    // The map's technicians were rebuilt (the list beside the map follows).
    std::function<void()> OnTechnicians;
  };

  explicit TTehPage(Links links);
  // Takes the page's handlers off the map, which may outlive it.
  ~TTehPage();
  TTehPage(const TTehPage&) = delete;
  TTehPage& operator=(const TTehPage&) = delete;

  // Creation of the main window, in its order:
  // the map's switches, handlers, default photo and tile cache folder.
  // cache: the Main/Cache setting (empty: dir + "cache"); dir ends in '/'.
  void PrepareMap(const std::string& cache, const std::string& dir);
  // Map 1 as a tile map, the drawing surfaces, the layout and screen 1.
  void StartMap();
  // The display switches and the layout of the first "Main" record.
  void ApplyMainSettings();
  // Each screen's centre, zoom, badge and tile source from "ya", then every
  // screen located.
  void ApplyScreenSettings();

  // Another day's history (at midnight): the technicians start empty and
  // follow it from now on.
  void SetHistory(THistory* history);

  // The 20 ms dispatcher: one link message, then the history when it changed.
  void Timer1Timer();
  // The one-second full recomposition of the map picture.
  void Timer2Timer();

  // Map events.
  void OnSendDataU(const std::string& data);
  void OnSavePoint(int screen, float lon, float lat, int zoom);
  void OnSaveScreen(const std::string& layout);
  // A wheel step over the map (down: towards the user).
  void MouseWheel(bool down);

  // The screen file is written at most once every kScreenSaveGapMs while the
  // view moves (each write replaces the whole file and syncs it), and once
  // more when a drag ends; this writes a change still waiting at once.
  static constexpr int64_t kScreenSaveGapMs = 500;
  void FlushScreenData();

  // The technicians as they were at a minute of the day (hour * 60 +
  // minute): the replay limited to the events up to and including that
  // minute, the labels counting their times to it. kLive: the whole history,
  // followed as it grows. A new day's history starts live.
  static constexpr int32_t kLive = -1;
  void ShowMinute(int32_t minute);
  int32_t Minute() const { return minute_; }
  // The minute of the day's first technician event; -1 when none yet.
  int32_t FirstMinute() const { return replay_.FirstMinute(); }

  // The replay of the whole history and the map's technicians rebuilt from it.
  void RebuildTehWork();
  void RebuildTechnicians();
  const std::vector<stru_tehwork>& TehWork() const { return replay_.TehWork(); }

  // Round to the nearest integer, the even one of two equally near; values
  // beyond what a pixel position can be are held at +-1e9 (NaN gives 0).
  static int32_t RoundHalfEven(double v);

  // Date-time of the last wheel step, handled or not.
  double LastWheelTime = 0;

  // The object search over the map (Ctrl+F while the map's page is shown);
  // null without a map or an object table.
  TObjectSearchBar* ObjectSearch() const;
  // The "object" table changed: the search reads it again.
  void ObjectsChanged();

 private:
  void Dispatch(const std::string& message);
  void OldUp(const std::string& message);
  // Writes the screen-settings file; a failure goes to the log.
  void SaveScreenData();
  // A change to write: now when the last write is long enough ago, else when
  // it is (or at the end of the drag, whichever comes first).
  void RequestScreenSave();
  // The 1-based position of object n in the "object" table, or 0.
  int32_t ObjectPosition(int32_t n) const;

  Links l_;
  TTehWorkReplay replay_;
  int32_t minute_ = kLive;
  bool save_pending_ = false;
  bool saved_once_ = false;
  int64_t last_save_ms_ = 0;
  std::unique_ptr<QTimer> save_timer_;
  QPointer<TObjectSearchBar> search_;  // a child of the map
  QPointer<QShortcut> find_key_;
};
