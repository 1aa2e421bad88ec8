/*
 * Composes the status line from the link status. When connected and logged in, it gives the
 * server, the user, since when, and any load problem. Otherwise it gives the address being tried,
 * any lookup problem, the last disconnect, and a note that reconnecting goes on.
 */
#include "app/status_line.h"

#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text1251.h"

namespace {

std::string Clock(double dt, double now) {
  int h = 0, mi = 0, s = 0, ms = 0;
  plat::DecodeTime(dt, h, mi, s, ms);
  char buf[48];
  // On the same day (equal whole part of the date-time) only the time is shown; another day adds
  // dd.mm.yyyy.
  if (std::floor(dt) == std::floor(now)) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
  } else {
    int y = 0, mo = 0, d = 0;
    plat::DecodeDate(dt, y, mo, d);
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d, mo, y, h, mi, s);
  }
  return buf;
}

}  // namespace

std::string StatusLineText(const TLinkStatus& s, bool connected, double now) {
  if (connected && s.LoggedIn) {
    std::string text = W1251("Связь с сервером ") + s.Where() + W1251(", пользователь ") + s.User +
                       W1251(", с ") + Clock(s.Since, now);
    if (!s.LoadProblem.empty()) text += ". " + s.LoadProblem;
    return text;
  }
  std::string text = W1251("Нет связи с сервером");
  if (!s.Host.empty()) text += " " + s.Where();
  if (!s.Problem.empty()) text += W1251(" (адрес не найден: ") + s.Problem + ")";
  if (s.LastCode != 0) {
    text += W1251(". Последний разрыв в ") + Clock(s.LastTime, now) + ": " + s.LastReason;
    // Only a positive code is shown; -1 (a refusal) gives the reason alone.
    if (s.LastCode > 0) text += W1251(" (код ") + std::to_string(s.LastCode) + ")";
  }
  text += W1251(". Идёт повторное соединение...");
  return text;
}
