// A drawn picture as the bytes of its file: the last step of a demo tile and
// of a demo photo.
#pragma once
#ifdef SVCDESK_SERVER_QT
#include <QImage>

#include "foundation/bytes.h"

namespace srv {

// img coded as `format` ("PNG", "JPG"); quality -1: the coder's default.
// Empty when the format has no coder here.
Bytes ImageBytes(const QImage& img, const char* format, int quality = -1);

}  // namespace srv
#endif
