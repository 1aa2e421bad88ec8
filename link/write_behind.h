// The incoming file's writer. Packets of a file mostly arrive in order, so
// they are gathered in memory and written in large pieces: one system call
// for a few hundred packets instead of one each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files.h"

class TWriteBehind {
 public:
  static constexpr size_t kGather = size_t{256} << 10;

  explicit TWriteBehind(plat::File& f) : f_(f) {}
  // A freshly opened file, positioned at 0.
  void Opened();
  // Puts n bytes at pos. False when the bytes gathered before could not be
  // written: the file then has holes and must be given up.
  bool Put(int64_t pos, const uint8_t* data, size_t n);
  // Writes what is gathered; false when this or an earlier write failed.
  bool Flush();
  // Forgets what is gathered (the transfer is given up) and its memory.
  void Drop();

 private:
  plat::File& f_;
  std::vector<uint8_t> buf_;
  int64_t at_ = 0;       // file position of buf_[0]
  int64_t fileAt_ = -1;  // the file's own position, -1 when unknown
  bool failed_ = false;
};
