// Steady traffic for the soak benchmark, on top of the demo day's live
// events: a record change every change_ms (an object's phone number) and a
// new photo sending every sending_ms (a "mobphoto" record with a generated
// photo). Every step logs the record count of each table ("soak: tables
// object 5000, mobphoto 41, ..."), which the benchmark compares with what the
// workstation holds.
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "server/core.h"

namespace srv {

class SoakLoad {
 public:
  SoakLoad(ServerCore& core, int change_ms, int sending_ms, uint64_t seed, int64_t now_ms);
  // Runs whatever is due at now_ms (the server's thread, under its lock).
  void Tick(int64_t now_ms);
  // "object 5000, mobphoto 41, ...": records not deleted, every table.
  std::string Counts();

 private:
  void Change();
  void Sending();

  ServerCore& core_;
  const int change_ms_, sending_ms_;
  std::mt19937_64 rng_;
  int64_t next_change_ = 0, next_sending_ = 0;
  int changes_ = 0, sendings_ = 0;
  std::string last_counts_;
};

}  // namespace srv
