// The scrambled cache files under temp/<table>: the structure file
// <table>.cacheb and one file per column, <column>.cache or <column>.1cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tables/field_types.h"

namespace plat {
class Folder;
}

namespace tables {

constexpr int kCacheKey = 1;

// A table or column name that can name a file inside the cache folder.
bool CacheNameOk(const std::string& name);
// A name from the server as the log may show it: control bytes escaped, cut short.
std::string PrintableName(const std::string& name);

// The files are named below the working folder ("temp/<table>/<column>.cache")
// and resolved there without following a link at any step: the names come
// from the server, and no link planted in temp/ takes them elsewhere.

// Seed, then `plain` from offset 2, scrambled; replaces the file.
bool WriteScrambled(const plat::Folder& base, const std::string& name, std::vector<uint8_t>& image);
// A column cache file: seed, type code, MD5 of content, content.
bool WriteColumnCache(const plat::Folder& base, const std::string& name, uint8_t type,
                      const uint8_t* const* parts, const size_t* sizes, int nparts);

enum class CacheRead { kMissing, kUnavailable, kOk };
// Opens (shared, retried), reads whole and unscrambles. A file behind a link
// is unavailable.
CacheRead ReadCacheFile(const plat::Folder& base, const std::string& name,
                        std::vector<uint8_t>& out);
// The same by path, for tools and checks that read a cache folder of their own.
CacheRead ReadCacheFile(const std::string& path, std::vector<uint8_t>& out);

// Fills column state f from an unscrambled column cache file; r records, listSize
// from the structure file's descriptor. False (column untouched) when the file
// is damaged or does not hold r records.
bool LoadColumnCache(Stru_Column& f, const std::vector<uint8_t>& file, int32_t r, int32_t listSize);

}  // namespace tables
