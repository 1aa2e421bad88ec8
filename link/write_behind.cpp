#include "link/write_behind.h"

void TWriteBehind::Opened() {
  Drop();
  fileAt_ = 0;
  failed_ = false;
}

bool TWriteBehind::Put(int64_t pos, const uint8_t* data, size_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  const bool follows = !buf_.empty() && at_ + static_cast<int64_t>(buf_.size()) == pos;
  if (!follows || buf_.size() + n > kGather) {
    if (!Flush()) return false;
    at_ = pos;
  }
  if (buf_.capacity() < kGather) buf_.reserve(kGather);
  buf_.insert(buf_.end(), data, data + n);
  return true;
}

bool TWriteBehind::Flush() {
  if (failed_) return false;
  if (buf_.empty()) return true;
  // Pieces that follow one another need no seek.
  const bool placed = fileAt_ == at_ || f_.Seek(at_);
  const bool ok = placed && f_.Write(buf_.data(), static_cast<int64_t>(buf_.size()));
  fileAt_ = ok ? at_ + static_cast<int64_t>(buf_.size()) : -1;
  // Once a write failed the file has a hole: it stays failed until reopened.
  failed_ = !ok;
  buf_.clear();
  return ok;
}

void TWriteBehind::Drop() {
  std::vector<uint8_t>().swap(buf_);
  fileAt_ = -1;
}
