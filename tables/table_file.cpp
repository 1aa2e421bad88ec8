// The table file the server delivers: header, column descriptors, then data
// blocks; possibly zlib-compressed as a whole. Loading it also rewrites the
// table's cache files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "foundation/coding.h"
#include "platform/files.h"
#include "tables/base_client.h"
#include "tables/cache.h"
#include "tables/column_data.h"
#include "tables/column_type.h"
#include "tables/source.h"

namespace {

using tables::ColumnArray;
using tables::ColumnExtra;
using tables::ColumnType;
using tables::ColumnTypeOf;
using tables::WithColumnArray;

constexpr size_t kHeader = 21;
constexpr size_t kDescriptor = tables::kColumnDescriptorSize;
// More columns than any table has: a header claiming more is not trusted.
constexpr uint64_t kMaxColumns = 4096;

// Reads r values of T straight into a new array; the column gets it only
// when every byte arrived.
template <typename T>
bool ReadArray(tables::TableSource& src, std::vector<T>& column, uint64_t count) {
  std::vector<T> v(static_cast<size_t>(count));
  if (!src.Read(v.data(), count * sizeof(T))) return false;
  column.swap(v);
  return true;
}

bool ReadRecords(tables::TableSource& src, Stru_Data& d, uint8_t type, int32_t size,
                 uint64_t count) {
  const ColumnArray a = ColumnTypeOf(type).array;
  const uint64_t n = a == ColumnArray::kSized ? count * static_cast<uint64_t>(size) : count;
  bool ok = true;
  WithColumnArray(a, [&](auto m) { ok = ReadArray(src, d.*m, n); });
  return ok;
}

// The per-record bytes of a column as they lay in the file (the arrays hold
// them in the same little-endian layout).
std::pair<const uint8_t*, size_t> RecordBytesOf(const Stru_Data& d, uint8_t type) {
  std::pair<const uint8_t*, size_t> span{nullptr, 0};
  WithColumnArray(ColumnTypeOf(type).array, [&](auto m) {
    const auto& v = d.*m;
    span = {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0])};
  });
  return span;
}

// A table file's stream as the dictionary walk reads it; the entries' bytes
// are also kept in raw, for the column's cache.
struct SourceEntries {
  static constexpr bool kExactFit = false;
  tables::TableSource& src;
  std::string& raw;
  bool Fits(uint64_t n) const { return n <= src.MaxRemaining(); }
  bool Code(uint8_t* p, size_t n) {
    if (!src.Read(p, n)) return false;
    raw.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool Text(std::string& s) { return src.ShortString(s, &raw); }
};

// Writes the cache file of a column just loaded: ".cache" for lookups and
// text pools, ".1cache" (and no ".cache") for every other kind. `dir` is the
// cache folder below the working folder `base`.
// Returns false when the cache file could not be written (the old one stays).
bool WriteBlockCache(const plat::Folder& base, const std::string& dir, const Stru_Column& f,
                     uint8_t type, int32_t listSize, const std::string& dict,
                     const std::string& pool, bool haveRecords) {
  const std::string cache = plat::JoinPath(dir, f.name + ".cache");
  std::pair<const uint8_t*, size_t> records{nullptr, 0};
  if (haveRecords) records = RecordBytesOf(f.Data, type);
  const auto* dictBytes = reinterpret_cast<const uint8_t*>(dict.data());
  const auto* poolBytes = reinterpret_cast<const uint8_t*>(pool.data());
  const ColumnExtra extra = ColumnTypeOf(type).extra;
  if (extra == ColumnExtra::kDictionary) {
    // The cache counts entries in 16 bits; a longer dictionary is not cached.
    if (listSize > 0xFFFF) {
      plat::DeleteFileBeneath(base, cache);
      return true;
    }
    uint8_t head[3] = {type};
    EncodeFixed16(head + 1, static_cast<uint16_t>(listSize));
    const uint8_t* parts[] = {head, dictBytes, records.first};
    const size_t sizes[] = {3, dict.size(), records.second};
    return tables::WriteColumnCache(base, cache, type, parts, sizes, 3);
  } else if (extra == ColumnExtra::kPool) {
    const uint8_t* parts[] = {records.first, poolBytes};
    const size_t sizes[] = {records.second, pool.size()};
    return tables::WriteColumnCache(base, cache, type, parts, sizes, 2);
  }
  const uint8_t* parts[] = {records.first};
  const size_t sizes[] = {records.second};
  // The old ".cache" goes only once its successor is safely written.
  if (!tables::WriteColumnCache(base, plat::JoinPath(dir, f.name + ".1cache"), type, parts, sizes,
                                1))
    return false;
  plat::DeleteFileBeneath(base, cache);
  return true;
}

void DeleteColumnCache(const plat::Folder& base, const std::string& dir, const std::string& name) {
  if (dir.empty() || !tables::CacheNameOk(name)) return;
  plat::DeleteFileBeneath(base, plat::JoinPath(dir, name + ".cache"));
  plat::DeleteFileBeneath(base, plat::JoinPath(dir, name + ".1cache"));
}

}  // namespace

// Makes the table's columns the delivered ones, in delivered order. A column
// the table already holds under the same name, type and size keeps its data
// (the cache restored it, and the server sends only what changed) and takes
// the rest of the delivered descriptor; a column
// the server no longer has goes, with its cache files. With an unchanged
// schema this leaves every column exactly as it was.
void TBaseClient::PlaceColumns(const std::vector<Stru_NetFields>& delivered,
                               const std::string& cacheDir) {
  if (delivered.empty()) return;
  std::unordered_map<std::string, size_t> held;
  held.reserve(Fields.size());
  for (size_t i = 0; i < Fields.size(); ++i) held.emplace(Col(*Fields[i]).name, i);
  std::unordered_set<std::string> placed;
  std::vector<std::unique_ptr<FieldGFB>> columns;
  columns.reserve(delivered.size());
  for (const Stru_NetFields& nf : delivered) {
    const std::string name = nf.name.substr(0, 15);
    // A name given twice is the column already placed.
    if (!placed.insert(name).second) continue;
    const auto it = held.find(name);
    if (it != held.end()) {
      std::unique_ptr<FieldGFB>& old = Fields[it->second];
      Stru_Column& c = Col(*old);
      if (c.TypeField == nf.TypeField && c.Size == nf.Size) {
        // The values stay; the description is the server's (a lookup's text
        // width may have grown, and updates are read by it).
        c.n_abs = nf.n_abs;
        c.SprSize = nf.SprSize;
        columns.push_back(std::move(old));
        continue;
      }
      // Another type or width: the cached values cannot be read as the new kind.
      DeleteColumnCache(work_, cacheDir, name);
      old.reset();
    }
    auto f = std::make_unique<FieldGFB>(this);
    Stru_Column& c = Col(*f);
    c.n_abs = nf.n_abs;
    c.name = name;
    c.TypeField = nf.TypeField;
    c.Size = nf.Size;
    c.SprSize = nf.SprSize;
    columns.push_back(std::move(f));
  }
  for (auto& old : Fields)
    if (old && !placed.count(Col(*old).name)) DeleteColumnCache(work_, cacheDir, Col(*old).name);
  Fields.swap(columns);
}

namespace tables {

// One data block of a table file, read and kept apart from the table.
struct StagedBlock {
  std::string name;  // the column it fills
  uint8_t type = 0;
  int32_t size = 0;
  int32_t listSize = 0;
  std::string dict, pool;
  Stru_Data data;  // the block's arrays
};

// A table file read whole, before the table is touched: the reading and
// inflating happen outside the table's lock, and what is placed under it is
// a matter of swapping arrays.
struct StagedTable {
  bool valid = false;  // the header and descriptors were read
  int32_t records = 0;
  bool allLoaded = false;  // a file without blocks: every column counts as loaded
  std::vector<uint8_t> image;
  std::vector<Stru_NetFields> delivered;
  std::vector<StagedBlock> blocks;  // as far as they could be read
};

// A cache file to write once the table's lock is let go.
struct PendingCache {
  // Read after the lock is let go: only the loading thread changes columns.
  const Stru_Column* field = nullptr;  // null: the structure file
  uint8_t type = 0;
  int32_t listSize = 0;
  std::string dict, pool;
  bool haveRecords = false;
};

StagedTable ReadTableContent(const std::string& tableName, bool structureOnly, TableSource& src) {
  StagedTable s;
  uint8_t header[kHeader];
  if (!src.Read(header, kHeader)) return s;
  const std::string name = DecodeShortString(header, 8);
  const int32_t r = DecodeFixed<int32_t>(header + 9);
  const int32_t b = DecodeFixed<int32_t>(header + 13);
  const int32_t dCount = DecodeFixed<int32_t>(header + 17);
  if (structureOnly) {
    if (name.empty() || tableName.find(name) == std::string::npos) return s;
  } else if (name != tableName) {
    return s;
  }
  // Descriptors that the file cannot hold mean the file cannot be placed.
  const uint64_t d = dCount < 0 ? 0 : static_cast<uint64_t>(dCount);
  if (d > kMaxColumns || d * kDescriptor > src.MaxRemaining()) return s;
  s.image.assign(2 + kHeader + kDescriptor * d, 0);
  std::memcpy(s.image.data() + 2, header, kHeader);
  if (!src.Read(s.image.data() + 2 + kHeader, kDescriptor * d)) return s;
  s.valid = true;
  s.records = r;
  s.delivered.reserve(d);
  for (size_t i = 0; i < d; ++i)
    s.delivered.push_back(ReadColumnDescriptor(s.image.data() + 2 + kHeader + kDescriptor * i).nf);
  if (structureOnly) return s;

  // Blocks find their column by name: the delivered columns are the table's
  // once the file is placed.
  std::unordered_set<std::string> columns;
  for (const Stru_NetFields& nf : s.delivered) columns.insert(nf.name.substr(0, 15));
  s.allLoaded = b == 0;
  const uint64_t count = r > 0 ? static_cast<uint64_t>(r) : 0;
  for (int32_t k = 0; k < b; ++k) {
    uint8_t raw[kDescriptor];
    if (!src.Read(raw, kDescriptor)) return s;
    const tables::ColumnDescriptor desc = tables::ReadColumnDescriptor(raw);
    const uint8_t type = desc.nf.TypeField;
    const int32_t bsize = desc.nf.Size;
    const ColumnType& ct = ColumnTypeOf(type);
    const bool lookup = ct.extra == ColumnExtra::kDictionary;
    const bool storage = ct.array != ColumnArray::kNone;
    // The block's length follows from its own descriptor; one that cannot be
    // read ends the blocks (nothing after it can be found).
    if (bsize < 0 || (ct.extra != ColumnExtra::kNone && desc.listSize < 0)) return s;
    const uint64_t recordBytes = storage ? count * static_cast<uint64_t>(bsize) : 0;
    const uint64_t poolBytes =
        ct.extra == ColumnExtra::kPool ? static_cast<uint64_t>(desc.listSize) : 0;

    // A block naming a missing column, or whose sizes the column cannot hold,
    // is skipped.
    const std::string column = desc.nf.name.substr(0, 15);
    const bool wanted = (!storage || FieldSizeValid(type, bsize)) && columns.count(column) > 0;
    StagedBlock block;
    SourceEntries entries{src, block.dict};
    if (lookup &&
        !tables::ReadDictionaryFrom(entries, type, desc.listSize, wanted ? &block.data : nullptr))
      return s;
    if (!wanted) {
      if (!src.Skip(recordBytes + poolBytes)) return s;
      continue;
    }
    if (recordBytes + poolBytes > src.MaxRemaining()) return s;
    if (count > 0 && !ReadRecords(src, block.data, type, bsize, count)) return s;
    block.pool.assign(static_cast<size_t>(poolBytes), '\0');
    if (poolBytes != 0 && !src.Read(block.pool.data(), poolBytes)) return s;
    block.name = column;
    block.type = type;
    block.size = bsize;
    block.listSize = desc.listSize;
    s.blocks.push_back(std::move(block));
  }
  return s;
}

// Writes what ApplyTableContent left to write, without the table's lock: the
// link thread that loaded the table is the only one that changes its columns.
// Returns the paths that could not be written.
std::vector<std::string> WriteTableCaches(TBaseClient& t, const StagedTable& s,
                                          const std::vector<PendingCache>& writes) {
  std::vector<std::string> failed;
  // Messages name the full path; the files are reached below the working folder.
  const std::string shown = t.CacheDir();
  const std::string dir = t.CacheName();
  const plat::Folder& base = t.WorkFolder();
  const std::string table = t.NameTable();
  for (const PendingCache& w : writes) {
    if (w.field == nullptr) {
      // The structure file is replaced in one step (written aside, then
      // renamed), so a disk that will not take the new one keeps the old.
      plat::ForceDirectoriesBeneath(base, dir);
      std::vector<uint8_t> image = s.image;
      if (!WriteScrambled(base, plat::JoinPath(dir, table + ".cacheb"), image))
        failed.push_back(plat::JoinPath(shown, table + ".cacheb"));
      continue;
    }
    if (!CacheNameOk(w.field->name)) {
      // The server named a column as no file below the cache folder may be
      // named: it is kept in memory only.
      failed.push_back(plat::JoinPath(shown, PrintableName(w.field->name)) +
                       " (the name cannot name a file there)");
      continue;
    }
    if (!WriteBlockCache(base, dir, *w.field, w.type, w.listSize, w.dict, w.pool, w.haveRecords))
      failed.push_back(plat::JoinPath(shown, w.field->name));
  }
  return failed;
}

}  // namespace tables

// Places a staged file in the table. The cache files to write afterwards are
// added to `writes`.
void TBaseClient::ApplyTableContent(tables::StagedTable& s, bool structureOnly,
                                    std::vector<tables::PendingCache>& writes) {
  if (!s.valid) return;
  FCountRecord = s.records;
  CountRecordFilter = s.records;
  const bool caching = Cache && tables::CacheNameOk(NameTableS);
  const std::string dir = CacheName();
  PlaceColumns(s.delivered, caching ? dir : std::string());
  if (caching) writes.push_back(tables::PendingCache{});  // the structure file
  if (structureOnly) return;

  std::unordered_map<std::string, FieldGFB*> byName;
  byName.reserve(Fields.size());
  for (auto& f : Fields) byName.emplace(Col(*f).name, f.get());
  if (s.allLoaded)
    for (auto& f : Fields) Col(*f).Load = true;
  const bool haveRecords = s.records > 0;
  for (tables::StagedBlock& block : s.blocks) {
    const auto it = byName.find(block.name);
    if (it == byName.end()) continue;
    Stru_Column& c = Col(*it->second);
    const uint8_t type = block.type;
    c.TypeField = type;
    c.Size = block.size;
    c.Load = true;
    Stru_Data& d = c.Data;
    Stru_Data& n = block.data;
    const ColumnType& ct = ColumnTypeOf(type);
    if (ct.extra == ColumnExtra::kDictionary) {
      d.DataStringN.swap(n.DataStringN);
      WithColumnArray(ct.dictArray, [&](auto m) { (d.*m).swap(n.*m); });
    }
    if (haveRecords) {
      // The records arrived whole: they replace the column's array of that kind.
      WithColumnArray(ct.array, [&](auto m) { (d.*m).swap(n.*m); });
    }
    // The pool is kept even without records: the first pushed record's text
    // lands in it.
    if (ct.extra == ColumnExtra::kPool) d.DataByte.assign(block.pool.begin(), block.pool.end());
    if (caching)
      writes.push_back(tables::PendingCache{&c, type, block.listSize, std::move(block.dict),
                                            std::move(block.pool), haveRecords});
  }
}

bool TBaseClient::LoadFromFile(const std::string& pathIn) {
  // Local paths use '/'; the link may hand over the "temp\name" form.
  std::string path = pathIn;
  std::replace(path.begin(), path.end(), '\\', '/');
  // The link's files lie below the working folder, and are opened there
  // without following a link: a link planted in temp/ under the name the
  // server announced leads nowhere. A path elsewhere is no delivered file.
  const std::string prefix = WorkDir.empty() || WorkDir.back() == '/' ? WorkDir : WorkDir + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string name = path.substr(prefix.size());
  if (!plat::IsBeneathName(name)) return false;
  BeforeStep("table file");
  // The file is read and inflated into new columns before the table is
  // locked: the window, which reads the table to draw, waits only for the
  // columns to be swapped in and the visible list rebuilt.
  tables::StagedTable staged;
  const bool structureOnly = Ftamirx;
  {
    tables::TableSource src;
    // A file that is not there or cannot be opened is no load at all (the
    // link asks again later); one damaged inside still counts, below.
    if (!plat::FileExistsBeneath(work_, name) || !src.Open(work_, name, FZip)) return false;
    staged = tables::ReadTableContent(NameTable(), structureOnly, src);
  }
  std::vector<tables::PendingCache> writes;
  {
    svc::RecursiveMutexLock g(mutex_);
    // A damaged file counts as loaded too (what came before the damage
    // stays): the link would otherwise wait for this table forever.
    ApplyTableContent(staged, structureOnly, writes);
    FLoadFileName.clear();
    ReloadPending = false;
    FFlagLoadData = true;
    FRefreshYes = true;
    // Counted with the content it brought: a reader under the lock sees both
    // or neither (the window tells a load from pushed records by it).
    FLoads.fetch_add(1);
    RefreshData();
    // Without a rebuild (no flags column yet) the header's count would
    // promise records that the visible list does not hold.
    if (CountRecordFilter > static_cast<int32_t>(SortData.size()))
      CountRecordFilter = static_cast<int32_t>(SortData.size());
  }
  // The caches are written after the swap, outside the lock.
  std::vector<std::string> failed = tables::WriteTableCaches(*this, staged, writes);
  if (!failed.empty()) {
    svc::RecursiveMutexLock g(mutex_);
    CacheWriteFailures.insert(CacheWriteFailures.end(), failed.begin(), failed.end());
  }
  plat::DeleteFileBeneath(work_, name);
  return true;
}

std::vector<std::string> TBaseClient::TakeCacheWriteFailures() {
  svc::RecursiveMutexLock g(mutex_);
  std::vector<std::string> out;
  out.swap(CacheWriteFailures);
  return out;
}
