// Map tiles for "get_osm": read from a folder of z/x/y.png files, fetched from
// an HTTP tile server (cached on disk), or drawn here (the demo city's quiet
// map, marked "демо-карта") so that the map always shows something honest.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace srv {

struct TileOptions {
  std::string dir;        // folder of z/x/y.png, tried first
  std::string url;        // template with {z}, {x}, {y}, fetched when set
  std::string cache_dir;  // where fetched tiles are kept
  // A tile source that does not answer costs each tile at most this long.
  long connect_timeout_ms = 3000;
  long timeout_ms = 8000;
};

// Tiles are asked for from several threads at once.
class TileSource {
 public:
  explicit TileSource(TileOptions o) : o_(std::move(o)) {}
  // PNG bytes of the tile; empty only when it cannot be had at all.
  Bytes Tile(int z, int x, int y);
  // Breaks off fetches under way and makes later ones fail at once.
  void Cancel() { cancel_.store(true); }

 private:
  Bytes FromUrl(int z, int x, int y);
  const TileOptions o_;
  std::atomic<bool> cancel_{false};
};

// A 256 x 256 PNG of the demo map (demo_tiles.h).
Bytes RenderTile(int z, int x, int y);

// A 480 x 360 picture for the demo's photo sendings: coloured panels and the
// label digits; JPEG, or PNG when no JPEG coder is at hand; empty without Qt.
Bytes RenderPhoto(uint32_t seed, const std::string& label);

// The "data" of an "oldup" answer: the record set with command "Put_OSM" whose
// field "data" is the tile reply (x, y, z, map, source, 0, format 1 = PNG, 0,
// picture), in hexadecimal.
std::string PutOsmHex(int x, int y, int z, int map, int source, const Bytes& png);

}  // namespace srv
