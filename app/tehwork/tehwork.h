// The technicians of the day, replayed from the event history: who is at
// which object, on the road, at lunch or in the office, and since when.
// Pure logic, no widgets: the main window feeds it the history and a lookup of
// the "object" table, and hands the result to the map.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/history/history.h"

struct stru_tehwork {
  std::string Name;
  std::string Status;
  bool AtWork = false;
  std::string OpenObjects;  // ",5,,7,": one ",n," per open object
  int32_t ObjectNumber = 0;
  std::string ObjectName;
  std::string Address;
  std::string WorkKind;
  int32_t StartMinute = 0;
  int32_t EndMinute = 0;
};

// What the replay needs of an object: its "addrnp - address" text. False when
// the object table has no record with that number (the address stays empty).
using TehObjectAddress = std::function<bool(int32_t number, std::string& address)>;

class TTehWorkReplay {
 public:
  // Replays the whole history from an empty list.
  void Rebuild(const THistoryData& history, const TehObjectAddress& address);
  const std::vector<stru_tehwork>& TehWork() const { return work_; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  stru_tehwork& Append(std::string_view name);
  // The entry of a technician by the name's pool reference: a day names its
  // few technicians through the same few references, so they are looked up by
  // text once.
  stru_tehwork* FindRef(int32_t ref, std::string_view name);
  stru_tehwork& AppendRef(int32_t ref, std::string_view name);
  // What the work kind at this pool reference is, for the replay.
  enum class KindClass : uint32_t { kOther, kButtonCheck, kPause };
  KindClass ClassOf(int32_t ref, std::string_view kind);
  void SetObject(stru_tehwork& e, int32_t name_ref, int32_t n, std::string_view object_name,
                 const TehObjectAddress& address);
  void Start(const THistoryRecord& r, const THistoryData& h, const TehObjectAddress& address,
             bool instruction);
  void End(const THistoryRecord& r, const THistoryData& h, size_t name_at, size_t kind_at);

  std::vector<stru_tehwork> work_;
  // Name -> position in work_; names are matched exactly, the first entry wins.
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> by_name_;
  // Object number -> the entries (positions in work_) that have it in
  // OpenObjects, so an end visits only those. An entry holds a number at most
  // once, and one at work always holds at least one.
  std::unordered_map<int32_t, std::vector<size_t>> holders_;
  // Object number -> its address text, as the lookup gave it in this rebuild.
  std::unordered_map<int32_t, std::string> addresses_;
  // Small direct-mapped caches by pool reference: name -> position in work_
  // (entries are never removed during a rebuild, so a position once found
  // stays right) and kind -> its class. A miss only costs a lookup by text.
  struct RefSlot {
    int32_t ref = -1;  // a negative reference names the empty text, class kOther
    uint32_t value = 0;
  };
  static constexpr size_t kRefSlots = 512;
  static size_t SlotOf(int32_t ref) {
    return (static_cast<uint32_t>(ref) * 2654435761u) >> 23;  // 9 bits: 512 slots
  }
  std::array<RefSlot, kRefSlots> name_slots_;
  std::array<RefSlot, kRefSlots> kind_slots_;
};
