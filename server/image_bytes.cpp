/*
 * Encodes a QImage into an in-memory QBuffer as the given format and returns its bytes, or nothing
 * when saving fails.
 */
#include "server/image_bytes.h"

#ifdef SVCDESK_SERVER_QT
#include <QBuffer>
#include <QByteArray>

namespace srv {

Bytes ImageBytes(const QImage& img, const char* format, int quality) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, format, quality)) return {};
  return Bytes(out.begin(), out.end());
}

}  // namespace srv
#endif
