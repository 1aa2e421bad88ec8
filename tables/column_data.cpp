/*
 * Copies whole columns between the byte layouts of the table and cache files and the arrays of
 * Stru_Data. The type's row from ColumnTypeOf decides which array a column uses. AssignRecords
 * reaches that array through WithColumnArray and fills it with Fill, whose Unaligned iterator
 * decodes each element straight from the bytes. ReadColumnDescriptor decodes one fixed-size
 * descriptor, and ReadDictionary wraps a ByteReader as the input that the generic dictionary walk
 * in the header expects.
 */
#include "tables/column_data.h"

#include <iterator>

#include "foundation/coding.h"
#include "tables/column_type.h"

namespace tables {

namespace {

// Reads values of T from unaligned bytes, so that a vector can be built from
// the file in one pass (no zero fill before the copy).
template <typename T>
struct Unaligned {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;
  const uint8_t* p;
  T operator*() const { return DecodeFixed<T>(p); }
  Unaligned& operator++() {
    p += sizeof(T);
    return *this;
  }
  Unaligned operator++(int) {
    Unaligned o = *this;
    p += sizeof(T);
    return o;
  }
  // The difference lets std::vector::assign count the elements first and allocate once: two
  // pointers 12 bytes apart, at int32_t, give 3.
  difference_type operator-(const Unaligned& o) const {
    return (p - o.p) / static_cast<difference_type>(sizeof(T));
  }
  Unaligned& operator--() {
    p -= sizeof(T);
    return *this;
  }
  Unaligned operator--(int) {
    Unaligned o = *this;
    p -= sizeof(T);
    return o;
  }
  Unaligned operator+(difference_type n) const { return {p + n * sizeof(T)}; }
  Unaligned operator-(difference_type n) const { return {p - n * sizeof(T)}; }
  Unaligned& operator-=(difference_type n) {
    p -= n * sizeof(T);
    return *this;
  }
  Unaligned& operator+=(difference_type n) {
    p += n * sizeof(T);
    return *this;
  }
  T operator[](difference_type n) const { return *(*this + n); }
  bool operator==(const Unaligned& o) const { return p == o.p; }
  bool operator!=(const Unaligned& o) const { return p != o.p; }
  bool operator<(const Unaligned& o) const { return p < o.p; }
};

template <typename T>
void Fill(std::vector<T>& v, const uint8_t* src, int32_t r) {
  // A count of zero or less leaves the array empty; otherwise src must hold r * sizeof(T) bytes,
  // which LoadColumnCache checks with rd.Has before it calls AssignRecords.
  if (r <= 0) {
    v.clear();
    return;
  }
  v.assign(Unaligned<T>{src}, Unaligned<T>{src + sizeof(T) * static_cast<size_t>(r)});
}

}  // namespace

// Offsets: number at 0, name from 4 up to the type byte at 20, Size at 21, SprSize at 25, listSize
// at 33; bytes 29 to 32 are skipped.
ColumnDescriptor ReadColumnDescriptor(const uint8_t* p) {
  ColumnDescriptor d;
  d.nf.n_abs = DecodeFixed<int32_t>(p);
  d.nf.name = DecodeShortString(p + 4, 15);
  d.nf.TypeField = p[20];
  d.nf.Size = DecodeFixed<int32_t>(p + 21);
  d.nf.SprSize = DecodeFixed<int32_t>(p + 25);
  d.listSize = DecodeFixed<int32_t>(p + 33);
  return d;
}

bool IsFixedKind(uint8_t type) {
  const ColumnType& ct = ColumnTypeOf(type);
  return ct.array != ColumnArray::kNone && ct.extra == ColumnExtra::kNone;
}

int64_t RecordBytes(uint8_t type, int32_t size) {
  const ColumnType& ct = ColumnTypeOf(type);
  return ct.array == ColumnArray::kSized ? size : ct.size;
}

void AssignRecords(Stru_Data& d, uint8_t type, int32_t size, const uint8_t* src, int32_t r) {
  const ColumnArray a = ColumnTypeOf(type).array;
  if (a == ColumnArray::kSized) {
    // Sized types copy size * r bytes into DataByte, with the product taken in 64 bits: Size 20
    // and 3 records give 60 bytes.
    d.DataByte.assign(src, src + int64_t{size} * r);
    return;
  }
  WithColumnArray(a, [&](auto m) { Fill(d.*m, src, r); });
}

namespace {

// A cache's bytes as the dictionary walk reads them.
struct BufferEntries {
  // A buffer's Has is exact, so the dictionary walk may reserve the claimed count up front.
  static constexpr bool kExactFit = true;
  ByteReader& rd;
  bool Fits(uint64_t n) const { return rd.Has(n); }
  bool Code(uint8_t* p, size_t n) { return rd.Read(p, n); }
  bool Text(std::string& s) { return rd.ShortString(s); }
};

}  // namespace

bool ReadDictionary(ByteReader& rd, uint8_t type, int64_t n, Stru_Data* d) {
  BufferEntries in{rd};
  return ReadDictionaryFrom(in, type, n, d);
}

}  // namespace tables
