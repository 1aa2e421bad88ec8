#include "app/new_sendings.h"

#include <algorithm>

std::vector<TSendingRow> TNewSendings::Look(const std::vector<TSendingRow>& rows, bool loaded,
                                            int64_t loads) {
  std::vector<TSendingRow> fresh;
  // A table emptied for a new load says nothing about what is new: keeping
  // what was known makes the records the load brings back old ones.
  if (!loaded) return fresh;
  const bool load = !seeded_ || loads != loads_;
  seeded_ = true;
  loads_ = loads;
  std::unordered_set<int32_t> now;
  now.reserve(rows.size());
  for (const TSendingRow& r : rows) {
    if (!now.insert(r.n_abs).second) continue;
    if (load || known_.count(r.n_abs) != 0) continue;
    fresh.push_back(r);
    unreviewed_.push_back(r.n_abs);
  }
  // What went away was handled (moved, deleted) here or elsewhere.
  known_.swap(now);
  unreviewed_.erase(std::remove_if(unreviewed_.begin(), unreviewed_.end(),
                                   [this](int32_t n) { return known_.count(n) == 0; }),
                    unreviewed_.end());
  return fresh;
}

bool TNewSendings::Reviewed(int32_t n_abs) {
  auto it = std::find(unreviewed_.begin(), unreviewed_.end(), n_abs);
  if (it == unreviewed_.end()) return false;
  unreviewed_.erase(it);
  return true;
}

bool TNewSendings::IsUnreviewed(int32_t n_abs) const {
  return std::find(unreviewed_.begin(), unreviewed_.end(), n_abs) != unreviewed_.end();
}
