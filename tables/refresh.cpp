// The visible list: which records pass the deletion flag, the column filters
// and the master/slave link, and in which order they are shown.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "tables/base_client.h"
#include "tables/text.h"

namespace {

// Three-way comparison built only from operator<: -1 when x sorts before f, 1 when after, 0
// otherwise; Compare(3, 5) gives -1.
template <typename T>
int Compare(const T& x, const T& f) {
  return x < f ? -1 : (f < x ? 1 : 0);
}

// Applies the match mode that SetFilter put in FFilterZ to a value that is already lower-cased: 0
// substring, 1 suffix, 2 prefix, 3 whole equality, and any other code matches nothing. With
// FFilterO "ab", the value "xaby" passes mode 0 but fails modes 1, 2 and 3.
bool TextEquals(const std::string& x, const Stru_Column& c) {
  const std::string& f = c.FFilterO;
  switch (c.FFilterZ) {
    case 0:
      return x.find(f) != std::string::npos;
    case 1:
      // The size check keeps the start offset x.size() - f.size() from going below zero.
      return x.size() >= f.size() && x.compare(x.size() - f.size(), f.size(), f) == 0;
    case 2:
      return x.size() >= f.size() && x.compare(0, f.size(), f) == 0;
    case 3:
      return x == f;
    default:
      return false;
  }
}

// oper 0 and 1 use `equal`, the others the three-way comparison.
bool Matches(uint8_t oper, bool equal, int cmp) {
  switch (oper) {
    case 0:
      return equal;
    case 1:
      return !equal;
    case 2:
      return cmp < 0;
    case 3:
      return cmp > 0;
    case 4:
      return cmp <= 0;
    case 5:
      return cmp >= 0;
    default:
      return false;
  }
}

}  // namespace

// Clamps FCountRecord to 0 from below and to the length of column 1's flag array from above. A
// count of 500 with 480 flags gives 480, so the rebuild loop never indexes past flags.
int32_t TBaseClient::RowLimit() {
  // A record exists only as far as its deletion flag does.
  const size_t flags = Fields.size() >= 2 ? Col(*Fields[1]).Data.DataByte.size() : 0;
  return static_cast<int32_t>(
      std::min<int64_t>(FCountRecord < 0 ? 0 : FCountRecord, static_cast<int64_t>(flags)));
}

// Reads the master's current value of FMasterField under the master table's own lock. It returns 0
// when there is no master table or no such field.
int32_t TBaseClient::MasterValue() {
  TBaseClient* m = FMasterTable;
  if (m == nullptr) return 0;
  TableLock lock(*m);
  FieldGFB* f = m->GetFieldCurrent(FMasterField);
  return f ? f->GetAsInteger() : 0;
}

// Counts, over the columns whose FilterYes is set, how many Integer, Byte and String filters match
// (yes) and how many do not (no). FFilterOper 0 needs every counted filter to match, 1 needs any
// one to match, and other values pass everything. With no counted filter the record passes. With
// two filters of which one matches, the record passes under 1 and fails under 0.
bool TBaseClient::RecordPasses(int32_t p) {
  int yes = 0, no = 0;
  for (auto& up : Fields) {
    const FieldGFB& column = *up;
    const Stru_Column& c = Col(column);
    if (!c.FilterYes) continue;
    // p is 1-based and i is the array index; a position past an array reads as 0.
    const size_t i = static_cast<size_t>(p - 1);
    bool equal = false;
    int cmp = 0;
    switch (c.TypeField) {
      case kFieldInteger: {
        const int32_t x = i < c.Data.DataInteger.size() ? c.Data.DataInteger[i] : 0;
        equal = x == c.FFilterI;
        cmp = Compare(x, c.FFilterI);
        break;
      }
      case kFieldByte: {
        const uint8_t x = i < c.Data.DataByte.size() ? c.Data.DataByte[i] : 0;
        equal = x == c.FFilterB;
        cmp = Compare(x, c.FFilterB);
        break;
      }
      case kFieldString: {
        // Lower-cased the same way as FFilterO in SetFilter, so the match ignores case.
        const std::string x = tables::LowerCase1251(column.StringAt(p));
        equal = TextEquals(x, c);
        // For operators 2 to 5 the whole value is compared with the filter text, whatever FFilterZ
        // says.
        cmp = x.compare(c.FFilterO);
        break;
      }
      default:
        continue;  // other types count neither way
    }
    if (Matches(c.FFilterU, equal, cmp)) {
      ++yes;
    } else {
      ++no;
    }
  }
  if (yes + no == 0) return true;
  if (FFilterOper == 0) return no == 0 && yes > 0;
  if (FFilterOper == 1) return yes > 0;
  return true;
}

// OnRefresh runs after a rebuild or after an allocation failure. It does not run when
// RebuildVisibleList finds nothing to rebuild.
void TBaseClient::RefreshData() {
  svc::RecursiveMutexLock g(mutex_);
  try {
    BeforeStep("visible order");
    if (!RebuildVisibleList()) return;
  } catch (const std::bad_alloc&) {
    // The visible order of a large table is what a short memory refuses
    // first; whoever asked (a page on the main thread, the link) must not end
    // the program for it. The table shows nothing until the link, told
    // here, has loaded it again.
    std::vector<int32_t>().swap(SortData);
    CountRecordFilter = 0;
    FRecNoTemp = -1;
    ReportFailure(OutOfMemory());
  }
  if (OnRefresh) OnRefresh(this);
}

// Returns false, leaving SortData as it was, when column 1 (the flags) is missing or empty.
// Otherwise it keeps each position 1..RowLimit that is not deleted, that passes the filters when
// FFiltered is set, and whose slave value equals the master's. It then orders the kept positions
// by the sort column when FSorted is set.
bool TBaseClient::RebuildVisibleList() {
  if (Fields.size() < 2 || Col(*Fields[1]).Data.DataByte.empty()) return false;

  FieldGFB* sortCol = FindField(FSort);
  // An unknown sort name switches sorting off, so sortCol is never dereferenced while null.
  if (sortCol == nullptr) FSorted = false;
  FieldGFB* slave = FindField(FSlaveField);
  bool useMaster = false;
  int32_t masterValue = 0;
  // The master value is read once, before the loop. The link applies only when both the slave
  // field here and the master field there exist.
  if (FMasterTable != nullptr && slave != nullptr) {
    TableLock lock(*FMasterTable);
    if (FMasterTable->FindField(FMasterField) != nullptr) {
      useMaster = true;
      masterValue = MasterValue();
    }
  }

  const int32_t rows = RowLimit();
  const auto& flags = Col(*Fields[1]).Data.DataByte;
  std::vector<int32_t> visible;
  visible.reserve(static_cast<size_t>(rows));
  std::vector<std::string> keys;
  int32_t lo = 1048575, hi = -1048575;
  const bool intKeys = FSorted && Col(*sortCol).TypeField == kFieldInteger;
  for (int32_t p = 1; p <= rows; ++p) {
    // Bit 0 of the flag byte marks a deleted record.
    if (flags[p - 1] & 1) continue;
    if (FFiltered && !RecordPasses(p)) continue;
    if (useMaster) {
      int32_t x;
      if (Col(*slave).TypeField == kFieldInteger) {
        const auto& a = Col(*slave).Data.DataInteger;
        x = static_cast<size_t>(p - 1) < a.size() ? a[p - 1] : 0;
      } else {
        x = slave->IntegerAt(p);  // not an Integer column: compare its integer reading
      }
      if (x != masterValue) continue;
    }
    visible.push_back(p);
    if (FSorted) {
      if (intKeys) {
        const int32_t v = sortCol->IntegerAt(p);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        keys.push_back(std::to_string(v));
      } else {
        keys.push_back(sortCol->StringAt(p));
      }
    }
  }

  // Numeric keys are zero-padded to the wider of lo and hi, so that string order follows numeric
  // order. Keys 7 and 42 give a width of 2, and "07" sorts before "42".
  if (FSorted) {
    if (Col(*sortCol).TypeField != kFieldLookup16 && Col(*sortCol).TypeField != kFieldString) {
      const size_t width = std::max(std::to_string(lo).size(), std::to_string(hi).size());
      for (auto& k : keys)
        if (k.size() < width) k.insert(0, width - k.size(), '0');
    }
    std::vector<std::pair<std::string, int32_t>> order(visible.size());
    for (size_t i = 0; i < visible.size(); ++i)
      order[i] = {tables::CollationKey(keys[i]), visible[i]};
    // The sort is stable, so records with equal collation keys keep ascending position order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i) visible[i] = order[i].second;
  }

  SortData = std::move(visible);
  CountRecordFilter = static_cast<int32_t>(SortData.size());
  // With nothing visible, the read cursor is set to -1.
  if (CountRecordFilter == 0) FRecNoTemp = -1;
  return true;
}

// A later report overwrites a reason that has not yet been taken.
void TBaseClient::ReportFailure(const std::string& reason) {
  svc::RecursiveMutexLock g(mutex_);
  FailureReason = reason;
  FFailed = true;
}

std::string TBaseClient::TakeFailure() {
  // FFailed is checked before locking, so the common case with no failure takes no lock.
  if (!FFailed.load()) return std::string();
  svc::RecursiveMutexLock g(mutex_);
  FFailed = false;
  std::string reason;
  reason.swap(FailureReason);
  return reason;
}

void TBaseClient::SetStepHook(std::function<void(const char*)> f) {
  svc::RecursiveMutexLock g(mutex_);
  StepHook = std::move(f);
}

// The hook is copied under the lock and called after it is released, so it runs without the table
// lock and cannot be replaced while it runs.
void TBaseClient::BeforeStep(const char* step) {
  std::function<void(const char*)> hook;
  {
    svc::RecursiveMutexLock g(mutex_);
    hook = StepHook;
  }
  if (hook) hook(step);
}

// Integer and Byte columns parse the text with StrToIntDef (0 when it is not a number) and switch
// the filter on even for empty text. Boolean columns only record whether the text is "T" and leave
// FilterYes as it was. Other types are left unchanged.
void TBaseClient::SetFilter(const std::string& columnName, const std::string& text, uint8_t oper) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* column = FindField(columnName);
  if (column == nullptr) return;
  Stru_Column& c = Col(*column);
  switch (c.TypeField) {
    case kFieldInteger:
      c.FFilterU = oper;
      c.FFilterI = StrToIntDef(text, 0);
      c.FilterYes = true;
      break;
    case kFieldByte:
      c.FFilterU = oper;
      c.FFilterB = static_cast<uint8_t>(StrToIntDef(text, 0));
      c.FilterYes = true;
      break;
    case kFieldBoolean:
      c.FFilterBo = text == "T";
      break;
    case kFieldString: {
      c.FFilter = text;
      c.FilterYes = !text.empty();
      c.FFilterU = oper;
      if (text.empty()) break;
      std::string rest = text;
      // "ab*" gives 2 (starts with), "ab" gives 3 (equals), "*ab*" gives 0 (contains) and "*ab"
      // gives 1 (ends with). An inner asterisk is simply dropped, so "a*b" becomes the prefix
      // "ab".
      if (rest[0] != '*') {
        c.FFilterZ = rest.find('*') != std::string::npos ? 2 : 3;
      } else {
        rest.erase(0, 1);
        c.FFilterZ = rest.find('*') != std::string::npos ? 0 : 1;
      }
      std::string plain;
      for (char ch : text)
        if (ch != '*') plain.push_back(ch);
      c.FFilterO = tables::LowerCase1251(plain);
      break;
    }
    default:
      break;
  }
}

// FFilterU, FFilterZ and FFilterO keep their old values, but RecordPasses ignores them while
// FilterYes is false.
void TBaseClient::ClearAllFilter() {
  svc::RecursiveMutexLock g(mutex_);
  for (auto& column : Fields) {
    Stru_Column& c = Col(*column);
    c.FFilter.clear();
    c.FFilterI = 0;
    c.FFilterB = 0;
    c.FFilterBo = false;
    c.FilterYes = false;
  }
  SetFiltered(false);
}
