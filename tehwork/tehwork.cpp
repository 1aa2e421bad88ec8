#include "tehwork/tehwork.h"

#include <algorithm>
#include <charconv>

#include "foundation/coding.h"
#include "platform/text1251.h"

namespace {

const std::string& KindAlarmButtonCheck() {
  return W1251("Проверка тревожных кнопок");
}

// ",n," written into a small buffer, for the OpenObjects text.
class ObjectMark {
 public:
  explicit ObjectMark(int32_t n) {
    buf_[0] = ',';
    char* end = std::to_chars(buf_ + 1, buf_ + sizeof(buf_) - 1, n).ptr;
    *end++ = ',';
    len_ = static_cast<size_t>(end - buf_);
  }
  std::string_view view() const { return {buf_, len_}; }

 private:
  char buf_[16];
  size_t len_;
};

bool IsTehEvent(uint16_t type) {
  switch (type) {
    case kHistWorkStarted:
    case kHistInstructionStarted:
    case kHistInstructionEnded1:
    case kHistInstructionEnded2:
    case kHistWorkEnded1:
    case kHistWorkEnded2:
    case kHistWorkEnded3:
      return true;
    default:
      return false;
  }
}

// The page's replay: no one follows, and the calls vanish when inlined.
struct NoFollower {
  template <class E>
  void Started(const THistoryRecord&, const E&, uint32_t, bool, bool) {}
  template <class E>
  void Added(const THistoryRecord&, const E&, uint32_t, bool, bool, bool) {}
  template <class E>
  void Closed(const THistoryRecord&, const E&, uint32_t, bool) {}
  template <class E>
  void Ended(const THistoryRecord&, const E&, uint32_t, bool) {}
  template <class E>
  void Ignored(const THistoryRecord&, const E&) {}
};

// Hands each step to a TTehWorkFollower.
struct Following {
  TTehWorkFollower& f;
  template <class E>
  static TTehWorkEvent Of(const THistoryRecord& r, const E& ev) {
    TTehWorkEvent e;
    e.Type = r.Type;
    e.Hour = r.Hour;
    e.Minute = r.Minute;
    e.Second = r.Second;
    e.Object = ev.object;
    e.ObjectName = ev.object_name;
    e.Teh = ev.teh;
    e.Kind = ev.kind;
    return e;
  }
  template <class E>
  void Started(const THistoryRecord& r, const E& ev, uint32_t teh, bool instruction, bool pause) {
    f.Started(Of(r, ev), teh, instruction, pause);
  }
  template <class E>
  void Added(const THistoryRecord& r, const E& ev, uint32_t teh, bool instruction, bool pause,
             bool added) {
    f.Added(Of(r, ev), teh, instruction, pause, added);
  }
  template <class E>
  void Closed(const THistoryRecord& r, const E& ev, uint32_t teh, bool last) {
    f.Closed(Of(r, ev), teh, last);
  }
  template <class E>
  void Ended(const THistoryRecord& r, const E& ev, uint32_t named, bool created) {
    f.Ended(Of(r, ev), named, created);
  }
  template <class E>
  void Ignored(const THistoryRecord& r, const E& ev) {
    f.Ignored(Of(r, ev));
  }
};

size_t HashOf(int32_t n) {
  return static_cast<size_t>((uint64_t{static_cast<uint32_t>(n)} * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

uint32_t TTehWorkReplay::Append(int32_t ref, std::string_view name) {
  const auto at = static_cast<uint32_t>(teh_.size());
  by_name_.emplace(std::string(name), at);
  teh_.emplace_back().name = name;
  name_slots_[SlotOf(ref)] = {ref, at};
  return at;
}

uint32_t TTehWorkReplay::FindName(int32_t ref, std::string_view memo) {
  const std::string_view name = HistoryPoolView(memo, ref);
  if (name.empty()) {
    name_slots_[SlotOf(ref)] = {ref, kNoName};
    return kNoName;
  }
  // A name without an entry is not remembered: the next start may add it.
  auto by = by_name_.find(name);
  if (by == by_name_.end()) return kNone;
  name_slots_[SlotOf(ref)] = {ref, by->second};
  return by->second;
}

TTehWorkReplay::KindClass TTehWorkReplay::Classify(int32_t ref, std::string_view memo) {
  const std::string_view kind = HistoryPoolView(memo, ref);
  KindClass c = KindClass::kOther;
  if (kind == KindAlarmButtonCheck())
    c = KindClass::kButtonCheck;
  else if (kind == W1251("Обед") || kind == W1251("Офис") || kind == W1251("Обменный фонд"))
    c = KindClass::kPause;
  kind_slots_[SlotOf(ref)] = {ref, static_cast<uint32_t>(c)};
  return c;
}

size_t TTehWorkReplay::ObjectSlotOf(int32_t n) const {
  const size_t mask = objects_.size() - 1;
  size_t i = HashOf(n) & mask;
  while (objects_[i].head != kFree && objects_[i].number != n) i = (i + 1) & mask;
  return i;
}

void TTehWorkReplay::GrowObjects() {
  std::vector<ObjectSlot> old(objects_.size() * 2);
  old.swap(objects_);
  for (const ObjectSlot& o : old)
    if (o.head != kFree) objects_[ObjectSlotOf(o.number)] = o;
}

// Hold, Read, Start and End are inlined into the walk loop of Rebuild, where
// each runs once per event: as calls, with their register saves and the event
// passed through memory, they cost a tenth of the replay.
[[gnu::always_inline]] inline void TTehWorkReplay::Hold(int32_t n, uint32_t teh) {
  size_t i = ObjectSlotOf(n);
  if (objects_[i].head == kFree) {
    if ((object_count_ + 1) * 2 > objects_.size()) {
      GrowObjects();
      i = ObjectSlotOf(n);
    }
    objects_[i] = {n, kNoHolder};
    ++object_count_;
  }
  uint32_t node = free_hold_;
  if (node != kNoHolder) {
    free_hold_ = holds_[node].next;
  } else {
    node = static_cast<uint32_t>(holds_.size());
    holds_.emplace_back();
  }
  holds_[node] = {teh, objects_[i].head};
  objects_[i].head = node;
}

// The walk hands out the whole payload of the record's type, so one test
// covers every field; a shorter payload reads field by field, as
// THistoryRecord::I32 reads it.
template <size_t teh_at, size_t kind_at>
[[gnu::always_inline]] inline TTehWorkReplay::TehEvent TTehWorkReplay::Read(
    const THistoryRecord& r) {
  constexpr size_t need = std::max(teh_at, kind_at) + 4;
  TehEvent ev;
  ev.minute = r.Hour * 60 + r.Minute;
  if (r.Payload != nullptr && r.PayloadSize >= need) {
    ev.object = DecodeFixed<int32_t>(r.Payload + 1);
    ev.object_name = DecodeFixed<int32_t>(r.Payload + 5);
    ev.teh = DecodeFixed<int32_t>(r.Payload + teh_at);
    ev.kind = kind_at != 0 ? DecodeFixed<int32_t>(r.Payload + kind_at) : -1;
  } else {
    ev.object = r.I32(1);
    ev.object_name = r.I32(5);
    ev.teh = r.I32(teh_at);
    ev.kind = kind_at != 0 ? r.I32(kind_at) : -1;
  }
  return ev;
}

template <class F>
[[gnu::always_inline]] inline void TTehWorkReplay::Start(const THistoryRecord& r,
                                                         const TehEvent& ev, std::string_view memo,
                                                         bool instruction, F& follow) {
  uint32_t at = FindRef(ev.teh, memo);
  if (at == kNoName) return;
  const KindClass kind_class = instruction ? KindClass::kOther : ClassOf(ev.kind, memo);
  if (kind_class == KindClass::kButtonCheck) return;
  if (instruction && at == kNone) {  // an instruction never introduces a technician
    follow.Ignored(r, ev);
    return;
  }
  const int32_t n = ev.object;
  if (at != kNone && !teh_[at].open.empty()) {
    TOpenObjects& open = teh_[at].open;
    const bool added = open.Find(n) == open.size();
    if (added) {
      open.Push(n);
      Hold(n, at);
    }
    follow.Added(r, ev, at, instruction, kind_class == KindClass::kPause, added);
    return;
  }
  if (at == kNone) at = Append(ev.teh, HistoryPoolView(memo, ev.teh));
  Hold(n, at);
  TehState& e = teh_[at];
  e.start = ev.minute;
  e.status = kind_class == KindClass::kPause ? StatusCode::kKind : StatusCode::kOnObject;
  e.kind = instruction ? KindCode::kInstruction : KindCode::kKind;
  e.kind_ref = ev.kind;
  e.open.Reset(n);
  // An event without an object leaves no address: the previous object's
  // would stand under a stage that is not there. A negative reference reads
  // as the empty name.
  e.object = ev.object_name < 0 ? -1 : n;
  e.object_name_ref = ev.object_name;
  e.with_address = ev.object_name >= 0;
  follow.Started(r, ev, at, instruction, kind_class == KindClass::kPause);
}

template <class F>
[[gnu::always_inline]] inline void TTehWorkReplay::End(const THistoryRecord& r, const TehEvent& ev,
                                                       std::string_view memo, F& follow) {
  const uint32_t named = FindRef(ev.teh, memo);
  if (named == kNoName) return;
  if (ClassOf(ev.kind, memo) == KindClass::kButtonCheck) return;
  const int32_t n = ev.object;
  // The end closes the object for everyone who has it open, not only the one named.
  ObjectSlot& o = objects_[ObjectSlotOf(n)];
  if (o.head != kFree) {
    uint32_t node = o.head;
    while (node != kNoHolder) {
      HoldNode& h = holds_[node];
      TehState& e = teh_[h.teh];
      const size_t place = e.open.Find(n);
      if (place != e.open.size()) {
        e.open.Erase(place);
        if (e.open.empty()) {
          e.status = StatusCode::kOnRoad;
          e.end = ev.minute;
        }
        follow.Closed(r, ev, h.teh, e.open.empty());
      }
      const uint32_t next = h.next;
      h.next = free_hold_;
      free_hold_ = node;
      node = next;
    }
    o.head = kNoHolder;
  }
  if (named != kNone) {
    follow.Ended(r, ev, named, false);
    return;
  }
  const uint32_t at = Append(ev.teh, HistoryPoolView(memo, ev.teh));
  TehState& e = teh_[at];
  e.status = StatusCode::kOnRoad;
  e.end = ev.minute;
  e.object = ev.object_name < 0 ? -1 : n;
  e.object_name_ref = ev.object_name;
  follow.Ended(r, ev, at, true);
}

void TTehWorkReplay::Write(std::string_view memo, const TehObjectAddress& address) {
  work_.reserve(teh_.size());
  for (TehState& s : teh_) {
    stru_tehwork& e = work_.emplace_back();
    e.Name = std::move(s.name);
    const std::string_view kind = HistoryPoolView(memo, s.kind_ref);
    switch (s.status) {
      case StatusCode::kOnObject:
        e.Status = W1251("На объекте");
        break;
      case StatusCode::kOnRoad:
        e.Status = W1251("В дороге");
        break;
      case StatusCode::kKind:
        e.Status = kind;
        break;
    }
    if (s.kind == KindCode::kInstruction)
      e.WorkKind = W1251("Инструктаж");
    else if (s.kind == KindCode::kKind)
      e.WorkKind = kind;
    e.AtWork = !s.open.empty();
    for (size_t i = 0; i < s.open.size(); ++i) e.OpenObjects += ObjectMark(s.open[i]).view();
    e.ObjectNumber = s.object;
    e.ObjectName = HistoryPoolView(memo, s.object_name_ref);
    // An object the table does not hold has no address (and no position on
    // the map). The table is asked once per object and rebuild, and only for
    // the objects the list shows: each question takes the table's lock.
    if (s.with_address && address) {
      auto [known, added] = addresses_.try_emplace(s.object);
      if (added && !address(s.object, known->second)) known->second.clear();
      e.Address = known->second;
    }
    e.StartMinute = s.start;
    e.EndMinute = s.end;
  }
}

template <class F>
void TTehWorkReplay::Replay(const THistoryData& history, int32_t last_minute,
                            const TehObjectAddress& address, F& follow) {
  work_.clear();
  teh_.clear();
  by_name_.clear();
  objects_.assign(std::max<size_t>(objects_.size(), 64), ObjectSlot{});
  object_count_ = 0;
  holds_.clear();
  free_hold_ = kNoHolder;
  addresses_.clear();
  name_slots_.fill(kEmptyNameSlot);
  kind_slots_.fill(RefSlot{});
  const std::string_view memo = history.Memo;
  THistoryWalk walk(history);
  THistoryRecord r;
  int32_t first = kWholeDay;
  while (walk.Next(r)) {
    // Every technician event is of a type x004..x007: one test passes over
    // the alarm-panel records that make up most of a day.
    if ((r.Type & 0x0FFC) != 0x0004 || !IsTehEvent(r.Type)) continue;
    // Events are filtered, not cut off at the first later one: a record that
    // came late with an earlier time still counts at its own minute.
    const int32_t minute = r.Hour * 60 + r.Minute;
    first = std::min(first, minute);
    if (minute > last_minute) continue;
    switch (r.Type) {
      case kHistWorkStarted:
        Start(r, Read<13, 17>(r), memo, false, follow);
        break;
      case kHistInstructionStarted:
        Start(r, Read<13, 0>(r), memo, true, follow);
        break;
      case kHistInstructionEnded1:
      case kHistInstructionEnded2:
        End(r, Read<13, 0>(r), memo, follow);
        break;
      case kHistWorkEnded2:
        End(r, Read<13, 17>(r), memo, follow);
        break;
      case kHistWorkEnded1:
      case kHistWorkEnded3:
        End(r, Read<9, 13>(r), memo, follow);
        break;
      default:
        break;
    }
  }
  first_minute_ = first == kWholeDay ? -1 : first;
  Write(memo, address);
}

void TTehWorkReplay::Rebuild(const THistoryData& history, int32_t last_minute,
                             const TehObjectAddress& address) {
  NoFollower none;
  Replay(history, last_minute, address, none);
}

void TTehWorkReplay::Rebuild(const THistoryData& history, const TehObjectAddress& address,
                             TTehWorkFollower& follower) {
  Following following{follower};
  Replay(history, kWholeDay, address, following);
}
