// The strings of a history the tests write, by their UTF-8 text: each is
// added to the writer once, in Windows-1251, and named by its reference after.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "history/history_writer.h"
#include "platform/text1251.h"

namespace tehtest {

class TStringRefs {
 public:
  explicit TStringRefs(THistoryWriter& w) : w_(w) {}
  // The reference of the text; nullptr: -1, no string.
  int32_t operator()(const char* utf8) {
    if (utf8 == nullptr) return -1;
    auto it = refs_.find(utf8);
    if (it != refs_.end()) return it->second;
    return refs_[utf8] = w_.AddString(plat::Utf8ToCp1251(utf8));
  }

 private:
  THistoryWriter& w_;
  std::map<std::string, int32_t> refs_;
};

}  // namespace tehtest
