#include "foundation/fifo.h"

#include <utility>

namespace och_detail {

template <class Item>
void Ring<Item>::Resize(int n) {
  if (n < 0) n = 0;
  FSendBuf.resize(static_cast<size_t>(n));
  FSize = n;
  // Resizing happens before the queue is shared and to 0 before it goes; a
  // head or tail that no longer names a slot would address storage that is
  // gone, so the ring then starts over empty.
  if (n == 0 || BeginOc >= n || EndOc > n) {
    for (auto& item : FSendBuf) Item().swap(item);
    BeginOc = 0;
    EndOc = 0;
    Full = false;
  }
}

template <class Item>
bool Ring<Item>::Put(Item&& item) {
  if (EndOc >= 0 && EndOc < FSize) {
    if (EndOc == BeginOc && Full) return false;
    FSendBuf[static_cast<size_t>(EndOc)] = std::move(item);
    if (++EndOc >= FSize) EndOc = 0;
    if (EndOc == BeginOc) Full = true;
    return true;
  }
  // The tail is past the last slot: go on at slot 0 unless the head is there.
  if (BeginOc == 0 || FSize <= 0) return false;
  FSendBuf[0] = std::move(item);
  EndOc = 1;
  if (EndOc == BeginOc) Full = true;
  return true;
}

template <class Item>
void Ring<Item>::TakeHead(Item& out) {
  // The taker's old item is not freed here but by the next Put into this
  // slot, on the putting thread. Items are mostly made by the putting
  // thread, so its allocator takes the memory straight back for the next
  // item: a queue between two threads then costs no allocation in a stream,
  // and the allocator is not made to hand memory back to the system and
  // fetch it again, which on a virtual machine costs more than the copy.
  Item& slot = FSendBuf[static_cast<size_t>(BeginOc)];
  out.swap(slot);
  slot.clear();
  Advance();
}

template <class Item>
void Ring<Item>::Release() {
  Item().swap(FSendBuf[static_cast<size_t>(BeginOc)]);
  Advance();
}

template <class Item>
void Ring<Item>::Advance() {
  if (++BeginOc >= FSize) BeginOc = 0;
  if (BeginOc != EndOc) Full = false;
}

template <class Item>
int Ring<Item>::Items() const {
  if (Full) return FSize;
  return EndOc >= BeginOc ? EndOc - BeginOc : FSize - BeginOc + EndOc;
}

template class Ring<std::vector<uint8_t>>;
template class Ring<std::string>;

}  // namespace och_detail

// ---- OchFIFO ---------------------------------------------------------------

int OchFIFO::Size() const {
  svc::MutexLock g(lock_);
  return ring_.FSize;
}

void OchFIFO::PSize(int n) {
  svc::MutexLock g(lock_);
  ring_.Resize(n);
}

bool OchFIFO::PutSoob(const uint8_t* data, size_t len) {
  std::vector<uint8_t> item;
  if (data != nullptr && len > 0) item.assign(data, data + len);
  svc::MutexLock g(lock_);
  return ring_.Put(std::move(item));
}

bool OchFIFO::PutSoob(std::vector<uint8_t>&& item) {
  svc::MutexLock g(lock_);
  return ring_.Put(std::move(item));
}

bool OchFIFO::IsSoob() {
  svc::MutexLock g(lock_);
  return !ring_.Empty();
}

bool OchFIFO::GetSoob(std::vector<uint8_t>& out) {
  svc::MutexLock g(lock_);
  if (ring_.Empty()) return false;
  out = ring_.Head();
  return !out.empty();
}

bool OchFIFO::GetSoobD(std::vector<uint8_t>& out) {
  svc::MutexLock g(lock_);
  if (ring_.Empty()) return false;
  ring_.TakeHead(out);
  return !out.empty();
}

void OchFIFO::DeleteSoob() {
  svc::MutexLock g(lock_);
  if (!ring_.Empty()) ring_.Release();
}

int OchFIFO::Items() const {
  svc::MutexLock g(lock_);
  return ring_.Items();
}

// ---- OchFIFOJSON -----------------------------------------------------------

int OchFIFOJSON::Size() const {
  svc::MutexLock g(lock_);
  return ring_.FSize;
}

void OchFIFOJSON::PSize(int n) {
  svc::MutexLock g(lock_);
  ring_.Resize(n);
}

bool OchFIFOJSON::PutSoob(const std::string& text) {
  if (text.empty()) return false;
  std::string item = text;
  svc::MutexLock g(lock_);
  if (!ring_.Put(std::move(item))) return false;
  ++Count_;
  if (on_put_) on_put_();
  return true;
}

void OchFIFOJSON::SetOnPut(std::function<void()> f) {
  svc::MutexLock g(lock_);
  on_put_ = std::move(f);
}

bool OchFIFOJSON::IsSoob() {
  svc::MutexLock g(lock_);
  return !ring_.Empty();
}

bool OchFIFOJSON::GetSoob(std::string& out) {
  svc::MutexLock g(lock_);
  if (ring_.Empty()) return false;
  out = ring_.Head();
  return true;
}

bool OchFIFOJSON::GetSoobD(std::string& out) {
  svc::MutexLock g(lock_);
  if (ring_.Empty()) return false;
  ring_.TakeHead(out);
  return true;
}

void OchFIFOJSON::DeleteSoob() {
  svc::MutexLock g(lock_);
  if (!ring_.Empty()) ring_.Release();
}

int OchFIFOJSON::Items() const {
  svc::MutexLock g(lock_);
  return ring_.Items();
}

int OchFIFOJSON::Count() {
  svc::MutexLock g(lock_);
  return Count_;
}
