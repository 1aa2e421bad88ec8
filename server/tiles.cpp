/*
 * Supplies map tiles and synthetic photos, and wraps a tile for a workstation. TileSource::Tile
 * tries a tile folder, then a URL template fetched with libcurl into an optional disk cache, then
 * a generated demo tile. A cancel flag stops fetches, both before they start and through libcurl's
 * progress callback. The Qt and libcurl parts compile only when their macros are defined;
 * otherwise those functions return empty bytes. PutOsmHex packs a tile into a one-record record
 * set as hex.
 */
#include "server/tiles.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "foundation/json.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "records/records.h"
#include "server/demo_tiles.h"
#include "server/log.h"
#include "server/table.h"

#ifdef SVCDESK_SERVER_QT
#include <QImage>
#include <QPainter>

#include "server/image_bytes.h"
#endif
#ifdef SVCDESK_SERVER_CURL
#include <curl/curl.h>
#endif

namespace srv {

namespace {
// Zoom 0..22, and x and y within 0..2^z - 1, so zoom 2 allows 0..3. The shift is 64-bit.
bool ValidTile(int z, int x, int y) {
  if (z < 0 || z > 22) return false;
  int64_t n = int64_t{1} << z;
  return x >= 0 && y >= 0 && x < n && y < n;
}

// Each placeholder is replaced wherever it appears.
std::string Expand(std::string t, int z, int x, int y) {
  auto rep = [&t](const std::string& key, int v) {
    for (size_t p; (p = t.find(key)) != std::string::npos;)
      t.replace(p, key.size(), std::to_string(v));
  };
  rep("{z}", z);
  rep("{x}", x);
  rep("{y}", y);
  return t;
}

#ifdef SVCDESK_SERVER_QT
// 3 x 5 glyphs, one row per 3 bits, so no font (and no QGuiApplication) is needed.
const uint16_t* Glyph(char c) {
  static const uint16_t digits[10][5] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const uint16_t slash[5] = {1, 1, 2, 4, 4};
  if (c >= '0' && c <= '9') return digits[c - '0'];
  if (c == '/') return slash;
  return nullptr;
}

// Bit 4 of a glyph row is its left column. Each character advances 4 * scale pixels (three columns
// and a gap), so scale 8 gives 32 pixels. Characters without a glyph leave a blank space.
void DrawText(QPainter& p, int x0, int y0, int scale, const std::string& text, QColor color) {
  for (char c : text) {
    if (const uint16_t* g = Glyph(c)) {
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (g[row] & (4 >> col))
            p.fillRect(x0 + col * scale, y0 + row * scale, scale, scale, color);
    }
    x0 += 4 * scale;
  }
}
#endif
}  // namespace

Bytes RenderTile(int z, int x, int y) {
  return RenderDemoTile(z, x, y);
}

Bytes RenderPhoto(uint32_t seed, const std::string& label) {
#ifdef SVCDESK_SERVER_QT
  QImage img(480, 360, QImage::Format_RGB32);
  // Each channel is 90..209, taken from a different part of the seed, so seed 0 gives grey 90.
  auto channel = [seed](int shift) { return 90 + static_cast<int>((seed >> shift) % 120); };
  img.fill(QColor(channel(0), channel(7), channel(14)));
  {
    QPainter p(&img);
    p.fillRect(60, 50, 360, 240, QColor(0xE8, 0xE4, 0xDA));
    p.fillRect(90, 80, 140, 90, QColor(channel(3), 0x50, 0x40));
    p.fillRect(250, 80, 140, 180, QColor(0x40, channel(5), 0x60));
    for (int i = 0; i < 5; ++i)
      p.fillRect(100 + i * 24, 200, 14, 60, QColor(0x30, 0x30, 0x30 + 30 * i));
    DrawText(p, 70, 300, 8, label, QColor(255, 255, 255));
  }
  // Tries JPG first and then PNG, both with 80 as the third argument, and returns empty if both
  // fail.
  for (const char* format : {"JPG", "PNG"}) {
    Bytes out = ImageBytes(img, format, 80);
    if (!out.empty()) return out;
  }
  return {};
#else
  (void)seed;
  (void)label;
  return {};
#endif
}

#ifdef SVCDESK_SERVER_CURL
namespace {
size_t Collect(char* p, size_t size, size_t n, void* user) {
  auto* out = static_cast<Bytes*>(user);
  // Once more than 8 MiB has been collected, returning 0 makes libcurl abort. The check comes
  // before the insert, so the total can go one chunk past the limit.
  if (out->size() > (8u << 20)) return 0;
  out->insert(out->end(), p, p + size * n);
  return size * n;
}
int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Nonzero aborts the transfer as soon as cancel_ is set.
  return static_cast<std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}
}  // namespace
#endif

Bytes TileSource::FromUrl(int z, int x, int y) {
#ifdef SVCDESK_SERVER_CURL
  std::string name = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
  std::string cached = plat::JoinPath(o_.cache_dir, name);
  Bytes out;
  // A cached tile is served without any network access.
  if (!o_.cache_dir.empty() && plat::ReadWholeFile(cached, out, 8 << 20) && !out.empty())
    return out;
  out.clear();
  if (cancel_.load()) return {};
  // Once for the process, before threads use libcurl.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global) return {};
  CURL* c = curl_easy_init();
  if (!c) return {};
  std::string url = Expand(o_.url, z, x, y);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   "svcdesk-server/" SVCDESK_VERSION " (stand-in tile relay)");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o_.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o_.timeout_ms);
  // Keeps libcurl's timeouts from using signals in a threaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Needed for libcurl to call the progress function at all.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancel_);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  long code = 0;
  // Only a 200 reply with a body counts.
  bool ok = curl_easy_perform(c) == CURLE_OK &&
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
  curl_easy_cleanup(c);
  if (!ok || out.empty()) {
    Log("tile " + url + " not fetched");
    return {};
  }
  if (!o_.cache_dir.empty()) {
    plat::ForceDirectories(
        plat::JoinPath(o_.cache_dir, std::to_string(z) + "/" + std::to_string(x)));
    // Two workers may fetch the same tile: each writes its own file and
    // renames it into place.
    std::ostringstream own;
    own << cached << "." << std::this_thread::get_id();
    // rename returns nonzero on failure; the temporary file is then deleted and the tile is still
    // returned.
    if (plat::WriteFileAtomic(own.str(), out) && std::rename(own.str().c_str(), cached.c_str()))
      std::remove(own.str().c_str());
  }
  return out;
#else
  (void)z;
  (void)x;
  (void)y;
  return {};
#endif
}

// An out-of-range tile gives empty bytes; an empty folder or URL option skips that source.
Bytes TileSource::Tile(int z, int x, int y) {
  if (!ValidTile(z, x, y)) return {};
  if (!o_.dir.empty()) {
    Bytes b;
    std::string path = plat::JoinPath(o_.dir, Expand("{z}/{x}/{y}.png", z, x, y));
    if (plat::ReadWholeFile(path, b, 8 << 20) && !b.empty()) return b;
  }
  if (!o_.url.empty()) {
    Bytes b = FromUrl(z, x, y);
    if (!b.empty()) return b;
  }
  return RenderTile(z, x, y);
}

// The reply holds x, y, z, map and source, a zero, then a 1 and a 0 before the PNG bytes.
std::string PutOsmHex(int x, int y, int z, int map, int source, const Bytes& png) {
  Bytes reply;
  for (int v : {x, y, z, map, source, 0}) PutFixed32(reply, v);
  reply.push_back(1);  // PNG
  reply.push_back(0);
  reply.insert(reply.end(), png.begin(), png.end());
  // The record set in its byte form, written here because the tile bytes go into
  // a fixed-size field as wide as the tile: one group "main" with the fields
  // dn_abs, command (short string) and data (byte block), and one record.
  Bytes rs;
  PutFixed32(rs, 0);
  PutFixed32(rs, 0);
  PutDouble(rs, plat::Now());
  PutFixed32(rs, 0);
  PutFixed32(rs, 1);  // groups
  PutFixed32(rs, 1);  // group id
  // Next dn_abs is 2 because the one record uses 1.
  PutFixed32(rs, 2);  // next dn_abs
  PutShortString(rs, "main");
  PutFixed32(rs, 3);  // fields
  auto field = [&rs](int id, const char* name, uint8_t type, int32_t size) {
    PutFixed32(rs, id);
    PutShortStringField(rs, 15, name);
    rs.push_back(type);
    PutFixed32(rs, size);
    PutFixed32(rs, 0);
  };
  field(1, "dn_abs", kGFInteger, 4);
  field(2, "command", kGFString, 0);
  // The data field's size equals the reply's length.
  field(3, "data", kGFBytes, static_cast<int32_t>(reply.size()));
  PutFixed32(rs, 1);  // records
  Bytes rec;
  PutFixed32(rec, 1);
  PutShortString(rec, "Put_OSM");
  rec.insert(rec.end(), reply.begin(), reply.end());
  // Each record is prefixed with its byte length.
  PutFixed32(rs, static_cast<int32_t>(rec.size()));
  rs.insert(rs.end(), rec.begin(), rec.end());
  return BytesToHex(rs);
}

}  // namespace srv
