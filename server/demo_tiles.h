// The demo's own map: when the server has no tile folder or tile server, it
// draws a quiet background for the demo city (land, streets on a slightly
// turned grid, blocks of houses, a few parks and a river) with a small
// "демо-карта" mark in a corner of each tile. Everything is drawn in world
// coordinates from fixed numbers, so a tile is the same on every request and
// streets run on across tile borders.
#pragma once
#include <cstdint>

#include "foundation/bytes.h"

#ifdef SVCDESK_SERVER_QT
#include <QImage>
#endif

namespace srv {

// The 256 x 256 PNG of tile z/x/y; empty without the image coder.
Bytes RenderDemoTile(int z, int x, int y);

#ifdef SVCDESK_SERVER_QT
// The map alone (no mark) for the w x h pixels whose top-left corner is world
// pixel (px, py) at zoom z: a tile is the area at (256 x, 256 y).
QImage DrawDemoArea(int z, int64_t px, int64_t py, int w, int h);
// The tile as drawn before it is encoded: the area with the mark.
QImage DrawDemoTile(int z, int x, int y);
#endif

}  // namespace srv
