// Tile slots, binding screens to the memory and disk cache, the tick's
// requests and storing replies.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "map/projection.h"
#include "map/tile_cache.h"
#include "map/tile_pictures.h"
#include "map/tile_request.h"
#include "map/tile_writer.h"
#include "map_fixture.h"
#include "platform/files.h"
#include "records/records.h"
#include "tests/map/drawmap_probe.h"

using namespace mapdraw;
namespace fs = std::filesystem;

TEST(MapTileSlots, TakesLowestFreeThenEvictsOldestLowestOnTies) {
  TTileSource src;
  for (int i = 0; i < TTileSource::kAssignable; ++i) {
    int slot = src.Take(1e9);
    ASSERT_EQ(slot, i);
    // Slots 10 and 20 share the oldest time; 10 must go first.
    double use = (i == 10 || i == 20) ? 100.0 : 200.0 + i;
    src.Fill(slot, i, 0, 5, Bytes{1, 2}, use);
  }
  EXPECT_EQ(src.UsedCount(), 999u);
  int a = src.Take(1e9);
  EXPECT_EQ(a, 10);
  EXPECT_FALSE(src[10].Used);
  EXPECT_EQ(src.Find(10, 0, 5), -1);
  src.Fill(a, 1000, 0, 5, {}, 300);
  EXPECT_EQ(src.Take(1e9), 20);
  src.Fill(20, 1001, 0, 5, {}, 300);
  // Touching moves a slot out of the eviction order's front.
  src.Touch(0, 5000);
  EXPECT_EQ(src.Take(1e9), 1);
  // Slot 999 is never handed out.
  EXPECT_FALSE(src[999].Used);
}

TEST(MapTileSlots, AwaitedSlotsInSlotOrderAndDeferred) {
  TTileSource src;
  for (int i = 0; i < 5; ++i) src.Fill(src.Take(1e9), i, i, 3, {}, 1);
  src.SetData(2, Bytes{9, 9});
  src.Defer(3, 5000);
  std::vector<int> due = src.TakeAwaited(1000);
  EXPECT_EQ(due, (std::vector<int>{0, 1, 4}));
  EXPECT_TRUE(src[0].Requested);
  EXPECT_TRUE(src.TakeAwaited(1000).empty());
  EXPECT_EQ(src.TakeAwaited(5000), (std::vector<int>{3}));
  EXPECT_FALSE(src.HasAwaited());
  // A requested slot whose reply was refused goes back to awaited.
  src.SetRequested(0, false);
  EXPECT_TRUE(src.HasAwaited());
}

TEST(MapTileSlots, UnansweredRequestsAreAwaitedAgainAfterAGrowingWait) {
  struct {
    int unanswered;
    int64_t wait;
  } waits[] = {{0, 10000}, {1, 20000}, {2, 40000}, {3, 60000}, {4, 60000}, {1000, 60000}};
  for (auto w : waits) EXPECT_EQ(TTileSource::ReplyWaitMs(w.unanswered), w.wait) << w.unanswered;

  TTileSource src;
  for (int i = 0; i < 3; ++i) src.Fill(src.Take(1e9), i, 0, 3, {}, 1);
  ASSERT_EQ(src.TakeAwaited(0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(src.NextDueMs(), 10000);
  EXPECT_TRUE(src.HasPending());
  EXPECT_FALSE(src.HasAwaited());
  // In flight: never asked for a second time before its wait is over.
  EXPECT_TRUE(src.TakeAwaited(9999).empty());
  src.SetData(1, Bytes{7, 7});  // answered
  EXPECT_EQ(src.TakeAwaited(10000), (std::vector<int>{0, 2}));
  EXPECT_EQ(src.NextDueMs(), 30000);  // the second wait is twice the first
  EXPECT_TRUE(src.TakeAwaited(29999).empty());
  EXPECT_EQ(src.TakeAwaited(30000), (std::vector<int>{0, 2}));
  EXPECT_EQ(src.NextDueMs(), 70000);
  // The link came back: everything without a picture goes out at once, and
  // its wait starts again at the first.
  src.RequestAllAgain();
  EXPECT_EQ(src.TakeAwaited(31000), (std::vector<int>{0, 2}));
  EXPECT_EQ(src.NextDueMs(), 41000);
  // A freed or refilled slot forgets its request.
  src.Free(0);
  src.Fill(2, 2, 0, 3, Bytes{1, 1}, 1);
  EXPECT_FALSE(src.HasPending());
  EXPECT_EQ(src.NextDueMs(), INT64_MAX);
}

TEST(MapTileRequest, TextAndRecordSet) {
  std::vector<TTileAddress> tiles = {{1, 2, 3}, {40, 50, 6}};
  EXPECT_EQ(TileRequestText(1, 7, tiles),
            "{\"$c$\":\"get_osm\",\"map\":1,\"maps\":7,\"data\":[{\"x\":1,\"y\":2,\"z\":3},"
            "{\"x\":40,\"y\":50,\"z\":6}]}");
  TGFDataS rs;
  TileRequestRecords(1, 7, tiles, rs);
  int g = rs.FindGroup("main");
  ASSERT_EQ(g, 0);
  EXPECT_EQ(rs.GetString(g, rs.FindPar(g, "command"), 0), "Get_OSM");
  EXPECT_EQ(rs.GetInteger(g, rs.FindPar(g, "maps"), 0), 7);
  int d = rs.FindGroup("data");
  ASSERT_EQ(rs.RecordCount(d), 2);
  EXPECT_EQ(rs.GetInteger(d, rs.FindPar(d, "x"), 1), 40);
  EXPECT_EQ(rs.GetInteger(d, rs.FindPar(d, "z"), 1), 6);
  // Survives the byte form the link carries.
  TGFDataS back;
  ASSERT_TRUE(back.FromBytes(rs.ToBytes()));
  EXPECT_EQ(back.GetInteger(1, back.FindPar(1, "y"), 0), 2);
}

// The decoded-picture cache is bounded by bytes: the least recently used
// picture goes first, a replaced or erased one leaves nothing behind, and a
// smaller bound drops pictures at once. Each step: an operation on an id with
// a picture of `side` pixels square, then the ids held, most recent first.
TEST(MapPictureCache, BoundedByBytesLeastRecentlyUsedFirst) {
  enum Op { kPut, kFind, kErase, kBound };
  struct Step {
    Op op;
    uint64_t id;
    int side;    // kPut: the picture's side; kBound: the bound in 64x64 pictures
    bool found;  // kFind: expected to be there
    std::vector<uint64_t> held;
  };
  const size_t small = QImage(64, 64, QImage::Format_RGB32).sizeInBytes();
  const Step steps[] = {
      {kPut, 1, 64, false, {1}},
      {kPut, 2, 64, false, {2, 1}},
      {kPut, 3, 64, false, {3, 2, 1}},
      {kFind, 1, 0, true, {1, 3, 2}},
      {kPut, 4, 64, false, {4, 1, 3}},  // 2 was used least recently
      {kFind, 2, 0, false, {4, 1, 3}},
      {kPut, 1, 64, false, {1, 4, 3}},  // a replaced picture counts once
      {kErase, 4, 0, false, {1, 3}},
      {kPut, 5, 128, false, {5}},  // four times the size: the rest go
      {kPut, 6, 64, false, {6}},
      {kPut, 7, 64, false, {7, 6}},
      {kBound, 0, 1, false, {7}},
      {kPut, 8, 256, false, {8}},  // alone larger than the bound: kept while last used
      {kBound, 0, 0, false, {}},
      {kPut, 9, 64, false, {}},  // a zero bound keeps nothing
  };
  // Room for three small pictures and the bookkeeping, not for four.
  TPictureCache cache(3 * small + small / 2);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& st = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (st.op) {
      case kPut: {
        const QImage* p = cache.Put(st.id, QImage(st.side, st.side, QImage::Format_RGB32));
        if (cache.Capacity() > 0) {
          ASSERT_NE(p, nullptr);
          EXPECT_EQ(p->width(), st.side);
        }
        break;
      }
      case kFind:
        EXPECT_EQ(cache.Find(st.id) != nullptr, st.found);
        break;
      case kErase:
        cache.Erase(st.id);
        break;
      case kBound:
        cache.SetCapacity(static_cast<size_t>(st.side) * small);
        break;
    }
    size_t bytes = 0;
    std::vector<uint64_t> held;
    // Find reorders: look from the least recent so the order is kept.
    for (auto it = st.held.rbegin(); it != st.held.rend(); ++it) {
      const QImage* p = cache.Find(*it);
      ASSERT_NE(p, nullptr) << "id " << *it;
      bytes += static_cast<size_t>(p->sizeInBytes());
    }
    EXPECT_EQ(cache.Size(), st.held.size());
    EXPECT_GE(cache.Bytes(), bytes);
    EXPECT_LT(cache.Bytes(), bytes + small / 2);
    if (st.held.size() > 1) {
      EXPECT_LE(cache.Bytes(), cache.Capacity());
    }
  }
}

TEST(MapTileCache, FileNamesFollowTheFolderScheme) {
  EXPECT_EQ(TileFileName("/w/cache", 0, 15, 19808, 10243), "/w/cache0/15/19808/10243.png");
  EXPECT_EQ(TileColumnDir("/w/cache", 12, 3, 4), "/w/cache12/3/4");
  EXPECT_NEAR(TileLifetime(), 13.999838, 1e-6);
}

class MapTiles : public MapTest {
 protected:
  struct Sent {
    std::vector<std::string> texts;
    int records = 0;
    std::string order;  // 'R' record set, 'T' text, in raising order
  };
  void Capture(TDrawMap& m) {
    m.Events().OnSendData = [this](TDrawMap*, TGFDataS& rs) {
      sent_.order += 'R';
      sent_.records = rs.RecordCount(rs.FindGroup("data"));
    };
    m.Events().OnSendDataU = [this](TDrawMap*, const std::string& t) {
      sent_.order += 'T';
      sent_.texts.push_back(t);
    };
  }
  // A control of 1109 x 881 whose one screen needs 6 x 5 = 30 tiles at zoom 10.
  TDrawMap& Make30() {
    const int z = 10, x = 600, y = 300;
    stru_ya probe;
    probe.Zoom = z;
    double lon = static_cast<double>(TileWestLonOf(x, z)) + 20.5 * (360.0 / 1024 / 256);
    double north = static_cast<double>(TileNorthLatOf(y, z));
    double south = static_cast<double>(TileNorthLatOf(y + 1, z));
    double lat = north + 100.5 * (south - north) / 256;
    TDrawMap& m = Make(1109, 881, DefaultLayout(), lon, lat, z);
    EXPECT_EQ(m.Screen(1).CenterOffsetX, 20);
    EXPECT_EQ(m.Screen(1).CenterOffsetY, 100);
    return m;
  }
  Sent sent_;
};

TEST_F(MapTiles, ThirtyMissingTilesLeaveInOneRequestInSlotOrder) {
  TDrawMap& m = Make30();
  Capture(m);
  const auto& tiles = m.Screen(1).VisibleTiles;
  ASSERT_EQ(tiles.size(), 30u);
  std::vector<TTileAddress> expect;
  std::vector<std::pair<int, TTileAddress>> by_slot;
  for (const TVisibleTile& t : tiles) {
    ASSERT_GE(t.Slot, 0);
    by_slot.push_back({t.Slot, {t.X, t.Y, 10}});
  }
  std::sort(by_slot.begin(), by_slot.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& p : by_slot) expect.push_back(p.second);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  EXPECT_EQ(sent_.texts[0], TileRequestText(1, 0, expect));
  EXPECT_EQ(sent_.records, 30);
  EXPECT_EQ(sent_.order, "RT");
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 1u);
  EXPECT_TRUE(m.MapFrame(1).Tiles[0][tiles[0].Slot].Requested);
}

// A request the server never answers (restarted with it in flight): every
// tile of it is asked for again once its wait is over, and shown when it comes.
TEST_F(MapTiles, UnansweredTilesAreAskedForAgainAndShown) {
  TDrawMap& m = Make30();
  Capture(m);
  const auto& tiles = m.Screen(1).VisibleTiles;
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  const std::string first = sent_.texts[0];
  const int hw = m.Screen(1).Bounds.Width() / 2, hh = m.Screen(1).Bounds.Height() / 2;
  // A tile whose corner lies on the screen; a point inside it, clear of its text.
  const TVisibleTile t = *std::find_if(tiles.begin(), tiles.end(), [&](const TVisibleTile& v) {
    return hw - v.DX >= 0 && hh - v.DY >= 0;
  });
  const int px = hw - t.DX + 40, py = hh - t.DY + 40;
  clock_->Advance(9999);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 1u);
  // The tick sleeps no longer than until the wait is over.
  EXPECT_LE(m.Timer()->interval(), 1000);
  clock_->Advance(1);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 2u);
  EXPECT_EQ(sent_.texts[1], first);  // all 30 tiles again, in slot order
  // The second request waits twice as long.
  clock_->Advance(19999);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 2u);
  clock_->Advance(1);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 3u);
  EXPECT_EQ(sent_.texts[2], first);
  // The answer to the repeated request is drawn.
  const Bytes jpeg = EncodePicture(SolidTile(qRgb(0, 0, 255)), "JPEG", 100);
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 0, jpeg));
  clock_->Advance(10);
  m.Tick();
  const mapdraw::TColor c = m.Screen(1).Surface.Pixel(px, py);
  EXPECT_LT(c & 0xFF, 30u);           // red
  EXPECT_GT((c >> 16) & 0xFF, 220u);  // blue
  clock_->Advance(40000);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 4u);
  EXPECT_EQ(
      sent_.texts[3].find("{\"x\":" + std::to_string(t.X) + ",\"y\":" + std::to_string(t.Y) + ","),
      std::string::npos);
}

TEST_F(MapTiles, AfterTheLinkIsBackEveryAwaitedTileGoesOutAtOnce) {
  TDrawMap& m = Make30();
  Capture(m);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  clock_->Advance(100);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 1u);
  m.Timer()->setInterval(1000);
  m.RequestAllTilesAgain();
  EXPECT_EQ(m.Timer()->interval(), TDrawMap::kTickMs);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 2u);
  EXPECT_EQ(sent_.texts[1], sent_.texts[0]);
  // Once: the tiles are in flight again, with their first wait.
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 2u);
  clock_->Advance(10000);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 3u);
}

TEST_F(MapTiles, NothingIsRequestedWhileNotWorkingOrForMapZero) {
  TDrawMap& m = Make30();
  Capture(m);
  m.SetWorking(false);
  m.Tick();
  EXPECT_TRUE(sent_.texts.empty());
  m.SetWorking(true);
  TDrawMapProbe::MapFrame(m, 1).Active = false;
  m.Tick();
  EXPECT_TRUE(sent_.texts.empty());
}

TEST_F(MapTiles, CachedTilesSendNothingAndFillTheSlots) {
  TDrawMap& first = Make30();
  std::vector<TVisibleTile> tiles = first.Screen(1).VisibleTiles;
  Bytes jpeg = EncodePicture(SolidTile(qRgb(10, 200, 30)), "JPEG");
  for (const TVisibleTile& t : tiles) {
    std::string name = TileFileName(CacheDir(), 0, 10, t.X, t.Y);
    ASSERT_TRUE(plat::ForceDirectories(TileColumnDir(CacheDir(), 0, 10, t.X)));
    ASSERT_TRUE(plat::WriteFileAtomic(name, jpeg));
  }
  TDrawMap& m = Make30();
  Capture(m);
  m.Tick();
  EXPECT_TRUE(sent_.texts.empty());
  for (const TVisibleTile& t : m.Screen(1).VisibleTiles) {
    ASSERT_GE(t.Slot, 0);
    EXPECT_EQ(m.MapFrame(1).Tiles[0][t.Slot].Data, jpeg);
  }
}

// A cache file that does not decode (a disk that failed while it was written)
// is not kept as a blank tile for two weeks: it is deleted and asked for.
TEST_F(MapTiles, DamagedCacheFilesAreDeletedAndRequested) {
  TDrawMap& first = Make30();
  const std::vector<TVisibleTile> tiles = first.Screen(1).VisibleTiles;
  const Bytes jpeg = EncodePicture(SolidTile(qRgb(10, 200, 30)), "JPEG");
  const Bytes png = EncodePicture(SolidTile(qRgb(10, 200, 30)), "PNG");
  struct {
    const char* what;
    Bytes bytes;
    bool good;
  } files[] = {
      {"a JPEG", jpeg, true},
      {"garbage", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"a PNG cut short", Bytes(png.begin(), png.begin() + 40), false},
  };
  for (size_t i = 0; i < 3; ++i) {
    const std::string name = TileFileName(CacheDir(), 0, 10, tiles[i].X, tiles[i].Y);
    ASSERT_TRUE(plat::ForceDirectories(TileColumnDir(CacheDir(), 0, 10, tiles[i].X)));
    ASSERT_TRUE(plat::WriteFileAtomic(name, files[i].bytes));
  }
  TDrawMap& m = Make30();
  Capture(m);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].what);
    const std::string name = TileFileName(CacheDir(), 0, 10, tiles[i].X, tiles[i].Y);
    const std::string asked =
        "{\"x\":" + std::to_string(tiles[i].X) + ",\"y\":" + std::to_string(tiles[i].Y) + ",";
    EXPECT_EQ(fs::exists(name), files[i].good);
    EXPECT_EQ(sent_.texts[0].find(asked) == std::string::npos, files[i].good);
    const stru_OSM& s = m.MapFrame(1).Tiles[0][m.Screen(1).VisibleTiles[i].Slot];
    EXPECT_EQ(s.Data.empty(), !files[i].good);
  }
}

TEST_F(MapTiles, StaleCacheFilesAreDeletedAndRequested) {
  TDrawMap& first = Make30();
  std::vector<TVisibleTile> tiles = first.Screen(1).VisibleTiles;
  Bytes jpeg = EncodePicture(SolidTile(qRgb(10, 200, 30)), "JPEG");
  auto write = [&](const TVisibleTile& t, int age_days) {
    std::string name = TileFileName(CacheDir(), 0, 10, t.X, t.Y);
    plat::ForceDirectories(TileColumnDir(CacheDir(), 0, 10, t.X));
    plat::WriteFileAtomic(name, jpeg);
    fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days));
    return name;
  };
  std::string fresh = write(tiles[0], 13);
  std::string stale = write(tiles[1], 15);
  TDrawMap& m = Make30();
  Capture(m);
  EXPECT_TRUE(plat::FileExists(fresh));
  EXPECT_FALSE(plat::FileExists(stale));
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  EXPECT_EQ(sent_.texts[0].find("{\"x\":" + std::to_string(tiles[0].X) +
                                ",\"y\":" + std::to_string(tiles[0].Y) + ","),
            std::string::npos);
  EXPECT_NE(sent_.texts[0].find("{\"x\":" + std::to_string(tiles[1].X) +
                                ",\"y\":" + std::to_string(tiles[1].Y) + ","),
            std::string::npos);
}

TEST_F(MapTiles, EdgeOfTheWorldTilesGetNoSlot) {
  TDrawMap& m = Make(1504, 883, DefaultLayout(), -179.0, 80.0, 2);
  Capture(m);
  int outside = 0;
  for (const TVisibleTile& t : m.Screen(1).VisibleTiles) {
    bool in = t.X >= 0 && t.X <= 3 && t.Y >= 0 && t.Y <= 3;
    if (!in) {
      ++outside;
      EXPECT_EQ(t.Slot, -1);
    } else {
      EXPECT_GE(t.Slot, 0);
    }
  }
  EXPECT_GT(outside, 0);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  EXPECT_EQ(sent_.texts[0].find("\"x\":-"), std::string::npos);
  EXPECT_EQ(sent_.texts[0].find("\"y\":-"), std::string::npos);
}

TEST_F(MapTiles, SameTileOnTwoScreensSharesOneSlot) {
  std::string layout = DefaultLayout();
  layout.replace(0, 2, "02");
  TDrawMap& m = Make(1504, 883, layout);
  const TVisibleTile* on1 = nullptr;
  for (const TVisibleTile& t : m.Screen(1).VisibleTiles)
    if (t.X == m.Screen(1).TileX && t.Y == m.Screen(1).TileY) on1 = &t;
  const TVisibleTile* on2 = nullptr;
  for (const TVisibleTile& t : m.Screen(2).VisibleTiles)
    if (t.X == m.Screen(2).TileX && t.Y == m.Screen(2).TileY) on2 = &t;
  ASSERT_TRUE(on1 && on2);
  EXPECT_EQ(on1->Slot, on2->Slot);
}

TEST_F(MapTiles, RepliesInPngAndOtherFormats) {
  TDrawMap& m = Make30();
  Capture(m);
  m.Tick();
  const auto tiles = m.Screen(1).VisibleTiles;
  const TVisibleTile& a = tiles[0];
  const TVisibleTile& b = tiles[1];
  TDrawMapProbe::Screen(m, 1).RefreshPending = false;

  Bytes png = EncodePicture(SolidTile(qRgb(200, 10, 10)), "PNG");
  m.PutTile(TileReply(a.X, a.Y, 10, 1, 0, 1, png));
  m.FlushTileWrites();
  const stru_OSM& sa = m.MapFrame(1).Tiles[0][a.Slot];
  ASSERT_GE(sa.Data.size(), 2u);
  EXPECT_EQ(sa.Data[0], 0xFF);  // JPEG start of image
  EXPECT_EQ(sa.Data[1], 0xD8);
  EXPECT_FALSE(sa.Requested);
  Bytes on_disk;
  ASSERT_TRUE(plat::ReadWholeFile(TileFileName(CacheDir(), 0, 10, a.X, a.Y), on_disk));
  EXPECT_EQ(on_disk, sa.Data);
  EXPECT_TRUE(m.Screen(1).RefreshPending);
  QImage decoded = QImage::fromData(on_disk.data(), static_cast<int>(on_disk.size()), "JPEG");
  EXPECT_NEAR(qRed(decoded.pixel(128, 128)), 200, 6);

  Bytes raw = {0x11, 0x22, 0x33, 0x44, 0x55};
  m.PutTile(TileReply(b.X, b.Y, 10, 1, 0, 0, raw));
  m.FlushTileWrites();
  EXPECT_EQ(m.MapFrame(1).Tiles[0][b.Slot].Data, raw);
  ASSERT_TRUE(plat::ReadWholeFile(TileFileName(CacheDir(), 0, 10, b.X, b.Y), on_disk));
  EXPECT_EQ(on_disk, raw);

  // The pending rebuild happens on the next tick.
  m.Tick();
  EXPECT_FALSE(m.Screen(1).RefreshPending);
}

// Replies repeated by the network replace a slot's bytes: the picture decoded
// from the old bytes goes with them, so a long day of duplicates keeps one
// picture per shown tile; and the map bounds its pictures by what its screens show.
TEST_F(MapTiles, RepeatedRepliesKeepOnePicturePerTileWithinTheBudget) {
  TDrawMap& m = Make30();
  m.Tick();
  const auto tiles = m.Screen(1).VisibleTiles;
  ASSERT_EQ(tiles.size(), 30u);
  EXPECT_EQ(m.PictureBudget(), 2 * tiles.size() * TDrawMap::kTilePictureBytes);
  const Bytes jpeg = EncodePicture(SolidTile(qRgb(20, 120, 200)), "JPEG");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const TVisibleTile& t : tiles) m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 0, jpeg));
    m.Tick();
    EXPECT_GE(m.PictureCacheBytes(), tiles.size() * TDrawMap::kTilePictureBytes);
    EXPECT_LT(m.PictureCacheBytes(), (tiles.size() + 1) * TDrawMap::kTilePictureBytes);
  }
  m.FlushTileWrites();
  // A layout of one small screen shows fewer tiles: the bound follows it.
  const size_t before = m.PictureCacheBytes();
  m.resize(300, 300);
  m.ApplyLayout();
  m.LocateScreen(1);
  EXPECT_LT(m.PictureBudget(), before);
  EXPECT_LE(m.PictureCacheBytes(), m.PictureBudget());
}

TEST_F(MapTiles, TwentySevenBytesFreeTheSlotTwentyEightStoreTwo) {
  TDrawMap& m = Make30();
  m.Tick();
  const auto tiles = m.Screen(1).VisibleTiles;
  Bytes r27 = TileReply(tiles[0].X, tiles[0].Y, 10, 1, 0, 0, Bytes{0x7});
  ASSERT_EQ(r27.size(), 27u);
  m.PutTile(r27);
  EXPECT_FALSE(m.MapFrame(1).Tiles[0][tiles[0].Slot].Used);
  Bytes r28 = TileReply(tiles[1].X, tiles[1].Y, 10, 1, 0, 0, Bytes{0xAB, 0xCD});
  m.PutTile(r28);
  EXPECT_EQ(m.MapFrame(1).Tiles[0][tiles[1].Slot].Data, (Bytes{0xAB, 0xCD}));
}

TEST_F(MapTiles, RepliesNobodyWaitsForAreIgnored) {
  TDrawMap& m = Make30();
  m.Tick();
  const TVisibleTile t = m.Screen(1).VisibleTiles[0];
  const Bytes pic = {1, 2, 3};
  m.PutTile(TileReply(t.X, t.Y, 11, 1, 0, 0, pic));   // other zoom
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 5, 0, pic));   // other source
  m.PutTile(TileReply(t.X, t.Y, 10, 7, 0, 0, pic));   // no such map
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 70, 0, pic));  // no such source
  m.PutTile(TileReply(t.X, t.Y, 10, 1, -1, 0, pic));
  Bytes short_reply = TileReply(t.X, t.Y, 10, 1, 0, 0, {});
  short_reply.resize(19);
  m.PutTile(short_reply);
  m.PutTile(nullptr, 0);
  m.FlushTileWrites();
  const stru_OSM& s = m.MapFrame(1).Tiles[0][t.Slot];
  EXPECT_TRUE(s.Used);
  EXPECT_TRUE(s.Data.empty());
  EXPECT_TRUE(s.Requested);
  EXPECT_FALSE(fs::exists(TileSourceDir(CacheDir(), 5)));
}

TEST_F(MapTiles, BrokenPngIsLoggedAndAskedForAgainAfterAPause) {
  TDrawMap& m = Make30();
  Capture(m);
  std::vector<std::string> errors;
  m.Events().OnError = [&](TDrawMap*, const std::string& e) { errors.push_back(e); };
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 1u);
  const TVisibleTile t = m.Screen(1).VisibleTiles[0];
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 1, Bytes{'x', 'P', 'N', 'G', 0, 1, 2}));
  EXPECT_EQ(errors.size(), 1u);
  const stru_OSM& s = m.MapFrame(1).Tiles[0][t.Slot];
  EXPECT_TRUE(s.Used);
  EXPECT_TRUE(s.Data.empty());
  EXPECT_FALSE(s.Requested);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 1u);  // not on the very next tick
  clock_->Advance(2500);
  m.Tick();
  ASSERT_EQ(sent_.texts.size(), 2u);
  EXPECT_NE(sent_.texts[1].find("{\"x\":" + std::to_string(t.X) + ",\"y\":" + std::to_string(t.Y)),
            std::string::npos);
  // A second failure waits longer.
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 1, Bytes{'x', 'P', 'N', 'G', 0, 1, 2}));
  clock_->Advance(2500);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 2u);
  clock_->Advance(2000);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 3u);
}

TEST_F(MapTiles, FoldersAreCreatedOnTheFirstReply) {
  TDrawMap& m = Make30();
  m.Tick();
  const TVisibleTile t = m.Screen(1).VisibleTiles[3];
  EXPECT_FALSE(fs::exists(TileSourceDir(CacheDir(), 0)));
  m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 0, Bytes{1, 2, 3}));
  m.FlushTileWrites();
  EXPECT_TRUE(fs::is_directory(TileColumnDir(CacheDir(), 0, 10, t.X)));
  EXPECT_TRUE(fs::exists(TileFileName(CacheDir(), 0, 10, t.X, t.Y)));
}

// The tick sleeps while nothing is awaited, pending or to be drawn, and each
// kind of new work brings it back to its 5 ms at once.
TEST_F(MapTiles, IdleTickSleepsAndNewWorkWakesIt) {
  TDrawMap& m = Make30();
  Capture(m);
  QTimer* timer = m.Timer();
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) m.Tick();
    return timer->interval();
  };
  EXPECT_EQ(settle(), 1000);  // only the once-a-second redraw is left
  EXPECT_EQ(sent_.texts.size(), 1u);
  EXPECT_FALSE(timer->isActive());  // a timer stopped by its owner stays stopped

  const TVisibleTile t = m.Screen(1).VisibleTiles[0];
  const Bytes jpeg = EncodePicture(SolidTile(qRgb(1, 2, 3)), "JPEG");
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"NeedRedraw raised", [&] { m.Redraw(); }},
      {"Working raised", [&] { m.SetWorking(true); }},
      {"tile reply", [&] { m.PutTile(TileReply(t.X, t.Y, 10, 1, 0, 2, jpeg)); }},
      {"new tiles to ask for",
       [&] {
         ChangePlace(m, 1, [](TDrawMap::TScreenPlace& p) { p.CenterLon += 0.5; });
         m.LocateScreen(1);
       }},
      {"mouse over the control",
       [&] {
         QMouseEvent e(QEvent::MouseMove, QPointF(40, 40), QPointF(40, 40), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&m, &e);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(settle(), 1000) << c.what;
    c.act();
    EXPECT_EQ(timer->interval(), TDrawMap::kTickMs) << c.what;
  }
  EXPECT_EQ(sent_.texts.size(), 2u);  // the moved screen's tiles went out

  // A tile that came broken is asked for again after its pause: once that is
  // the next thing due, the tick sleeps just until then.
  settle();
  const TVisibleTile u = m.Screen(1).VisibleTiles[1];
  m.PutTile(TileReply(u.X, u.Y, 10, 1, 0, 1, Bytes{'x', 'P', 'N', 'G', 0, 1, 2}));  // 2 s pause
  clock_->Advance(1500);
  m.Tick();  // the once-a-second redraw; the next one is a second away
  EXPECT_EQ(sent_.texts.size(), 2u);
  EXPECT_EQ(timer->interval(), 500);
  clock_->Advance(500);
  m.Tick();
  EXPECT_EQ(sent_.texts.size(), 3u);
}

// Arriving tiles go to the disk cache on the writer's thread: the main thread
// never waits for the disk, and no file is ever left half-written.
TEST_F(MapTiles, CacheFilesAreWrittenOffTheMainThread) {
  TDrawMap& m = Make30();
  m.Tick();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread::id> writers;
  m.TileWriter().SetWrite([&](const std::string& path, const Bytes& data) {
    std::unique_lock<std::mutex> lock(mu);
    writers.push_back(std::this_thread::get_id());
    cv.wait(lock, [&] { return release; });
    return mapdraw::TTileWriter::WriteAside(path, data);
  });
  const auto& tiles = m.Screen(1).VisibleTiles;
  const Bytes pic{7, 8, 9};
  // The disk holds the first write; the tiles are in memory all the same.
  for (int i = 0; i < 5; ++i)
    m.PutTile(TileReply(tiles[static_cast<size_t>(i)].X, tiles[static_cast<size_t>(i)].Y, 10, 1, 0,
                        0, pic));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(m.MapFrame(1).Tiles[0][tiles[static_cast<size_t>(i)].Slot].Data, pic);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  m.FlushTileWrites();
  ASSERT_EQ(writers.size(), 5u);
  for (const std::thread::id& id : writers) EXPECT_NE(id, std::this_thread::get_id());
  for (int i = 0; i < 5; ++i) {
    const std::string name = TileFileName(CacheDir(), 0, 10, tiles[static_cast<size_t>(i)].X,
                                          tiles[static_cast<size_t>(i)].Y);
    Bytes on_disk;
    ASSERT_TRUE(plat::ReadWholeFile(name, on_disk));
    EXPECT_EQ(on_disk, pic);
    EXPECT_FALSE(fs::exists(name + ".tmp"));
  }
  // A failed write is reported from the main thread's tick.
  std::vector<std::string> errors;
  m.Events().OnError = [&](TDrawMap*, const std::string& e) { errors.push_back(e); };
  m.TileWriter().SetWrite([](const std::string&, const Bytes&) { return false; });
  m.PutTile(TileReply(tiles[5].X, tiles[5].Y, 10, 1, 0, 0, pic));
  m.FlushTileWrites();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(std::to_string(tiles[5].Y) + ".png"), std::string::npos);
  EXPECT_EQ(m.MapFrame(1).Tiles[0][tiles[5].Slot].Data, pic);
}

TEST(MapTileWriter, WritesAsideAndRenamesAndTheLastTileForAFileWins) {
  const fs::path dir = testsupport::FreshDir("writer");
  {
    mapdraw::TTileWriter w;
    std::atomic<int> writes{0};
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    w.SetWrite([&](const std::string& path, const Bytes& data) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
      ++writes;
      return mapdraw::TTileWriter::WriteAside(path, data);
    });
    const std::string a = (dir / "0" / "a.png").string(), b = (dir / "0" / "b.png").string();
    w.Put({dir.string(), (dir / "0").string()}, a, Bytes{1});
    // While the first is held, two more for b: only the later is written.
    w.Put({dir.string(), (dir / "0").string()}, b, Bytes{2});
    w.Put({dir.string(), (dir / "0").string()}, b, Bytes{3});
    {
      std::lock_guard<std::mutex> lock(mu);
      release = true;
    }
    cv.notify_all();
    w.Flush();
    EXPECT_EQ(writes.load(), 2);
    Bytes got;
    ASSERT_TRUE(plat::ReadWholeFile(b, got));
    EXPECT_EQ(got, Bytes{3});
    ASSERT_TRUE(plat::ReadWholeFile(a, got));
    EXPECT_EQ(got, Bytes{1});
    EXPECT_TRUE(w.TakeFailures().empty());
    // Queued work is finished before the writer goes.
    w.SetWrite(nullptr);
    w.Put({dir.string(), (dir / "1").string()}, (dir / "1" / "c.png").string(), Bytes{4});
  }
  EXPECT_TRUE(fs::exists(dir / "1" / "c.png"));
  fs::remove_all(dir);
}
