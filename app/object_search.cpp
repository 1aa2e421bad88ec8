#include "app/object_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "tables/base_client.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace objsearch {

namespace {

// Windows-1251 capitals and their small letters beyond the two alphabets'
// plain ranges (Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ).
constexpr std::array<std::pair<unsigned char, unsigned char>, 15> kCapitals{{{0x80, 0x90},
                                                                             {0x81, 0x83},
                                                                             {0x8A, 0x9A},
                                                                             {0x8C, 0x9C},
                                                                             {0x8D, 0x9D},
                                                                             {0x8E, 0x9E},
                                                                             {0x8F, 0x9F},
                                                                             {0xA1, 0xA2},
                                                                             {0xA3, 0xBC},
                                                                             {0xA5, 0xB4},
                                                                             {0xA8, 0xB8},
                                                                             {0xAA, 0xBA},
                                                                             {0xAF, 0xBF},
                                                                             {0xB2, 0xB3},
                                                                             {0xBD, 0xBE}}};
constexpr unsigned char kSmallIe = 0xE5;  // "е"
constexpr unsigned char kSmallIo = 0xB8;  // "ё"
// In the catalog's texts, before every word: a search for the mark and a
// query finds the query at word starts only. Folding leaves no control
// character in a text, so the mark cannot be mistaken.
constexpr char kWordMark = '\x01';

struct TTables {
  std::array<unsigned char, 256> fold{};
  std::array<bool, 256> word{};
};

constexpr TTables MakeTables() {
  TTables t;
  for (int c = 0; c < 256; ++c) t.fold[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t.fold[c] = static_cast<unsigned char>(c + 32);
  for (int c = 0xC0; c <= 0xDF; ++c) t.fold[c] = static_cast<unsigned char>(c + 32);
  for (const auto& [big, small] : kCapitals) t.fold[big] = small;
  t.fold[kSmallIo] = kSmallIe;
  t.fold[0xA8] = kSmallIe;  // "Ё"
  for (int c = 0; c < 0x20; ++c) t.fold[c] = ' ';
  t.fold[0x7F] = ' ';
  t.fold[0xA0] = ' ';  // no-break space
  for (int c = '0'; c <= '9'; ++c) t.word[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t.word[c] = t.word[c - 32] = true;
  for (int c = 0xC0; c <= 0xFF; ++c) t.word[c] = true;
  for (const auto& [big, small] : kCapitals) t.word[big] = t.word[small] = true;
  return t;
}

constexpr TTables kTables = MakeTables();

// Appends the folded text with one space between words; with `marks`, a
// kWordMark goes before every word.
void AppendFolded(std::string& out, std::string_view text, bool marks) {
  bool space = true;  // no space at the start
  bool in_word = false;
  const size_t start = out.size();
  for (const char ch : text) {
    const unsigned char f = kTables.fold[static_cast<unsigned char>(ch)];
    if (f == ' ') {
      if (!space) out.push_back(' ');
      space = true;
      in_word = false;
      continue;
    }
    const bool word = kTables.word[f];
    if (marks && word && !in_word) out.push_back(kWordMark);
    out.push_back(static_cast<char>(f));
    space = false;
    in_word = word;
  }
  if (out.size() > start && out.back() == ' ') out.pop_back();
}

std::string Unmarked(std::string_view marked) {
  std::string s;
  s.reserve(marked.size());
  for (const char c : marked)
    if (c != kWordMark) s.push_back(c);
  return s;
}

std::string JoinAddress(const std::string& addrnp, const std::string& address) {
  if (addrnp.empty()) return address;
  if (address.empty()) return addrnp;
  return addrnp + " - " + address;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

unsigned char Fold(unsigned char c) {
  return kTables.fold[c];
}

bool IsWordByte(unsigned char c) {
  return kTables.word[c];
}

std::string FoldText(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size());
  AppendFolded(out, cp1251, false);
  return out;
}

std::string InTextForm(std::string_view query) {
  std::string out;
  AppendFolded(out, query, true);
  if (!out.empty() && out[0] == kWordMark) out.erase(0, 1);
  return out;
}

bool HasPlace(double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
  if (lon == 0 || lat == 0) return false;
  return std::fabs(lon) <= 180 && std::fabs(lat) <= 85;
}

// ---- the catalog ----

void TObjectCatalog::Add(int32_t number, int32_t position, std::string_view name,
                         std::string_view address, float lon, float lat) {
  TEntry e;
  e.Number = number;
  e.Position = position;
  e.Lon = lon;
  e.Lat = lat;
  e.Name = static_cast<uint32_t>(names_.size());
  AppendFolded(names_, name, true);
  names_.push_back('\0');
  e.Address = static_cast<uint32_t>(addresses_.size());
  AppendFolded(addresses_, address, true);
  addresses_.push_back('\0');
  entries_.push_back(e);
}

void TObjectCatalog::Finish() {
  std::vector<uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  auto key = [this](uint32_t i) { return std::pair(entries_[i].Number, entries_[i].Position); };
  auto less = [&](uint32_t a, uint32_t b) { return key(a) < key(b); };
  if (!std::is_sorted(order.begin(), order.end(), less)) {
    std::stable_sort(order.begin(), order.end(), less);
    LayOut(order);
  }
  BuildGrams(names_, entries_, &TEntry::Name, name_grams_);
  BuildGrams(addresses_, entries_, &TEntry::Address, address_grams_);
}

void TObjectCatalog::LayOut(const std::vector<uint32_t>& order) {
  std::vector<TEntry> entries;
  entries.reserve(entries_.size());
  std::string names, addresses;
  names.reserve(names_.size());
  addresses.reserve(addresses_.size());
  for (const uint32_t i : order) {
    TEntry e = entries_[i];
    const std::string_view n = MarkedText(names_, entries_[i].Name),
                           a = MarkedText(addresses_, entries_[i].Address);
    e.Name = static_cast<uint32_t>(names.size());
    names.append(n).push_back('\0');
    e.Address = static_cast<uint32_t>(addresses.size());
    addresses.append(a).push_back('\0');
    entries.push_back(e);
  }
  entries_.swap(entries);
  names_.swap(names);
  addresses_.swap(addresses);
}

void TObjectCatalog::Clear() {
  std::vector<TEntry>().swap(entries_);
  std::string().swap(names_);
  std::string().swap(addresses_);
  name_grams_ = TGrams();
  address_grams_ = TGrams();
}

namespace {

constexpr size_t kBlockEntries = 64;
constexpr uint32_t kPairBits = 12, kTripleBits = 13;

uint32_t PairRow(const char* p) {
  const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 8 |
                     static_cast<unsigned char>(p[1]);
  return (v * 2654435761u) >> (32 - kPairBits);
}

uint32_t TripleRow(const char* p) {
  const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                     static_cast<unsigned char>(p[2]);
  return (v * 2654435761u) >> (32 - kTripleBits);
}

}  // namespace

void TObjectCatalog::BuildGrams(const std::string& buf, const std::vector<TEntry>& entries,
                                uint32_t TEntry::*offset, TGrams& grams) {
  const size_t blocks = (entries.size() + kBlockEntries - 1) / kBlockEntries;
  const size_t words = (blocks + 63) / 64;
  for (auto [index, bits] :
       {std::pair{&grams.singles, 8u}, std::pair{&grams.pairs, kPairBits},
        std::pair{&grams.triples, kTripleBits}, std::pair{&grams.word_singles, 8u},
        std::pair{&grams.word_pairs, kPairBits}}) {
    index->words = words;
    index->bits.assign((size_t{1} << bits) * words, 0);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t b = i / kBlockEntries;
    const uint64_t bit = uint64_t{1} << (b % 64);
    auto set = [&](TGramIndex& index, uint32_t row) { index.bits[row * words + b / 64] |= bit; };
    // Runs of the text without its word marks, as a query is written.
    char run[3] = {0, 0, 0};
    int have = 0, in_word = 0;  // bytes into the present word
    for (const char* p = buf.data() + entries[i].*offset; *p != '\0'; ++p) {
      if (*p == kWordMark) {
        in_word = 0;
        continue;
      }
      run[0] = run[1];
      run[1] = run[2];
      run[2] = *p;
      ++have;
      set(grams.singles, static_cast<unsigned char>(*p));
      if (have >= 2) set(grams.pairs, PairRow(run + 1));
      if (have >= 3) set(grams.triples, TripleRow(run));
      if (in_word == 0) set(grams.word_singles, static_cast<unsigned char>(*p));
      if (in_word == 1) set(grams.word_pairs, PairRow(run + 1));
      if (in_word >= 0) ++in_word;
      if (in_word > 1) in_word = -1;
    }
  }
}

std::string_view TObjectCatalog::MarkedText(const std::string& buf, uint32_t offset) {
  return std::string_view(buf.data() + offset, std::strlen(buf.data() + offset));
}

std::string TObjectCatalog::Name(size_t i) const {
  return Unmarked(MarkedText(names_, entries_[i].Name));
}

std::string TObjectCatalog::Address(size_t i) const {
  return Unmarked(MarkedText(addresses_, entries_[i].Address));
}

// ---- the search ----

namespace {

// The places where the needle's first, second and last bytes all fit are
// compared in full: with the catalog's word marks a first byte alone would
// stop at every word.
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t FilterAvx2(const char* hay, size_t n, const char* needle,
                                                  size_t m, const char** found) {
  const __m256i b0 = _mm256_set1_epi8(needle[0]);
  const __m256i b1 = _mm256_set1_epi8(needle[1]);
  const __m256i bl = _mm256_set1_epi8(needle[m - 1]);
  size_t i = 0;
  for (; i + m - 1 + 32 <= n; i += 32) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + 1));
    const __m256i al = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + m - 1));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a0, b0), _mm256_cmpeq_epi8(a1, b1)),
                         _mm256_cmpeq_epi8(al, bl))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(hay + i + bit + 2, needle + 2, m - 2) == 0) {
        *found = hay + i + bit;
        return i;
      }
      mask &= mask - 1;
    }
  }
  return i;
}

bool HaveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

#if defined(__SSE2__)
size_t FilterSse2(const char* hay, size_t n, const char* needle, size_t m, const char** found) {
  const __m128i b0 = _mm_set1_epi8(needle[0]);
  const __m128i b1 = _mm_set1_epi8(needle[1]);
  const __m128i bl = _mm_set1_epi8(needle[m - 1]);
  size_t i = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + 1));
    const __m128i al = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a0, b0), _mm_cmpeq_epi8(a1, b1)), _mm_cmpeq_epi8(al, bl))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(hay + i + bit + 2, needle + 2, m - 2) == 0) {
        *found = hay + i + bit;
        return i;
      }
      mask &= mask - 1;
    }
  }
  return i;
}
#endif

}  // namespace

const char* FindBytes(const char* hay, size_t n, const char* needle, size_t m) {
  if (m == 0) return hay;
  if (m > n) return nullptr;
  if (m == 1) return static_cast<const char*>(std::memchr(hay, needle[0], n));
  size_t i = 0;
  const char* found = nullptr;
#if defined(__x86_64__)
  if (HaveAvx2()) {
    i = FilterAvx2(hay, n, needle, m, &found);
    if (found != nullptr) return found;
  }
#endif
#if defined(__SSE2__)
  if (found == nullptr) {
    const size_t done = FilterSse2(hay + i, n - i, needle, m, &found);
    if (found != nullptr) return found;
    i += done;
  }
#endif
  for (; i + m <= n; ++i)
    if (hay[i] == needle[0] && std::memcmp(hay + i + 1, needle + 1, m - 1) == 0) return hay + i;
  return nullptr;
}

struct TCatalogScan {
  // Run over the names or the addresses.
  template <class Skip>
  static void RunText(const TObjectCatalog& c, bool names, const std::string& q, size_t room,
                      Skip skip, std::vector<uint32_t>& word, std::vector<uint32_t>& inner) {
    if (names)
      Run(c, c.names_, &TObjectCatalog::TEntry::Name, c.name_grams_, q, room, skip, word, inner);
    else
      Run(c, c.addresses_, &TObjectCatalog::TEntry::Address, c.address_grams_, q, room, skip, word,
          inner);
  }

  // The entries whose text holds q (folded, without marks), in entry order,
  // skipping those `skip` says: those holding it at a word start into `word`
  // until `room` of them are found, the others into `inner` as far as they
  // can still be shown beside `word`. One pass, at the speed of the plain
  // search while matches are few; where they are many, the groups fill and
  // the pass ends early or goes on for word starts alone.
  template <class Skip>
  static void Run(const TObjectCatalog& c, const std::string& buf,
                  uint32_t TObjectCatalog::TEntry::*offset, const TObjectCatalog::TGrams& grams,
                  const std::string& q, size_t room, Skip skip, std::vector<uint32_t>& word,
                  std::vector<uint32_t>& inner) {
    const std::vector<TObjectCatalog::TEntry>& es = c.entries_;
    if (es.empty() || room == 0) return;
    // The query as it stands in the texts, and at a word start. A query that
    // begins with a sign (no word to start) counts at a word start wherever
    // it stands.
    const std::string any = InTextForm(q);
    const bool sign_first = !IsWordByte(static_cast<unsigned char>(q[0]));
    const std::string at_word = sign_first ? any : kWordMark + any;
    bool words_only = sign_first;
    // The blocks that may hold it: all of its bytes, pairs and triples are
    // in them; and those that may hold it at a word start.
    const size_t blocks = (es.size() + kBlockEntries - 1) / kBlockEntries;
    std::vector<uint64_t> may(grams.pairs.words, ~uint64_t{0});
    auto keep = [](std::vector<uint64_t>& m, const TObjectCatalog::TGramIndex& index, uint32_t r) {
      const uint64_t* row = index.bits.data() + r * index.words;
      for (size_t w = 0; w < m.size(); ++w) m[w] &= row[w];
    };
    for (size_t i = 0; i < q.size(); ++i) {
      keep(may, grams.singles, static_cast<unsigned char>(q[i]));
      if (i + 1 < q.size()) keep(may, grams.pairs, PairRow(q.data() + i));
      if (i + 2 < q.size()) keep(may, grams.triples, TripleRow(q.data() + i));
    }
    std::vector<uint64_t> may_word = may;
    if (!sign_first) {
      if (q.size() >= 2)
        keep(may_word, grams.word_pairs, PairRow(q.data()));
      else
        keep(may_word, grams.word_singles, static_cast<unsigned char>(q[0]));
    }
    auto may_hold = [&](size_t b) {
      const std::vector<uint64_t>& m = words_only ? may_word : may;
      return (m[b / 64] >> (b % 64) & 1) != 0;
    };
    const char* data = buf.data();
    const size_t n = buf.size();
    size_t e = 0, resume = 0;
    for (size_t b = 0; b < blocks;) {
      if (!may_hold(b)) {
        ++b;
        continue;
      }
      // A run of blocks, scanned as one stretch of text (from where the last
      // run left off, when it ended inside this block).
      const size_t first = b;
      const bool run_words_only = words_only;
      while (b < blocks && may_hold(b)) ++b;
      e = std::max(e, first * kBlockEntries);
      size_t pos = std::max<size_t>(es[e].*offset, resume);
      const size_t stop = b * kBlockEntries < es.size() ? es[b * kBlockEntries].*offset : n;
      while (pos < stop) {
        if (words_only != run_words_only) {
          // Word starts alone from here: the rest goes by their own blocks.
          b = (e + 1) / kBlockEntries;
          resume = pos;
          break;
        }
        const std::string& needle = words_only ? at_word : any;
        const char* hit = FindBytes(data + pos, stop - pos, needle.data(), needle.size());
        if (hit == nullptr) break;
        const auto off = static_cast<uint32_t>(hit - data);
        if (e + 1 < es.size() && es[e + 1].*offset <= off) {
          // The entry the hit falls in: texts are laid out in entry order.
          e = static_cast<size_t>(
                  std::upper_bound(es.begin() + static_cast<ptrdiff_t>(e) + 1, es.end(), off,
                                   [offset](uint32_t o, const TObjectCatalog::TEntry& x) {
                                     return o < x.*offset;
                                   }) -
                  es.begin()) -
              1;
        }
        // Whatever this entry holds, it is decided now.
        const size_t end = e + 1 < es.size() ? es[e + 1].*offset : n;
        pos = end;
        if (skip(e)) continue;
        bool starts = words_only || (off > 0 && data[off - 1] == kWordMark);
        if (!starts)
          starts = FindBytes(data + off, end - off, at_word.data(), at_word.size()) != nullptr;
        if (starts) {
          word.push_back(static_cast<uint32_t>(e));
          // Any later match comes after these in the order: the group is full.
          if (word.size() >= room) return;
        } else if (word.size() + inner.size() < room) {
          inner.push_back(static_cast<uint32_t>(e));
        }
        // Inner matches enough to fill what word starts leave: later ones
        // cannot be shown, only word starts still can.
        if (word.size() + inner.size() >= room) words_only = true;
      }
    }
  }
};

std::vector<THit> Find(const TObjectCatalog& catalog, std::string_view query, size_t limit) {
  std::vector<THit> out;
  std::string q = FoldText(query.substr(0, kMaxQuery));
  if (q.empty() || limit == 0 || catalog.Size() == 0) return out;

  // The object with that number, by a binary search (the catalog is in number order).
  if (AllDigits(q) && q.size() <= 9) {
    const int32_t n = std::stoi(q);
    size_t lo = 0, hi = catalog.Size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (catalog.Entry(mid).Number < n)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (size_t i = lo; i < catalog.Size() && catalog.Entry(i).Number == n && out.size() < limit;
         ++i)
      out.push_back({static_cast<uint32_t>(i), TMatchKind::Number});
  }
  if (out.size() >= limit) return out;

  // Entries already listed (few: at most `limit`) are left out of later groups.
  std::vector<uint32_t> listed;
  for (const THit& h : out) listed.push_back(h.Entry);
  auto is_listed = [&listed](size_t e) {
    return std::find(listed.begin(), listed.end(), static_cast<uint32_t>(e)) != listed.end();
  };

  // One text at a time: the word-start matches and the others, each in
  // number order and kept only as far as they can still be shown.
  auto scan = [&](bool names, TMatchKind word_kind, TMatchKind kind) {
    std::vector<uint32_t> word, inner;
    TCatalogScan::RunText(catalog, names, q, limit - out.size(), is_listed, word, inner);
    for (const uint32_t e : word) {
      if (out.size() >= limit) break;
      out.push_back({e, word_kind});
      listed.push_back(e);
    }
    for (const uint32_t e : inner) {
      if (out.size() >= limit) break;
      out.push_back({e, kind});
      listed.push_back(e);
    }
  };
  scan(true, TMatchKind::NameWord, TMatchKind::Name);
  if (out.size() < limit) scan(false, TMatchKind::AddressWord, TMatchKind::Address);
  return out;
}

// ---- the table ----

namespace {

constexpr int32_t kSliceRows = 20000;

// A column's text at absolute position p; dictionary columns are looked up
// once per code (their dictionaries are searched entry by entry).
class TTextReader {
 public:
  std::string Read(FieldGFB* f, int32_t p) {
    if (f == nullptr) return {};
    if (f->Type() != kFieldLookup16 && f->Type() != kFieldLookup8) return f->StringAt(p);
    const int32_t code = f->IntegerAt(p);
    auto it = cache_.find(code);
    if (it == cache_.end()) it = cache_.emplace(code, f->StringAt(p)).first;
    return it->second;
  }

 private:
  std::unordered_map<int32_t, std::string> cache_;
};

}  // namespace

bool BuildCatalog(TBaseClient& objects, int numberColumn, TObjectCatalog& out,
                  const std::function<bool()>& cancelled) {
  out.Clear();
  TTextReader addrnp_text;
  int32_t total = -1;
  for (int32_t from = 1;; from += kSliceRows) {
    if (cancelled && cancelled()) return false;
    TBaseClient::TableLock lock(objects);
    const int32_t count = objects.Count();
    if (total < 0) total = count;
    // Reloaded under our feet: the reader starts again (a change notice follows).
    if (count != total) return false;
    if (from > count) break;
    // The read cursor is the table's; a page may rely on where it left it.
    const int32_t cursor = objects.RecNoTemp();
    FieldGFB* name = objects.GetField("name");
    FieldGFB* addrnp = objects.GetField("addrnp");
    FieldGFB* address = objects.GetField("address");
    FieldGFB* kx = objects.GetField("karta_x");
    FieldGFB* ky = objects.GetField("karta_y");
    const int32_t to = std::min(count, from + kSliceRows - 1);
    for (int32_t v = from; v <= to; ++v) {
      FieldGFB* number = objects.GetFieldNumber(numberColumn, v);
      if (number == nullptr) continue;
      const int32_t p = objects.RecNoTemp();
      const std::string a = JoinAddress(addrnp_text.Read(addrnp, p),
                                        address != nullptr ? address->StringAt(p) : std::string());
      out.Add(number->IntegerAt(p), v, name != nullptr ? name->StringAt(p) : std::string(), a,
              kx != nullptr ? kx->FloatAt(p) : 0.0f, ky != nullptr ? ky->FloatAt(p) : 0.0f);
    }
    objects.SetRecNoTemp(cursor);
  }
  out.Finish();
  return true;
}

TObjectMatch Describe(TBaseClient* objects, int numberColumn, const TObjectCatalog& catalog,
                      const THit& hit) {
  const TObjectCatalog::TEntry& e = catalog.Entry(hit.Entry);
  TObjectMatch m;
  m.Number = e.Number;
  m.Kind = hit.Kind;
  m.Name = catalog.Name(hit.Entry);
  m.Address = catalog.Address(hit.Entry);
  m.Lon = e.Lon;
  m.Lat = e.Lat;
  if (objects != nullptr) {
    TBaseClient::TableLock lock(*objects);
    const int32_t cursor = objects->RecNoTemp();
    FieldGFB* number = e.Position <= objects->Count()
                           ? objects->GetFieldNumber(numberColumn, e.Position)
                           : nullptr;
    const int32_t p = objects->RecNoTemp();
    if (number != nullptr && number->IntegerAt(p) == e.Number) {
      FieldGFB* name = objects->GetField("name");
      FieldGFB* addrnp = objects->GetField("addrnp");
      FieldGFB* address = objects->GetField("address");
      FieldGFB* kx = objects->GetField("karta_x");
      FieldGFB* ky = objects->GetField("karta_y");
      if (name != nullptr) m.Name = name->StringAt(p);
      m.Address = JoinAddress(addrnp != nullptr ? addrnp->StringAt(p) : std::string(),
                              address != nullptr ? address->StringAt(p) : std::string());
      m.Lon = kx != nullptr ? kx->FloatAt(p) : 0.0;
      m.Lat = ky != nullptr ? ky->FloatAt(p) : 0.0;
    }
    objects->SetRecNoTemp(cursor);
  }
  m.HasPlace = HasPlace(m.Lon, m.Lat);
  return m;
}

// ---- the service ----

TSearchService::TSearchService(TBaseClient* objects, int numberColumn, ReplyFn reply)
    : objects_(objects), number_column_(numberColumn), reply_(std::move(reply)) {}

TSearchService::~TSearchService() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TSearchService::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TSearchService::Invalidate() {
  {
    std::lock_guard<std::mutex> g(mu_);
    ++generation_;
    // Read again when asked for, not at every change of a table nobody searches.
    wanted_ = false;
  }
  wake_.notify_all();
}

void TSearchService::Prepare() {
  Start();
  {
    std::lock_guard<std::mutex> g(mu_);
    wanted_ = true;
  }
  wake_.notify_all();
}

uint64_t TSearchService::Find(std::string query) {
  Start();
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    wanted_ = true;
    has_query_ = true;
    query_ = std::move(query);
    seq = ++seq_;
  }
  wake_.notify_all();
  return seq;
}

bool TSearchService::Ready() const {
  std::lock_guard<std::mutex> g(mu_);
  return built_.load() == generation_.load() && !has_query_;
}

bool TSearchService::Cancelled(uint64_t generation) const {
  return stop_.load() || generation_.load() != generation;
}

void TSearchService::Run() {
  for (;;) {
    uint64_t generation = 0;
    bool build = false;
    std::string query;
    uint64_t seq = 0;
    bool search = false;
    {
      std::unique_lock<std::mutex> lk(mu_);
      wake_.wait(lk, [this] {
        const bool current = built_.load() == generation_.load();
        return stop_.load() || ((wanted_ || has_query_) && !current) || (has_query_ && current);
      });
      if (stop_.load()) return;
      generation = generation_.load();
      build = built_.load() != generation;
      if (!build) {
        search = has_query_;
        has_query_ = false;
        query = std::move(query_);
        seq = seq_;
      }
    }
    if (build) {
      // A build cut short (a change of the table, or rows added between two
      // slices before its notice came) starts again from the loop's top.
      const bool ok = objects_ == nullptr
                          ? (catalog_.Clear(), true)
                          : BuildCatalog(*objects_, number_column_, catalog_,
                                         [this, generation] { return Cancelled(generation); });
      if (ok) {
        std::lock_guard<std::mutex> g(mu_);
        // A change during the build leaves the catalog stale: read again.
        if (generation_.load() == generation) built_ = generation;
        ++builds_;
      }
      continue;
    }
    if (!search) continue;
    TReply r;
    r.Seq = seq;
    r.Query = query;
    for (const THit& h : objsearch::Find(catalog_, query))
      r.Matches.push_back(Describe(objects_, number_column_, catalog_, h));
    if (reply_) reply_(std::move(r));
  }
}

}  // namespace objsearch
