/*
 * Holds one failure series per table in a map: Failed counts a failure and moves the table's due
 * time on, Due compares a moment against it, and Succeeded erases the series.
 */
#include "link/load_backoff.h"

#include "platform/text1251.h"

TLoadBackoff::TFailure TLoadBackoff::Failed(const std::string& table, int64_t now_ms) {
  TState& s = tables_[table];
  constexpr int kSteps = static_cast<int>(sizeof kDelaysMs / sizeof kDelaysMs[0]);
  // The delay is chosen by the count before this failure: the first gets 5000, the fourth and
  // later 120000.
  const int64_t delay = s.count < kSteps ? kDelaysMs[s.count] : kLastDelayMs;
  ++s.count;
  s.due_ms = now_ms + delay;
  return {s.count, delay};
}

bool TLoadBackoff::Succeeded(const std::string& table) {
  return tables_.erase(table) > 0;
}

bool TLoadBackoff::Due(const std::string& table, int64_t now_ms) const {
  const auto it = tables_.find(table);
  // A table that never failed is always due.
  return it == tables_.end() || now_ms >= it->second.due_ms;
}

std::string LoadProblemText(const std::string& table, const std::string& reason, int64_t delay_ms) {
  // Seconds are rounded up: 4500 ms is shown as 5 s.
  return W1251("Таблица ") + table + W1251(" не загружена: ") + reason + W1251(". Повтор через ") +
         std::to_string((delay_ms + 999) / 1000) + W1251(" с.");
}
