// When a table whose load failed is asked for again. A table that cannot be
// loaded (no memory for it, a file that cannot be read, a transfer that
// stalls) must not turn into a loop of requests and full downloads: each
// failure in a row puts the next request further off, 5 s, 15 s, 45 s and
// then every 2 minutes, until a load succeeds.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class TLoadBackoff {
 public:
  static constexpr int64_t kDelaysMs[] = {5000, 15000, 45000};
  static constexpr int64_t kLastDelayMs = 120000;
  // From this failure in a row on, the operator is told.
  static constexpr int kShownFrom = 2;

  struct TFailure {
    int count = 0;         // failures in a row, this one included
    int64_t delay_ms = 0;  // until the next request
  };
  // A failed load of `table` at `now_ms`.
  TFailure Failed(const std::string& table, int64_t now_ms);
  // A load of `table` succeeded: the next failure starts the series again.
  // True when the table had failed.
  bool Succeeded(const std::string& table);
  // True when `table` may be asked for at `now_ms`.
  bool Due(const std::string& table, int64_t now_ms) const;

 private:
  struct TState {
    int count = 0;
    int64_t due_ms = 0;
  };
  std::map<std::string, TState> tables_;
};

// What the operator is shown (Windows-1251): "Таблица object не загружена:
// <reason>. Повтор через 45 с."
std::string LoadProblemText(const std::string& table, const std::string& reason, int64_t delay_ms);
