// The objects a technician has open during the replay, oldest first. A list
// is one or two long, and which of the two cannot be predicted from one event
// to the next: the first four numbers are kept inline and searched without a
// branch per element, the rest (rare) in a vector.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class TOpenObjects {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int32_t operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

  // Where n is; size() when it is not there.
  size_t Find(int32_t n) const {
    uint32_t hits = 0;
    for (size_t i = 0; i < kInline; ++i) hits |= static_cast<uint32_t>(inline_[i] == n) << i;
    hits &= (1u << std::min(size_, kInline)) - 1;
    if (hits != 0) return static_cast<size_t>(std::countr_zero(hits));
    if (size_ <= kInline) return size_;
    for (size_t i = 0; i < more_.size(); ++i)
      if (more_[i] == n) return kInline + i;
    return size_;
  }

  void Push(int32_t n) {
    if (size_ < kInline)
      inline_[size_] = n;
    else
      more_.push_back(n);
    ++size_;
  }

  // Just n.
  void Reset(int32_t n) {
    inline_[0] = n;
    size_ = 1;
    more_.clear();
  }

  // Removes the number at i < size(), keeping the order of the others.
  void Erase(size_t i) {
    if (i >= kInline) {
      more_.erase(more_.begin() + static_cast<ptrdiff_t>(i - kInline));
    } else {
      // Shifts the inline numbers past i down by one, without a branch on i.
      for (size_t j = 0; j + 1 < kInline; ++j) {
        const uint32_t past = 0u - static_cast<uint32_t>(j >= i);
        inline_[j] = static_cast<int32_t>((static_cast<uint32_t>(inline_[j + 1]) & past) |
                                          (static_cast<uint32_t>(inline_[j]) & ~past));
      }
      if (!more_.empty()) {
        inline_[kInline - 1] = more_.front();
        more_.erase(more_.begin());
      }
    }
    --size_;
  }

 private:
  static constexpr size_t kInline = 4;
  std::array<int32_t, kInline> inline_{};
  size_t size_ = 0;
  std::vector<int32_t> more_;
};
