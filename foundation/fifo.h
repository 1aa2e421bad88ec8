// Bounded locked ring queues. Capacity is fixed at creation (PSize, before any
// other thread uses the queue); a full queue refuses. Items are copies.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/mutex.h"

namespace och_detail {

// The ring shared by both queues; the queue's lock guards every call.
template <class Item>
class Ring {
 public:
  void Resize(int n);
  bool Empty() const { return BeginOc == EndOc && !Full; }
  bool Put(Item&& item);
  const Item& Head() const { return FSendBuf[static_cast<size_t>(BeginOc)]; }
  // Swaps the head item into `out` and releases its slot, which keeps what
  // `out` held, emptied, for the next Put to replace.
  void TakeHead(Item& out);
  void Release();  // releases the head slot and frees its item
  int Items() const;
  int FSize = 0;

 private:
  // Moves the head on past its slot, leaving the slot's item as it is.
  void Advance();

  std::vector<Item> FSendBuf;
  int BeginOc = 0;  // the oldest item
  int EndOc = 0;    // where the next item goes
  bool Full = false;
};

extern template class Ring<std::vector<uint8_t>>;
extern template class Ring<std::string>;

}  // namespace och_detail

class OchFIFO {
 public:
  OchFIFO() = default;
  explicit OchFIFO(int size) { PSize(size); }
  void PSize(int n);
  int Size() const;
  // An empty block is stored, but reads of it report false.
  bool PutSoob(const uint8_t* data, size_t len);
  bool PutSoob(const std::vector<uint8_t>& item) { return PutSoob(item.data(), item.size()); }
  // Takes the block over without copying it; on refusal `item` is left as it was.
  bool PutSoob(std::vector<uint8_t>&& item);
  bool IsSoob();
  // Copies the head; true only for a block that is not empty.
  bool GetSoob(std::vector<uint8_t>& out);
  // Takes the head; true only for a block that is not empty.
  bool GetSoobD(std::vector<uint8_t>& out);
  void DeleteSoob();
  int Items() const;  // items held now

 private:
  mutable svc::Mutex lock_;
  och_detail::Ring<std::vector<uint8_t>> ring_ GUARDED_BY(lock_);
};

class OchFIFOJSON {
 public:
  OchFIFOJSON() = default;
  explicit OchFIFOJSON(int size) { PSize(size); }
  void PSize(int n);
  int Size() const;
  // An empty text is refused.
  bool PutSoob(const std::string& text);
  bool IsSoob();
  bool GetSoob(std::string& out);
  bool GetSoobD(std::string& out);
  void DeleteSoob();
  int Items() const;  // items held now
  // Texts ever accepted; never decreases.
  int Count();
  // Called on the putting thread after each accepted text, with the queue's
  // lock held: keep it short and do not touch this queue from it. Once
  // SetOnPut returns, an earlier handler is no longer running.
  void SetOnPut(std::function<void()> f);

 private:
  mutable svc::Mutex lock_;
  std::function<void()> on_put_ GUARDED_BY(lock_);
  och_detail::Ring<std::string> ring_ GUARDED_BY(lock_);
  int Count_ GUARDED_BY(lock_) = 0;
};
