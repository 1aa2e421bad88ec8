// Tile sources in their order: a folder of z/x/y.png, an HTTP server (here a
// tiny one on loopback), and the server's own drawing.
#include "server/tiles.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"
#include "server/demo_tiles.h"
#include "server_fixture.h"
#include "tests/support/loopback_listener.h"

namespace {

// Answers every request with body; remembers the last request's head.
class TinyHttp {
 public:
  explicit TinyHttp(std::string body) : body_(std::move(body)) {
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(listener_.fd(), nullptr, nullptr);
        if (c < 0 || stop_.load()) {
          if (c >= 0) close(c);
          return;
        }
        char buf[4096];
        ssize_t got = read(c, buf, sizeof buf);
        if (got > 0) head_.assign(buf, static_cast<size_t>(got));
        ++requests_;
        std::string r = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                        std::to_string(body_.size()) + "\r\n\r\n" + body_;
        ssize_t w = write(c, r.data(), r.size());
        (void)w;
        close(c);
      }
    });
  }
  ~TinyHttp() {
    stop_.store(true);
    listener_.Shutdown();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::string head() const { return head_; }
  int requests() const { return requests_.load(); }

 private:
  std::string body_;
  testsupport::LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string head_;
};

TEST(TileSourceTest, FolderThenHttpWithCacheThenOwnDrawing) {
  std::string dir = FreshDir("tiles");
  std::filesystem::create_directories(dir + "/tiles/3/2");
  ASSERT_TRUE(plat::WriteFileAtomic(dir + "/tiles/3/2/1.png", std::string("folder-tile")));
  TinyHttp http("http-tile");
  srv::TileOptions o;
  o.dir = dir + "/tiles";
  o.url = "http://127.0.0.1:" + std::to_string(http.port()) + "/osm/{z}/{x}/{y}.png";
  o.cache_dir = dir + "/cache";
  srv::TileSource src(o);
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(src.Tile(3, 2, 1)), "folder-tile");
  EXPECT_EQ(http.requests(), 0);
#ifdef SVCDESK_SERVER_TEST_CURL
  EXPECT_EQ(text(src.Tile(4, 5, 6)), "http-tile");
  EXPECT_EQ(http.requests(), 1);
  EXPECT_NE(http.head().find("GET /osm/4/5/6.png"), std::string::npos);
  EXPECT_NE(http.head().find("User-Agent: svcdesk-server/"), std::string::npos);
  EXPECT_EQ(text(src.Tile(4, 5, 6)), "http-tile");  // from the cache
  EXPECT_EQ(http.requests(), 1);
#endif
  // Without a folder or URL the server draws the tile: a PNG.
  srv::TileSource own(srv::TileOptions{});
  Bytes png = own.Tile(2, 1, 3);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  EXPECT_TRUE(own.Tile(2, 4, 0).empty());  // outside the world
  std::filesystem::remove_all(dir);
}

#ifdef SVCDESK_SERVER_QT
// The demo map: the same picture on every request, streets and river running
// on across tile borders (a tile is exactly its part of a larger area), the
// mark in its corner only, and over the city more than bare land.
TEST(DemoMapTest, TilesAreDeterministicAndContinuousAcrossBorders) {
  const double lon = 49.1088, lat = 55.7963;  // the demo city
  auto tile_of = [&](int z) {
    const double n = std::ldexp(1.0, z), phi = lat * M_PI / 180;
    return std::pair<int, int>{
        static_cast<int>((lon + 180) / 360 * n),
        static_cast<int>((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n)};
  };
  // Pixels that differ by more than antialiasing's last bit.
  auto differing = [](const QImage& a, const QImage& b, int bx, int by) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(bx + x, by + y);
        if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
            std::abs(qBlue(p) - qBlue(q)) > 2)
          ++n;
      }
    return n;
  };
  for (int z : {12, 14, 16}) {
    SCOPED_TRACE(z);
    const auto [x, y] = tile_of(z);
    // Deterministic: the bytes of two drawings agree.
    EXPECT_EQ(srv::RenderDemoTile(z, x, y), srv::RenderDemoTile(z, x, y));
    // A 2 x 2 area and the four tiles it is made of.
    const QImage area = srv::DrawDemoArea(z, int64_t{x} * 256, int64_t{y} * 256, 512, 512);
    std::set<QRgb> colours;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const QImage t =
            srv::DrawDemoArea(z, int64_t{x + dx} * 256, int64_t{y + dy} * 256, 256, 256);
        EXPECT_EQ(differing(t, area, dx * 256, dy * 256), 0) << dx << "," << dy;
        for (int k = 0; k < 256; k += 4) colours.insert(t.pixel(k, k) & 0xFFFFFF);
      }
    EXPECT_GE(colours.size(), 3u) << "land, streets and houses or water";
    // The mark is in the bottom-left corner and nowhere else.
    const QImage marked = srv::DrawDemoTile(z, x, y);
    const QImage plain = srv::DrawDemoArea(z, int64_t{x} * 256, int64_t{y} * 256, 256, 256);
    EXPECT_GT(differing(marked.copy(0, 240, 80, 16), plain.copy(0, 240, 80, 16), 0, 0), 20);
    EXPECT_EQ(differing(marked.copy(0, 0, 256, 238), plain.copy(0, 0, 256, 238), 0, 0), 0);
  }
  // Far from the city: bare land.
  const QImage far = srv::DrawDemoArea(14, 100 * 256, 100 * 256, 256, 256);
  for (int k = 0; k < 256; k += 16) EXPECT_EQ(far.pixel(k, 255 - k) & 0xFFFFFF, 0xF2EFE9u);
}
#endif

}  // namespace
