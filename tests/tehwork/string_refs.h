// The histories the tests write: the strings by their UTF-8 text (each is
// added to the writer once, in Windows-1251, and named by its reference
// after), and a day of technician events written as a real history.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// A technician event at h:m of the day.
struct Ev {
  uint16_t type;
  int h, m;
  int32_t object;
  const char* object_name;  // nullptr: negative reference
  const char* teh;          // UTF-8
  const char* kind;         // UTF-8; nullptr: none
};

// The events, in their order, as the history of 11.12.2026.
inline THistoryData WriteDay(const std::vector<Ev>& events) {
  THistoryWriter w(3, 2026, 12, 11);
  TStringRefs ref(w);
  for (const Ev& e : events) {
    const int32_t obj = ref(e.object_name);
    w.AddEvent(e.type, e.h, e.m, 0, e.object, obj, ref(e.teh), ref(e.kind));
  }
  return w.Data();
}

}  // namespace tehtest
