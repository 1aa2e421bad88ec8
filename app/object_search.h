// Finding a guarded object by its number or by part of its name or address,
// for the search line of the technicians page. No widgets here.
//
// The "object" table is read once into a catalog of folded texts (lower case,
// "ё" as "е", one space between words), sorted by object number; every
// keystroke is then one pass of a substring search over those texts. A
// catalog of a million objects is built in well under a second and answers a
// query in a few milliseconds; it is built again whenever the table changes.
//
// Ranking, best first: the object whose number is the query; objects whose
// name holds the query at the start of a word, then anywhere in the name;
// then the same two for the address. Within each group by object number (and
// by position in the table for equal numbers). At most kMaxMatches.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TBaseClient;

namespace objsearch {

constexpr size_t kMaxMatches = 50;
// Longer queries are cut (no name or address is this long).
constexpr size_t kMaxQuery = 100;

// One byte folded: Latin and Cyrillic capitals to small letters, "ё"/"Ё" to
// "е", control characters and the no-break space to a space.
unsigned char Fold(unsigned char c);
// A Windows-1251 text folded byte by byte, runs of spaces made one, no space
// at either end.
std::string FoldText(std::string_view cp1251);
// Letters and digits: what a word is made of.
bool IsWordByte(unsigned char c);

// A position the map can be centred on: both coordinates non-zero and finite,
// the longitude within +-180 and the latitude within +-85 (what the tile map
// shows). An object without coordinates has 0 in both.
bool HasPlace(double lon, double lat);

enum class TMatchKind : uint8_t { Number, NameWord, Name, AddressWord, Address };

// The searchable form of the object table.
class TObjectCatalog {
 public:
  struct TEntry {
    int32_t Number = 0;
    int32_t Position = 0;  // visible position in the table when read (1-based)
    float Lon = 0, Lat = 0;
    uint32_t Name = 0, Address = 0;  // offsets of the folded texts
  };

  // Appends an object; texts are Windows-1251 as the table holds them. Then
  // Finish before searching.
  void Add(int32_t number, int32_t position, std::string_view name, std::string_view address,
           float lon, float lat);
  // Sorts by number (then position) and lays the texts out in that order.
  void Finish();
  void Clear();

  size_t Size() const { return entries_.size(); }
  const TEntry& Entry(size_t i) const { return entries_[i]; }
  // The folded name and address of entry i.
  std::string Name(size_t i) const;
  std::string Address(size_t i) const;
  // Every folded name (and address) with a mark byte before each word, each
  // ended by a zero byte, in entry order: the texts a query is looked for in.
  const std::string& Names() const { return names_; }
  const std::string& Addresses() const { return addresses_; }

 private:
  friend struct TCatalogScan;
  static std::string_view MarkedText(const std::string& buf, uint32_t offset);
  // Entries and texts anew in the given order of the present entries.
  void LayOut(const std::vector<uint32_t>& order);
  // For each byte and each hashed run of two or three bytes, which blocks of
  // entries hold it in their texts (a bit a block): a query is looked for
  // only in the blocks that hold all of its runs.
  struct TGramIndex {
    size_t words = 0;            // 64-bit words a row
    std::vector<uint64_t> bits;  // one row a hash value
  };
  struct TGrams {
    TGramIndex singles, pairs, triples;
    // The first byte, and the first two, of every word: what a search for
    // word starts alone needs.
    TGramIndex word_singles, word_pairs;
  };
  static void BuildGrams(const std::string& buf, const std::vector<TEntry>& entries,
                         uint32_t TEntry::*offset, TGrams& grams);
  std::vector<TEntry> entries_;
  std::string names_, addresses_;
  TGrams name_grams_, address_grams_;
};

struct THit {
  uint32_t Entry = 0;
  TMatchKind Kind = TMatchKind::Number;
};

// The best matches of a query (folded here), best first.
std::vector<THit> Find(const TObjectCatalog& catalog, std::string_view query,
                       size_t limit = kMaxMatches);

// A query folded and written as it stands in the catalog's texts (with the
// mark before each word after its first): what the scan looks for.
std::string InTextForm(std::string_view query);

// First occurrence of needle in hay, or nullptr: the plain substring search
// the catalog's scan is built on.
const char* FindBytes(const char* hay, size_t n, const char* needle, size_t m);

// Reads the "object" table (number in column numberColumn, "name", "addrnp",
// "address", "karta_x", "karta_y") into `out`, a slice of rows per hold of
// the table's lock, so that the main thread never waits long for the table.
// False, with `out` incomplete, when `cancelled` says so between slices or the
// table changed its row count meanwhile.
bool BuildCatalog(TBaseClient& objects, int numberColumn, TObjectCatalog& out,
                  const std::function<bool()>& cancelled = {});

// A match as the operator sees it.
struct TObjectMatch {
  int32_t Number = 0;
  std::string Name;     // Windows-1251
  std::string Address;  // addrnp + " - " + address (one alone when the other is empty)
  double Lon = 0, Lat = 0;
  bool HasPlace = false;
  TMatchKind Kind = TMatchKind::Number;
};

// The hit with the table's own texts and position. Should the table have
// changed since the catalog was read (a rebuild is then on its way), the
// catalog's folded texts stand in.
TObjectMatch Describe(TBaseClient* objects, int numberColumn, const TObjectCatalog& catalog,
                      const THit& hit);

// Runs the searches on a thread of its own: builds the catalog there (again
// after every change of the table) and answers the newest query, dropping
// those overtaken by a newer one. The thread starts with the first Prepare or
// Find; replies are called on it.
class TSearchService {
 public:
  struct TReply {
    uint64_t Seq = 0;  // as Find returned it
    std::string Query;
    std::vector<TObjectMatch> Matches;
  };
  using ReplyFn = std::function<void(TReply reply)>;

  TSearchService(TBaseClient* objects, int numberColumn, ReplyFn reply);
  // Stops a build or search under way and waits for the thread.
  ~TSearchService();
  TSearchService(const TSearchService&) = delete;
  TSearchService& operator=(const TSearchService&) = delete;

  // The table changed: the catalog is read again at the next Prepare or
  // Find (at once when a query is waiting).
  void Invalidate();
  // Builds the catalog now if it is not current (the search line opened).
  void Prepare();
  // Queues a query (Windows-1251); an earlier one not yet started is dropped.
  uint64_t Find(std::string query);
  // Catalogs completed so far (tests wait on it).
  int64_t Builds() const { return builds_.load(); }
  // Whether the catalog is current and no build is running.
  bool Ready() const;

 private:
  void Start();
  void Run();
  bool Cancelled(uint64_t generation) const;

  TBaseClient* objects_;
  const int number_column_;
  const ReplyFn reply_;
  std::atomic<uint64_t> generation_{1};  // bumped by every change of the table
  std::atomic<uint64_t> built_{0};       // the generation the catalog was read at
  std::atomic<int64_t> builds_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool wanted_ = false;     // guarded by mu_: the catalog is to be current
  bool has_query_ = false;  // guarded by mu_
  std::string query_;       // guarded by mu_
  uint64_t seq_ = 0;        // guarded by mu_
  TObjectCatalog catalog_;  // the thread's own
  std::thread thread_;
};

}  // namespace objsearch
