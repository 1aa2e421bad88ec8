/*
 * Adds steady background traffic to a ServerCore. Tick, given the current time, runs Change and
 * Sending when their intervals are due. It logs the live record count of each table whenever that
 * line differs from the one last logged.
 */
#include "server/soak.h"

#include "platform/clock.h"
#include "platform/text1251.h"
#include "server/demo.h"
#include "server/log.h"

namespace srv {

SoakLoad::SoakLoad(ServerCore& core, int change_ms, int sending_ms, uint64_t seed, int64_t now_ms)
    : core_(core), change_ms_(change_ms), sending_ms_(sending_ms), rng_(seed ^ 0x50A4u) {
  // The first events come one full interval after construction.
  next_change_ = now_ms + change_ms_;
  next_sending_ = now_ms + sending_ms_;
  Log("soak: a change every " + std::to_string(change_ms_) + " ms, a sending every " +
      std::to_string(sending_ms_) + " ms; tables " + Counts());
}

void SoakLoad::Tick(int64_t now_ms) {
  bool changed = false;
  if (change_ms_ > 0 && now_ms >= next_change_) {
    // The next time counts from now, so a late tick does not replay missed intervals.
    next_change_ = now_ms + change_ms_;
    Change();
    changed = true;
  }
  if (sending_ms_ > 0 && now_ms >= next_sending_) {
    next_sending_ = now_ms + sending_ms_;
    Sending();
    changed = true;
  }
  if (!changed) return;
  const std::string counts = Counts();
  // Counts that did not change, as after an edit, are not logged again.
  if (counts == last_counts_) return;
  last_counts_ = counts;
  Log("soak: tables " + counts);
}

std::string SoakLoad::Counts() {
  std::string out;
  for (const auto& t : core_.store().tables()) {
    const int pd = t->def().Col("p_d");
    int alive = 0;
    for (int k = 0; k < t->Count(); ++k)
      if (pd < 0 || (t->row(k)[static_cast<size_t>(pd)].i & 1) == 0) ++alive;
    if (!out.empty()) out += ", ";
    out += t->def().name + " " + std::to_string(alive);
  }
  return out;
}

void SoakLoad::Change() {
  ServerTable* objects = core_.store().Table("object");
  if (objects == nullptr || objects->Count() == 0) return;
  const int n_abs = std::uniform_int_distribution<int>(1, objects->Count())(rng_);
  ++changes_;
  // The phone number comes from the change count: the first change writes "+7 843 5100001".
  core_.EditRecord("object", n_abs, {{"phone", "+7 843 5" + std::to_string(100000 + changes_)}});
}

void SoakLoad::Sending() {
  ServerTable* objects = core_.store().Table("object");
  const int count = objects != nullptr ? objects->Count() : 0;
  // With an empty object table a photo is still made, tied to number 1000.
  const int obj = count > 0 ? std::uniform_int_distribution<int>(0, count - 1)(rng_) : 0;
  const std::string name = "soak" + std::to_string(++sendings_) + ".jpg";
  core_.PutPhoto(name, DemoPhoto(5000 + sendings_, std::to_string(1000 + obj)));
  // Seconds from 2000-01-01 to the start of today; the record is stamped at noon.
  const int64_t day_start =
      static_cast<int64_t>(plat::Date() - plat::EncodeDate(2000, 1, 1)) * 86400;
  const auto& techs = DemoTechnicians();
  // Technicians take turns by sending number, and filename names the photo PutPhoto just stored.
  core_.AddRecord("mobphoto", {{"r_dt", std::to_string(day_start + 12 * 3600)},
                               {"number", std::to_string(1000 + obj)},
                               {"technik", techs[static_cast<size_t>(sendings_) % techs.size()]},
                               {"desc", plat::Utf8ToCp1251("Проверка")},
                               {"zam", "0"},
                               {"filename", "photo\\" + name}});
}

}  // namespace srv
