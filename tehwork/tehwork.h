// The technicians of the day, replayed from the event history: who is at
// which object, on the road, at lunch or in the office, and since when.
// Pure logic, no widgets: the main window feeds it the history and a lookup of
// the "object" table, and hands the result to the map.
#pragma once
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/history.h"
#include "tehwork/open_objects.h"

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
  bool operator==(const stru_tehwork&) const = default;
};

// What the replay needs of an object: its "addrnp - address" text. False when
// the object table has no record with that number (the address stays empty).
using TehObjectAddress = std::function<bool(int32_t number, std::string& address)>;

// A technician event as the replay read it: pool references for the texts
// (negative: none), kind -1 where the record type has none.
struct TTehWorkEvent {
  uint16_t Type = 0;
  uint8_t Hour = 0, Minute = 0, Second = 0;
  int32_t Object = 0, ObjectName = -1, Teh = -1, Kind = -1;
};

// What the replay did with each technician event, in the order of the
// history, for a reader that needs the day step by step rather than its end
// state (the day report). teh is the position of the entry in TehWork().
// Events the rules pass over silently (no technician name, the alarm-button
// check) are not told.
class TTehWorkFollower {
 public:
  virtual ~TTehWorkFollower() = default;
  // teh opened a work period at the event's object; pause: the kind is lunch,
  // office or exchange fund.
  virtual void Started(const TTehWorkEvent& ev, uint32_t teh, bool instruction, bool pause) = 0;
  // A start while teh's period is open: the object joined it (added), or it
  // was open already (nothing changed). pause: as for Started.
  virtual void Added(const TTehWorkEvent& ev, uint32_t teh, bool instruction, bool pause,
                     bool added) = 0;
  // An end took the event's object out of teh's period (teh need not be the
  // technician the end names); last: nothing is open any more.
  virtual void Closed(const TTehWorkEvent& ev, uint32_t teh, bool last) = 0;
  // The end itself, after its closes: named is the technician it names;
  // created: the end made that entry.
  virtual void Ended(const TTehWorkEvent& ev, uint32_t named, bool created) = 0;
  // An instruction start for a technician without an entry: nothing changes.
  virtual void Ignored(const TTehWorkEvent& ev) = 0;
};

class TTehWorkReplay {
 public:
  // Replays the whole history from an empty list. address is asked at most
  // once per object, and only for the objects the list ends up showing.
  void Rebuild(const THistoryData& history, const TehObjectAddress& address) {
    Rebuild(history, kWholeDay, address);
  }
  // The technicians as they were at last_minute (hour * 60 + minute): only
  // the events of that minute and before count, in index order.
  static constexpr int32_t kWholeDay = INT32_MAX;
  void Rebuild(const THistoryData& history, int32_t last_minute, const TehObjectAddress& address);
  // The whole history, telling follower every step on the way.
  void Rebuild(const THistoryData& history, const TehObjectAddress& address,
               TTehWorkFollower& follower);
  const std::vector<stru_tehwork>& TehWork() const { return work_; }
  // The minute of the earliest technician event of the history last
  // replayed, later ones included whatever the limit; -1 when it had none.
  int32_t FirstMinute() const { return first_minute_; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // A technician during the walk: numbers and pool references only. The
  // texts of stru_tehwork are written once per technician when the walk is
  // over; assigning them at every event cost more than the walk itself.
  enum class StatusCode : uint8_t { kOnObject, kOnRoad, kKind };
  enum class KindCode : uint8_t { kNone, kInstruction, kKind };
  struct TehState {
    std::string name;
    TOpenObjects open;      // at work while any
    int32_t kind_ref = -1;  // the work kind of the last start (also the status of a pause)
    int32_t object = 0;
    int32_t object_name_ref = -1;
    int32_t start = 0, end = 0;
    StatusCode status = StatusCode::kOnRoad;
    KindCode kind = KindCode::kNone;
    bool with_address = false;  // the object's address is to be asked for
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kNoName = kNone - 1;
  uint32_t Append(int32_t ref, std::string_view name);
  // The position of the technician named at a pool reference; kNone when the
  // name has no entry yet, kNoName when it is empty. A day names its few
  // technicians through the same few references, so they are looked up by
  // text once.
  uint32_t FindRef(int32_t ref, std::string_view memo) {
    const RefSlot& slot = name_slots_[SlotOf(ref)];
    if (slot.ref == ref) return slot.value;
    return FindName(ref, memo);
  }
  uint32_t FindName(int32_t ref, std::string_view memo);
  // What the work kind at this pool reference is, for the replay.
  enum class KindClass : uint32_t { kOther, kButtonCheck, kPause };
  KindClass ClassOf(int32_t ref, std::string_view memo) {
    const RefSlot& slot = kind_slots_[SlotOf(ref)];
    if (slot.ref == ref) return static_cast<KindClass>(slot.value);
    return Classify(ref, memo);
  }
  KindClass Classify(int32_t ref, std::string_view memo);
  // The slot of object n in objects_; a free one (kFree) when n is not there.
  size_t ObjectSlotOf(int32_t n) const;
  void GrowObjects();  // twice the slots, for a table that would be more than half full
  // Notes that teh_[teh] has object n open.
  void Hold(int32_t n, uint32_t teh);
  // What the replay reads of an event record.
  struct TehEvent {
    int32_t object, object_name, teh, kind;  // kind -1 where the type has none
    int32_t minute;
  };
  template <size_t teh_at, size_t kind_at>
  static TehEvent Read(const THistoryRecord& r);
  template <class F>
  void Start(const THistoryRecord& r, const TehEvent& ev, std::string_view memo, bool instruction,
             F& follow);
  template <class F>
  void End(const THistoryRecord& r, const TehEvent& ev, std::string_view memo, F& follow);
  template <class F>
  void Replay(const THistoryData& history, int32_t last_minute, const TehObjectAddress& address,
              F& follow);
  void Write(std::string_view memo, const TehObjectAddress& address);

  std::vector<stru_tehwork> work_;
  int32_t first_minute_ = -1;
  std::vector<TehState> teh_;
  // Name -> position in teh_; names are matched exactly, the first entry wins.
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> by_name_;
  // Object number -> the entries that have it open, so an end visits only
  // those. An open-addressed table of a few hundred objects and a pool of
  // list nodes: small enough to stay in the cache, where a node map was not.
  static constexpr uint32_t kFree = UINT32_MAX;     // ObjectSlot::head: slot unused
  static constexpr uint32_t kNoHolder = kFree - 1;  // ObjectSlot::head: nobody has it open
  struct ObjectSlot {
    int32_t number = 0;
    uint32_t head = kFree;  // first node in holds_
  };
  struct HoldNode {
    uint32_t teh;   // position in teh_
    uint32_t next;  // next node of the same object, or kNoHolder
  };
  std::vector<ObjectSlot> objects_;  // power-of-two size, at most half full
  size_t object_count_ = 0;
  std::vector<HoldNode> holds_;
  uint32_t free_hold_ = kNoHolder;  // nodes given back by ends, chained through next
  // Object number -> its address text, as the lookup gave it in this rebuild.
  std::unordered_map<int32_t, std::string> addresses_;
  // Small direct-mapped caches by pool reference: name -> position in teh_
  // or kNoName (entries are never removed during a rebuild, so a position
  // once found stays right) and kind -> its class. A miss only costs a lookup
  // by text. A negative reference names the empty text: kNoName, kOther.
  struct RefSlot {
    int32_t ref = -1;
    uint32_t value = 0;
  };
  static constexpr size_t kRefSlots = 512;
  static size_t SlotOf(int32_t ref) {
    return (static_cast<uint32_t>(ref) * 2654435761u) >> 23;  // 9 bits: 512 slots
  }
  static constexpr RefSlot kEmptyNameSlot{-1, kNoName};
  std::array<RefSlot, kRefSlots> name_slots_;
  std::array<RefSlot, kRefSlots> kind_slots_;
};
