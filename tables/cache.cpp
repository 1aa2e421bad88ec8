#include "tables/cache.h"

#include <cstring>

#include "foundation/coding.h"
#include "foundation/scrambler.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "tables/base_client.h"
#include "tables/column_data.h"
#include "tables/column_type.h"

namespace tables {

bool CacheNameOk(const std::string& name) {
  if (!plat::IsPlainFileName(name)) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string PrintableName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size() && i < 64; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (name.size() > 64) out += "...";
  return out;
}

bool WriteScrambled(const plat::Folder& base, const std::string& name,
                    std::vector<uint8_t>& image) {
  if (image.size() < 2) return false;
  Random2Byte(image.data());
  EnDec(image, kCacheKey);
  return plat::WriteFileAtomic(base, name, image.data(), image.size());
}

bool WriteColumnCache(const plat::Folder& base, const std::string& name, uint8_t type,
                      const uint8_t* const* parts, const size_t* sizes, int nparts) {
  size_t total = 0;
  for (int i = 0; i < nparts; ++i) total += sizes[i];
  std::vector<uint8_t> image(19 + total);
  size_t at = 19;
  for (int i = 0; i < nparts; ++i) {
    if (sizes[i] != 0) std::memcpy(image.data() + at, parts[i], sizes[i]);
    at += sizes[i];
  }
  image[2] = type;
  const auto md5 = plat::Md5(image.data() + 19, total);
  std::memcpy(image.data() + 3, md5.data(), 16);
  return WriteScrambled(base, name, image);
}

static CacheRead ReadOpened(plat::File& f, std::vector<uint8_t>& out) {
  const int64_t size = f.Size();
  if (size < 0) return CacheRead::kUnavailable;
  out.resize(static_cast<size_t>(size));
  if (size > 0 && !f.ReadExact(out.data(), size)) return CacheRead::kUnavailable;
  EnDec(out, kCacheKey);
  return CacheRead::kOk;
}

CacheRead ReadCacheFile(const plat::Folder& base, const std::string& name,
                        std::vector<uint8_t>& out) {
  // A link in its place is no cache of ours: the column is fetched again,
  // and its new cache file replaces the link, never what it points to.
  if (!plat::FileExistsBeneath(base, name)) return CacheRead::kMissing;
  // Another instance may hold the file for a moment: retry for about 5 s.
  plat::File f;
  if (!f.Open(base, name, plat::File::kRead, 5001)) return CacheRead::kUnavailable;
  return ReadOpened(f, out);
}

CacheRead ReadCacheFile(const std::string& path, std::vector<uint8_t>& out) {
  if (!plat::FileExists(path)) return CacheRead::kMissing;
  plat::File f;
  if (!f.Open(path, plat::File::kRead, 5001)) return CacheRead::kUnavailable;
  return ReadOpened(f, out);
}

bool LoadColumnCache(Stru_Column& f, const std::vector<uint8_t>& file, int32_t r,
                     int32_t listSize) {
  if (file.size() < 19) return false;
  const uint8_t type = file[2];
  const uint8_t* content = file.data() + 19;
  const size_t clen = file.size() - 19;
  // A damaged cache must not pass for current: the server would not resend it.
  const auto md5 = plat::Md5(content, clen);
  if (std::memcmp(md5.data(), file.data() + 3, 16) != 0) return false;

  const int32_t size = f.Size;
  const ColumnType& ct = ColumnTypeOf(type);
  const bool fixed = IsFixedKind(type);
  const bool hasStorage = ct.array != ColumnArray::kNone;
  if (hasStorage && !FieldSizeValid(type, size)) return false;

  // Everything is checked before f changes, so a short file leaves f as it was.
  const bool fill = r > 0 && hasStorage;
  const uint64_t records = static_cast<uint64_t>(r > 0 ? r : 0) * static_cast<uint64_t>(size);
  ByteReader rd(content, clen);
  Stru_Data dict;
  if (fill) {
    if (fixed) {
      // The content must hold r records; a longer one gives only r.
      if (!rd.Has(records)) return false;
    } else if (ct.extra == ColumnExtra::kPool) {
      if (listSize < 0 || !rd.Has(records + static_cast<uint64_t>(listSize))) return false;
    } else {
      uint8_t again;
      uint16_t n;
      if (!rd.Get(again) || !rd.Get(n)) return false;
      if (!ReadDictionary(rd, type, n, &dict)) return false;
      if (!rd.Has(records)) return false;
    }
  }

  f.MD5 = HexUpper(file.data() + 3, 16);
  f.TypeField = type;
  f.Load = true;
  if (!fill) return true;
  AssignRecords(f.Data, type, size, rd.Here(), r);
  if (ct.extra == ColumnExtra::kPool) {
    const uint8_t* pool = rd.Here() + records;
    f.Data.DataByte.assign(pool, pool + listSize);
  } else if (ct.extra == ColumnExtra::kDictionary) {
    WithColumnArray(ct.dictArray, [&](auto m) { f.Data.*m = std::move(dict.*m); });
    f.Data.DataStringN = std::move(dict.DataStringN);
  }
  return true;
}

}  // namespace tables

int32_t TBaseClient::CacheLoad() {
  std::string table, dir;
  {
    svc::RecursiveMutexLock g(mutex_);
    if (!Cache) return -1;
    table = NameTableS;
    dir = CacheName();
  }
  if (!tables::CacheNameOk(table)) return -1;
  const plat::Folder& base = WorkFolder();
  // The files are read before the table is locked: another program may hold
  // one for a while (ReadCacheFile waits for it), and the window must not
  // wait with it.
  std::vector<uint8_t> b;
  if (tables::ReadCacheFile(base, plat::JoinPath(dir, table + ".cacheb"), b) !=
      tables::CacheRead::kOk)
    return -1;
  if (b.size() < 23) return -1;
  // The structure file starts with the table's name. One that does not name
  // this table was damaged or scrambled with another site table: its counts
  // would be noise, so nothing of it is taken and the table is fetched whole.
  const std::string named = DecodeShortString(b.data() + 2, 8);
  if (named.empty() || (Ftamirx ? table.find(named) == std::string::npos : named != table))
    return -1;
  const int32_t r = DecodeFixed<int32_t>(b.data() + 11);
  const uint16_t d = DecodeFixed<uint16_t>(b.data() + 19);
  // No table has thousands of columns: such a file is not ours.
  if (d == 0 || d > 4096) return -1;
  // A structure file shorter than its header says gives no cached structure.
  if (b.size() < 23 + tables::kColumnDescriptorSize * d) return -1;
  struct Column {
    Stru_NetFields nf;
    int32_t listSize = 0;
    tables::CacheRead read = tables::CacheRead::kMissing;
    std::vector<uint8_t> file;
  };
  std::vector<Column> columns(d);
  for (uint16_t i = 0; i < d; ++i) {
    const uint8_t* p = b.data() + 23 + tables::kColumnDescriptorSize * i;
    Column& c = columns[i];
    const tables::ColumnDescriptor desc = tables::ReadColumnDescriptor(p);
    c.nf = desc.nf;
    c.listSize = desc.listSize;
    // The column's name as the table keeps it.
    const std::string name = c.nf.name.substr(0, 15);
    if (!tables::CacheNameOk(name)) continue;
    // Both forms are read back: ".cache" (lookups and text pools) and
    // ".1cache" (every other kind), so unchanged columns need not travel again.
    std::string path = plat::JoinPath(dir, name + ".cache");
    if (!plat::FileExistsBeneath(base, path)) path = plat::JoinPath(dir, name + ".1cache");
    c.read = tables::ReadCacheFile(base, path, c.file);
    // A column that cannot be read ends the cache: what follows stays unread.
    if (c.read == tables::CacheRead::kUnavailable) {
      columns.resize(static_cast<size_t>(i) + 1);
      break;
    }
  }
  svc::RecursiveMutexLock g(mutex_);
  for (Column& c : columns) {
    Stru_Column& f = Col(*Fields[AddField(c.nf)]);
    if (!tables::CacheNameOk(f.name)) continue;
    if (c.read == tables::CacheRead::kMissing) continue;
    if (c.read == tables::CacheRead::kUnavailable) return -1;
    tables::LoadColumnCache(f, c.file, r, c.listSize);
  }
  return r;
}
