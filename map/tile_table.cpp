/*
 * Keeps a tile source's indexes in step with its slots. Every change to a slot runs Unindex before
 * it and Reindex or UpdateAwaited after it, so index_, by_use_, free_, awaited_ and requested_
 * keep matching the fields they are keyed on. A slot goes from Take and Fill to TakeAwaited, which
 * marks it requested, and then to SetData, or to Defer, or back to awaited once its give-up time
 * passes. Each change of data draws a new id from a counter shared by all sources.
 */
#include "map/tile_table.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {
// Starts at 1, so a slot that has had data never carries the initial id 0.
std::atomic<uint64_t> g_next_data_id{1};
}

TTileSource::TTileSource()
    : slots_(kSlots),
      ids_(kSlots, 0),
      retry_at_(kSlots, 0),
      failures_(kSlots, 0),
      unanswered_(kSlots, 0),
      give_up_at_(kSlots, 0) {
  // Slot 999 is never put into free_, and Reindex keeps it out of by_use_, so Take never hands it
  // out.
  for (int i = 0; i < kAssignable; ++i) free_.insert(free_.end(), i);
}

int TTileSource::Find(int32_t x, int32_t y, int32_t z) const {
  auto it = index_.find(Key{x, y, z});
  return it == index_.end() ? -1 : it->second;
}

int TTileSource::Take(double bound) {
  if (!free_.empty()) return *free_.begin();
  if (by_use_.empty()) return -1;
  // The scan would keep the first slot with the smallest time below `bound`;
  // with every time at or above it the oldest is taken all the same rather
  // than an invalid slot.
  (void)bound;
  // by_use_ is ordered by (LastUse, slot), so its first entry is the least recently used slot, the
  // lowest among equal times. Free puts it into free_, and the caller's Fill takes it out again.
  int slot = by_use_.begin()->second;
  Free(slot);
  return slot;
}

void TTileSource::Unindex(int slot) {
  const stru_OSM& s = slots_[static_cast<size_t>(slot)];
  if (!s.Used) return;
  auto it = index_.find(Key{s.X, s.Y, s.Z});
  // The slot check leaves the entry alone when another slot with the same coordinates owns it.
  if (it != index_.end() && it->second == slot) index_.erase(it);
  by_use_.erase({s.LastUse, slot});
}

void TTileSource::Reindex(int slot) {
  const stru_OSM& s = slots_[static_cast<size_t>(slot)];
  if (!s.Used) return;
  index_[Key{s.X, s.Y, s.Z}] = slot;
  if (slot < kAssignable) by_use_.insert({s.LastUse, slot});
}

void TTileSource::UpdateAwaited(int slot) {
  const stru_OSM& s = slots_[static_cast<size_t>(slot)];
  if (s.Used && s.Data.empty() && !s.Requested)
    awaited_.insert(slot);
  else
    awaited_.erase(slot);
}

void TTileSource::ForgetRequest(int slot) {
  stru_OSM& s = slots_[static_cast<size_t>(slot)];
  // The erase is keyed on give_up_at_ as it was set, so MarkRequested must call this before it
  // overwrites that value.
  if (s.Requested) requested_.erase({give_up_at_[static_cast<size_t>(slot)], slot});
  s.Requested = false;
}

void TTileSource::MarkRequested(int slot, int64_t now_ms) {
  ForgetRequest(slot);
  int& unanswered = unanswered_[static_cast<size_t>(slot)];
  // The wait is computed from the count before the increment: the first request waits 10000 ms,
  // and the next one in a row without a reply waits 20000 ms.
  const int64_t give_up = now_ms + ReplyWaitMs(unanswered);
  if (unanswered < 1000) ++unanswered;
  give_up_at_[static_cast<size_t>(slot)] = give_up;
  slots_[static_cast<size_t>(slot)].Requested = true;
  requested_.insert({give_up, slot});
}

int64_t TTileSource::ReplyWaitMs(int unanswered) {
  int64_t wait = kFirstReplyWaitMs;
  // Stopping at the cap keeps the doubling from overflowing with counts up to 1000. A count of 0
  // gives 10000, 1 gives 20000, 2 gives 40000, and 3 or more gives 80000, which is clamped to
  // 60000.
  for (int i = 0; i < unanswered && wait < kLongestReplyWaitMs; ++i) wait *= 2;
  return std::min(wait, kLongestReplyWaitMs);
}

void TTileSource::NewData(int slot) {
  ids_[static_cast<size_t>(slot)] = g_next_data_id++;
}

void TTileSource::Fill(int slot, int32_t x, int32_t y, int32_t z, Bytes data, double now) {
  if (!ValidSlot(slot)) return;
  // Unindex must see the old coordinates and LastUse, because its erases are keyed on them.
  Unindex(slot);
  ForgetRequest(slot);
  stru_OSM& s = slots_[static_cast<size_t>(slot)];
  s.Used = true;
  s.X = x;
  s.Y = y;
  s.Z = z;
  s.Data = std::move(data);
  s.LastUse = now;
  failures_[static_cast<size_t>(slot)] = 0;
  unanswered_[static_cast<size_t>(slot)] = 0;
  retry_at_[static_cast<size_t>(slot)] = 0;
  free_.erase(slot);
  // A new id makes any picture cached under the old id unreachable.
  NewData(slot);
  Reindex(slot);
  UpdateAwaited(slot);
}

void TTileSource::Touch(int slot, double now) {
  if (!ValidSlot(slot)) return;
  Unindex(slot);
  slots_[static_cast<size_t>(slot)].LastUse = now;
  Reindex(slot);
}

void TTileSource::Free(int slot) {
  if (!ValidSlot(slot)) return;
  Unindex(slot);
  ForgetRequest(slot);
  stru_OSM& s = slots_[static_cast<size_t>(slot)];
  s.Used = false;
  s.Data.clear();
  s.Data.shrink_to_fit();
  failures_[static_cast<size_t>(slot)] = 0;
  unanswered_[static_cast<size_t>(slot)] = 0;
  retry_at_[static_cast<size_t>(slot)] = 0;
  NewData(slot);
  if (slot < kAssignable) free_.insert(slot);
  UpdateAwaited(slot);
}

void TTileSource::SetRequested(int slot, bool requested, int64_t now_ms) {
  if (!ValidSlot(slot)) return;
  if (requested)
    MarkRequested(slot, now_ms);
  else
    ForgetRequest(slot);
  UpdateAwaited(slot);
}

void TTileSource::SetData(int slot, Bytes data) {
  if (!ValidSlot(slot)) return;
  ForgetRequest(slot);
  slots_[static_cast<size_t>(slot)].Data = std::move(data);
  failures_[static_cast<size_t>(slot)] = 0;
  unanswered_[static_cast<size_t>(slot)] = 0;
  retry_at_[static_cast<size_t>(slot)] = 0;
  // Empty data leaves a used slot awaited again, through UpdateAwaited.
  NewData(slot);
  UpdateAwaited(slot);
}

void TTileSource::Defer(int slot, int64_t retry_at_ms) {
  if (!ValidSlot(slot)) return;
  ++failures_[static_cast<size_t>(slot)];
  // A reply came, broken or not: the request was answered.
  unanswered_[static_cast<size_t>(slot)] = 0;
  retry_at_[static_cast<size_t>(slot)] = retry_at_ms;
}

int64_t TTileSource::NextDueMs() const {
  int64_t due = std::numeric_limits<int64_t>::max();
  // A slot whose retry_at_ is 0 makes the result 0, that is, due at once.
  for (int slot : awaited_) due = std::min(due, retry_at_[static_cast<size_t>(slot)]);
  if (!requested_.empty()) due = std::min(due, requested_.begin()->first);
  return due;
}

void TTileSource::RequestAllAgain() {
  // ForgetRequest erases the first entry on each pass, so the loop ends; a slot still without data
  // goes back into awaited_.
  while (!requested_.empty()) {
    const int slot = requested_.begin()->second;
    ForgetRequest(slot);
    UpdateAwaited(slot);
  }
  for (int slot : awaited_) {
    retry_at_[static_cast<size_t>(slot)] = 0;
    unanswered_[static_cast<size_t>(slot)] = 0;
  }
}

std::vector<int> TTileSource::TakeAwaited(int64_t now_ms) {
  std::vector<int> out;
  // Requests whose reply never came: awaited again, asked for below.
  while (!requested_.empty() && requested_.begin()->first <= now_ms) {
    const int slot = requested_.begin()->second;
    ForgetRequest(slot);
    // retry_at_ is cleared so the slot is taken again in this same call; unanswered_ is kept, so
    // its next wait is doubled.
    retry_at_[static_cast<size_t>(slot)] = 0;
    UpdateAwaited(slot);
  }
  if (awaited_.empty()) return out;
  for (auto it = awaited_.begin(); it != awaited_.end();) {
    int slot = *it;
    if (retry_at_[static_cast<size_t>(slot)] > now_ms) {
      ++it;
      continue;
    }
    MarkRequested(slot, now_ms);
    out.push_back(slot);
    // MarkRequested does not touch awaited_, so the slot is erased here to keep the set matching.
    it = awaited_.erase(it);
  }
  return out;
}
