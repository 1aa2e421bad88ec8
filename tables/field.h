// A column of a replicated table: one value array per storage kind, indexed by
// the record's absolute position, plus the edit buffer of the pending change.
// Its state is guarded by the owning table's lock: the readers and writers
// below check it (a debug build stops when the caller does not hold it), and
// the table's own code and its tests reach the state through
// TBaseClient::Col, which the lock analysis checks at every call.
#pragma once
#include <cassert>
#include <cstdint>
#include <string>

#include "tables/base_client.h"
#include "tables/field_types.h"

class FieldGFB {
 public:
  explicit FieldGFB(TBaseClient* owner) : GFBase(owner) {}
  FieldGFB(const FieldGFB&) = delete;
  FieldGFB& operator=(const FieldGFB&) = delete;

  // Values of the record at the table's read cursor (RecNoTemp).
  std::string GetAsString();
  int32_t GetAsInteger();
  float GetAsFloat();
  double GetAsDateTime();
  // Fill the edit buffer; ignored unless the table is adding or editing.
  void SetAsInteger(int32_t v);
  void SetAsString(const std::string& s);
  // Stores the text and switches the column's filter on when it is not empty.
  void SetFilter(const std::string& text);

  // The same reads at an explicit absolute position (the table lock must be held).
  std::string StringAt(int32_t p) const;
  int32_t IntegerAt(int32_t p);
  float FloatAt(int32_t p) const;
  double DateTimeAt(int32_t p) const;
  // The column's type code (the table lock must be held).
  uint8_t Type() const;

  // The owning table's lock is held by this thread: the analysis takes it so
  // from here on, and a debug build checks it.
  void AssertHeld() const ASSERT_CAPABILITY(GFBase->mutex_) { GFBase->AssertHeld(); }

 private:
  friend class TBaseClient;

  std::string LookupText(uint32_t code) const REQUIRES(GFBase->mutex_);
  std::string PoolText(int32_t p) const REQUIRES(GFBase->mutex_);
  bool Marked() const REQUIRES(GFBase->mutex_) { return c_.Temp.TypeField != 0; }
  const Stru_Column& State() const REQUIRES(GFBase->mutex_) { return c_; }

  TBaseClient* const GFBase;
  Stru_Column c_ GUARDED_BY(GFBase->mutex_);
};

inline Stru_Column& TBaseClient::Col(FieldGFB& f) {
  assert(f.GFBase == this);
  f.AssertHeld();
  return f.c_;
}

inline const Stru_Column& TBaseClient::Col(const FieldGFB& f) {
  assert(f.GFBase == this);
  f.AssertHeld();
  return f.c_;
}
