// Which sendings ("mobphoto" records) are new to the operator: those that
// came in after the table was loaded, told apart from the records a load
// brings (at start-up and after every reconnection), and which of them the
// operator has not looked at yet. No Qt: the photo page hands it what the
// table holds after each rebuild of its list.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

struct TSendingRow {
  int32_t n_abs = 0;
  std::string technik;  // Windows-1251, as the table holds them
  std::string number;
  std::string desc;
};

class TNewSendings {
 public:
  // One look at the whole table. loaded: its content is complete (a table
  // the link has reset for a new load is not); loads: table files loaded
  // into it so far. A look after a load (the first one included) takes the
  // records as they are; any other look returns the records it has not seen
  // before, in the order given, and counts them as unreviewed. Records gone
  // from the table are forgotten.
  std::vector<TSendingRow> Look(const std::vector<TSendingRow>& rows, bool loaded, int64_t loads);

  // The operator has looked at the sending (it was on the card in front of
  // him); false when it was not unreviewed.
  bool Reviewed(int32_t n_abs);
  // Nothing unreviewed any more (the announcements were switched off).
  void ClearUnreviewed() { unreviewed_.clear(); }

  int Unreviewed() const { return static_cast<int>(unreviewed_.size()); }
  // The unreviewed sendings in the order they came.
  const std::vector<int32_t>& UnreviewedList() const { return unreviewed_; }
  bool IsUnreviewed(int32_t n_abs) const;
  // A load has been seen: later records are new ones.
  bool Seeded() const { return seeded_; }

 private:
  bool seeded_ = false;
  int64_t loads_ = 0;
  std::unordered_set<int32_t> known_;
  std::vector<int32_t> unreviewed_;
};
