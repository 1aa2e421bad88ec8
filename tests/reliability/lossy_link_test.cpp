// The whole working of a workstation through loss, duplication and reordering:
// log-in, the four tables (fresh, then from the cache), a photo fetched and one
// stored, map tiles fetched, and the day's history caught up, each byte-exact. CI runs a few fault
// seeds; SVCDESK_RELIABILITY_SEEDS=20 runs twenty.
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "records/records.h"
#include "reliability_fixture.h"
#include "server/tiles.h"
#include "tests/support/bytes.h"

namespace rel {
namespace {

int SeedCount() {
  const char* e = getenv("SVCDESK_RELIABILITY_SEEDS");
  int n = e ? atoi(e) : 3;
  return n > 0 ? n : 3;
}

using testsupport::I32;

// The tile reply inside an "oldup" notice (its Put_OSM record set), or empty.
Bytes TileOf(const std::string& notice, std::string& where) {
  Bytes set_bytes, tile;
  HexToBytes(GetValueFromJSON(notice, "data"), set_bytes);
  TGFDataS set;
  if (!set.FromBytes(set_bytes) || set.Groups() < 1 || set.GetString(0, 1, 0) != "Put_OSM") {
    where = "not a Put_OSM record set";
    return tile;
  }
  set.GetBytes(0, set.FindPar(0, "data"), 0, tile);
  return tile;
}

// One seed's run; failures name the seed.
void LossyRound(uint64_t seed) {
  const auto t0 = std::chrono::steady_clock::now();
  auto mark = [&](const char* what) {
    if (getenv("SVCDESK_RELIABILITY_TIMES"))
      fprintf(stderr, "%s %lld ms\n", what,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count()));
  };
  SCOPED_TRACE("fault seed " + std::to_string(seed) + " (of SVCDESK_RELIABILITY_SEEDS)");
  srv::FaultSettings f;
  f.drop = 0.1;
  f.dup = 0.05;
  f.reorder = 0.05;
  f.seed = seed;
  const std::string sdir = FreshDir("s"), wdir = FreshDir("w");
  auto server = MakeServer(sdir, 400, f);
  ASSERT_TRUE(server);
  Bytes photo(7000);
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (auto& b : photo) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(server->With([&](srv::ServerCore& s) { return s.PutPhoto("x.jpg", photo); }));
  for (int i = 0; i < 40; ++i) server->AppendHistory(Ev(i));
  {
    Workstation w(server->port(), wdir);
    ASSERT_TRUE(w.WaitNotice("connected", 30000));
    mark("connected");
    ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }, 60000));
    EXPECT_EQ(TablesDiffer(w, *server), "");
    mark("tables");

    ASSERT_TRUE(w.link->PutSoob(
        "{\"$c$\":\"getfile\",\"nameinserv\":\"photo\\\\x.jpg\",\"name\":\"L1.jpg\"}"));
    ASSERT_TRUE(w.WaitNotice("getfileok"));
    Bytes got;
    ASSERT_TRUE(plat::ReadWholeFile(w.link->TempDir() + "/L1.jpg", got));
    EXPECT_EQ(got, photo);
    mark("photo fetched");

    Bytes turned(3000);
    for (auto& b : turned) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(
        w.link->PutSoob("{\"$c$\":\"putfilebase64\",\"nameinserv\":\"photo\\\\y.jpg\",\"data\":\"" +
                        plat::Base64Encode(turned.data(), turned.size()) + "\"}"));
    EXPECT_TRUE(WaitUntil([&] {
      Bytes disk;
      return plat::ReadWholeFile(sdir + "/photo/y.jpg", disk) && disk == turned;
    }));

    mark("photo stored");

    // Map tiles: one request for a 3 x 2 block; every tile arrives exactly
    // once, with the picture the server has for it.
    std::string request = "{\"$c$\":\"get_osm\",\"map\":1,\"maps\":0,\"data\":[";
    std::map<std::tuple<int, int, int>, Bytes> want;
    for (int x = 617; x < 620; ++x)
      for (int y = 320; y < 322; ++y) {
        request += "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"z\":10},";
        want[{x, y, 10}] = srv::RenderTile(10, x, y);
      }
    request.back() = ']';
    request += "}";
    ASSERT_TRUE(w.link->PutSoob(request));
    std::map<std::tuple<int, int, int>, int> arrived;
    EXPECT_TRUE(WaitUntil([&] {
      while (w.WaitNotice("oldup", 0)) {
        std::string where;
        Bytes tile = TileOf(w.notices.Last(), where);
        if (tile.size() < 26) {
          ADD_FAILURE() << "a broken tile reply: " << where;
          continue;
        }
        const auto key = std::make_tuple(I32(tile, 0), I32(tile, 4), I32(tile, 8));
        ++arrived[key];
        auto it = want.find(key);
        if (it == want.end()) {
          ADD_FAILURE() << "a tile nobody asked for";
          continue;
        }
        EXPECT_EQ(I32(tile, 12), 1);
        EXPECT_TRUE(Bytes(tile.begin() + 26, tile.end()) == it->second) << "tile picture differs";
      }
      return arrived.size() == want.size();
    }));
    for (const auto& [key, n] : arrived) EXPECT_EQ(n, 1) << "a tile delivered twice";
    mark("tiles");
    ASSERT_TRUE(WaitUntil([&] { return SameHistory(w, *server); }));
    mark("history");
    for (int i = 40; i < 120; ++i) server->AppendHistory(Ev(i));
    EXPECT_TRUE(WaitUntil([&] { return SameHistory(w, *server); }));
    mark("history grown");
  }
  // A second start loads from the cache, with changes made meanwhile.
  server->AddRecord("photo", {{"numobj", "9"}, {"file", "late.jpg"}});
  ASSERT_TRUE(server->EditRecord("object", 5, {{"address", "moved"}}));
  {
    Workstation w(server->port(), wdir);
    ASSERT_TRUE(WaitUntil([&] { return w.Loaded(); }, 60000));
    EXPECT_EQ(TablesDiffer(w, *server), "");
    EXPECT_TRUE(WaitUntil([&] { return SameHistory(w, *server); }));
  }
  mark("cached start");
  server.reset();
  std::filesystem::remove_all(sdir);
  std::filesystem::remove_all(wdir);
}

// The seeds run side by side (each with its own server and folder): a run
// spends most of its time waiting for resends.
TEST(LossyLinkTest, EverythingArrivesExactOverSeveralSeeds) {
  const int n = SeedCount();
  FastClock fast(3);
  for (int first = 0; first < n; first += 4) {
    std::vector<std::thread> runs;
    for (int i = first; i < n && i < first + 4; ++i)
      runs.emplace_back([i] { LossyRound(1000 + static_cast<uint64_t>(i)); });
    for (auto& t : runs) t.join();
  }
}

}  // namespace
}  // namespace rel
