// TDrawMap: binding screens to tile slots, the periodic tick with its tile
// requests, and storing tile replies.
#include <QTimer>
#include <algorithm>

#include "map/drawmap.h"
#include "map/projection.h"
#include "map/tile_cache.h"
#include "map/tile_pictures.h"
#include "map/tile_reply.h"
#include "map/tile_request.h"
#include "map/tile_writer.h"
#include "map/timer_pace.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"
#include "records/records.h"

void TDrawMap::BindTiles(stru_ya& ya) {
  for (TVisibleTile& t : ya.VisibleTiles) t.Slot = -1;
  const int map = ya.MapIndex, source = ya.TileSource, z = ya.Zoom;
  // Maps, sources and zooms outside the table (a damaged screen file) show
  // background only.
  if (map < 0 || map >= kMaps || !TTileTable::ValidSource(source) || !mapdraw::ZoomUsable(z))
    return;
  TTileSource& tiles = map_frames_[static_cast<size_t>(map)].Tiles[source];
  const double now = plat::Now();
  const int64_t last = (int64_t{1} << z) - 1;
  for (TVisibleTile& t : ya.VisibleTiles) {
    int slot = tiles.Find(t.X, t.Y, z);
    if (slot >= 0) {
      t.Slot = slot;
      tiles.Touch(slot, now);
      continue;
    }
    std::string name = mapdraw::TileFileName(tile_cache_dir_, source, z, t.X, t.Y);
    Bytes data;
    if (mapdraw::KeepFreshTile(name, now) && mapdraw::ReadTileFile(name, data) && !data.empty()) {
      // Decoded here rather than at the first drawing: a damaged file (a
      // disk that failed mid-write) is dropped and the tile fetched again,
      // instead of a blank tile for the cache's fourteen days.
      QImage picture = mapdraw::DecodeTile(data.data(), data.size());
      if (!picture.isNull()) {
        slot = tiles.Take(now + 36500);
        if (slot < 0) continue;
        tiles.Fill(slot, t.X, t.Y, z, std::move(data), now);
        pictures_->Put(tiles.DataId(slot), std::move(picture));
        t.Slot = slot;
        continue;
      }
      plat::DeleteFile(name);
    }
    if (t.X >= 0 && t.X <= last && t.Y >= 0 && t.Y <= last) {
      slot = tiles.Take(plat::EncodeDate(2100, 1, 1));
      if (slot < 0) continue;
      tiles.Fill(slot, t.X, t.Y, z, Bytes(), now);
      t.Slot = slot;
    }
  }
  if (tiles.HasAwaited()) Wake();
}

void TDrawMap::ReportWriteFailures() {
  if (!writer_->HasFailures()) return;
  for (const std::string& f : writer_->TakeFailures()) ReportError(f);
}

void TDrawMap::FlushTileWrites() {
  writer_->Flush();
  ReportWriteFailures();
}

void TDrawMap::Tick() {
  ReportWriteFailures();
  if (!CanDraw() || !working_) {
    // Nothing to draw on yet (the window not shown) or not working: the tick
    // sleeps; showing, resizing and raising Working wake it.
    ScheduleTick();
    return;
  }
  try {
    if (!layout_dragging_) {
      const double now = plat::Now();
      // Once a second; the slow tick fires on whole seconds and may come a
      // little before the second since the last one is full.
      if (now - last_second_ > plat::EncodeTime(0, 0, 0, 900)) {
        last_second_ = now;
        need_redraw_ = true;
      }
      for (int s = 1; s <= kScreens; ++s) {
        stru_ya& ya = screens_[static_cast<size_t>(s)];
        if (ya.Active && ya.RefreshPending && now > ya.RefreshAt) {
          ya.RefreshPending = false;
          RebuildScreen(s);
        }
      }
      if (map_frames_[1].Active) SendRequests(1);
    }
    if (need_redraw_) {
      need_redraw_ = false;
      Present();
    }
  } catch (...) {
    // The tick runs again in 5 ms.
  }
  ScheduleTick();
}

void TDrawMap::Wake() {
  if (timer_ != nullptr) SetPace(timer_, kTickMs);
}

void TDrawMap::ScheduleTick() {
  if (timer_ == nullptr) return;
  // What the tick would do next, in milliseconds from now.
  int64_t wait = 1000;
  if (!CanDraw() || !working_) {
    wait = 1000;
  } else if (need_redraw_) {
    wait = kTickMs;
  } else if (!layout_dragging_) {
    // The once-a-second redraw waits for the slow tick (whole seconds: the
    // labels count minutes); only the deadlines below bring it sooner.
    const double now = plat::Now();
    const double ms_per_day = 86400000.0;
    for (int s = 1; s <= kScreens; ++s) {
      const stru_ya& ya = screens_[static_cast<size_t>(s)];
      if (ya.Active && ya.RefreshPending)
        wait = std::min(wait, static_cast<int64_t>((ya.RefreshAt - now) * ms_per_day) + 1);
    }
    if (map_frames_[1].Active) {
      const int64_t now_ms = plat::TickMs();
      for (int source = 0; source < TTileTable::kSources; ++source) {
        const TTileSource& tiles = map_frames_[1].Tiles[source];
        if (tiles.HasPending()) wait = std::min(wait, tiles.NextDueMs() - now_ms);
      }
    }
  }
  // Input and raised flags wake the timer sooner (Wake); otherwise it looks
  // at least once a second.
  const int interval = static_cast<int>(std::clamp<int64_t>(wait, kTickMs, 1000));
  SetPace(timer_, interval);
}

void TDrawMap::SendRequests(int map) {
  TTileTable& table = map_frames_[static_cast<size_t>(map)].Tiles;
  const int64_t now_ms = plat::TickMs();
  for (int source = 0; source < TTileTable::kSources; ++source) {
    TTileSource& tiles = table[source];
    if (!tiles.HasPending()) continue;
    std::vector<int> due = tiles.TakeAwaited(now_ms);
    if (due.empty()) continue;
    std::vector<mapdraw::TTileAddress> list;
    list.reserve(due.size());
    for (int slot : due) list.push_back({tiles[slot].X, tiles[slot].Y, tiles[slot].Z});
    std::string text = mapdraw::TileRequestText(map, source, list);
    if (events_.OnSendData) {
      TGFDataS records;
      mapdraw::TileRequestRecords(map, source, list, records);
      events_.OnSendData(this, records);
    }
    if (events_.OnSendDataU) events_.OnSendDataU(this, text);
  }
}

void TDrawMap::RequestAllTilesAgain() {
  bool any = false;
  for (TMAPFR& frame : map_frames_) {
    for (int source = 0; source < TTileTable::kSources; ++source) {
      TTileSource& tiles = frame.Tiles[source];
      if (!tiles.HasPending()) continue;
      tiles.RequestAllAgain();
      any = true;
    }
  }
  if (any) Wake();
}

void TDrawMap::PutTile(const uint8_t* data, size_t size) {
  mapdraw::TTileReply reply;
  if (!mapdraw::ParseTileReply(data, size, reply)) return;
  if (reply.Map < 0 || reply.Map >= kMaps || !TTileTable::ValidSource(reply.Source)) return;
  TTileSource& tiles = map_frames_[static_cast<size_t>(reply.Map)].Tiles[reply.Source];
  const int slot = tiles.Find(reply.X, reply.Y, reply.Z);
  if (slot < 0) return;
  Wake();  // a slot awaited again or screens to rebuild
  tiles.SetRequested(slot, false);
  // A repeated or late reply replaces the slot's bytes: the picture decoded
  // from the old ones would only wait in the cache for its turn to go.
  pictures_->Erase(tiles.DataId(slot));
  if (size <= 27) {
    tiles.Free(slot);
    return;
  }
  std::string failure;
  const std::string dir = mapdraw::TileColumnDir(tile_cache_dir_, reply.Source, reply.Z, reply.X);
  const std::string file =
      mapdraw::TileFileName(tile_cache_dir_, reply.Source, reply.Z, reply.X, reply.Y);
  Bytes picture;
  if (reply.Format == mapdraw::kTileFormatPng) {
    if (!mapdraw::PngToJpeg(reply.Picture, reply.PictureSize, picture))
      failure = W1251("Не удалось прочитать рисунок ") + file;
  } else {
    picture.assign(reply.Picture, reply.Picture + reply.PictureSize);
  }
  if (!failure.empty()) {
    // The tile stays awaited; a server that keeps sending it broken is asked
    // again after a growing pause instead of on every tick.
    const int64_t delay =
        std::min<int64_t>(int64_t{2000} << std::min(tiles.Failures(slot), 5), 60000);
    tiles.Defer(slot, plat::TickMs() + delay);
    ReportError(failure);
    return;
  }
  // The disk cache is written on the writer's thread; the tile is shown from
  // memory at once.
  writer_->Put({mapdraw::TileSourceDir(tile_cache_dir_, reply.Source), dir}, file, picture);
  tiles.SetData(slot, std::move(picture));
  for (int s = 1; s <= kScreens; ++s) {
    stru_ya& ya = screens_[static_cast<size_t>(s)];
    if (ya.Active && ya.MapIndex == reply.Map) {
      ya.RefreshAt = 0;
      ya.RefreshPending = true;
    }
  }
}
