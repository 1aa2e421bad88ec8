/*
 * Keeps a replicated table's local state: registry helpers that find or create a table and prime
 * its load cycle, column lookup and creation, cursors over the visible list SortData, locked
 * accessors for view and load settings, and the local edit and deletion steps. Two cursors exist:
 * FRecNo, the current record chosen by SetRecordIndex, and FRecNoTemp, the read cursor the columns
 * read, moved by the GetField calls. The sort, filter and master/slave setters call RefreshData so
 * the visible list follows them.
 */
#include "tables/base_client.h"

#include <algorithm>

#include "foundation/coding.h"
#include "platform/files.h"
#include "platform/text1251.h"
#include "tables/cache.h"

TBaseClient::TBaseClient(std::string workDir) : WorkDir(std::move(workDir)) {
  // The folders first: the working folder may not exist before its temp/.
  plat::ForceDirectories(TempDir());
  // An empty WorkDir opens "." so the folder handle matches the relative "temp" of TempDir.
  work_.Open(WorkDir.empty() ? std::string(".") : WorkDir);
  SetMasterField("");
}

TBaseClient::~TBaseClient() = default;

std::string TBaseClient::TempDir() const {
  return WorkDir.empty() ? std::string("temp") : plat::JoinPath(WorkDir, "temp");
}

std::string TBaseClient::CacheDir() {
  svc::RecursiveMutexLock g(mutex_);
  return plat::JoinPath(TempDir(), NameTableS);
}

// Relative to the working folder, not TempDir: it is resolved below the held folder by
// ForceDirectoriesBeneath.
std::string TBaseClient::CacheName() {
  svc::RecursiveMutexLock g(mutex_);
  return "temp/" + NameTableS;
}

// Linear scan; the first table with the name wins, and each NameTable call takes that table's lock
// in turn.
int BaseIndex(const TBaseList& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->NameTable() == name) return static_cast<int>(i);
  return -1;
}

int CreateBaseMain(TBaseList& list, const std::string& name, const std::string& filter, bool cache,
                   const std::string& workDir) {
  int index = BaseIndex(list, name);
  // A new table's index is the list size, so the third table made gets FName "base2"; an existing
  // table keeps its FName and name and only has its load state reset.
  const bool added = index < 0;
  if (added) {
    index = static_cast<int>(list.size());
    list.push_back(std::make_unique<TBaseClient>(workDir));
  }
  TBaseClient& t = *list[index];
  // Held while this friend writes the guarded fields directly.
  TBaseClient::TableLock lock(t);
  if (added) {
    t.FName = "base" + std::to_string(index);
    t.NameTableS = name;
  }
  t.FFlagLoadData = false;
  t.FLoadFileName.clear();
  t.Cache = cache;
  // The table name becomes a folder: only a plain name may.
  if (cache && tables::CacheNameOk(name))
    plat::ForceDirectoriesBeneath(t.WorkFolder(), t.CacheName());
  // Filter "a=1" becomes "{a=1}"; an empty filter gives "{}", the same as a new table's value.
  t.FLoadFilter = "{" + filter + "}";
  t.FSendLoadData = false;
  return index;
}

FieldGFB* TBaseClient::FindField(const std::string& name) {
  // Type-0 columns never match, so a name held only by such a column reads as missing.
  for (auto& f : Fields)
    if (Col(*f).TypeField != 0 && Col(*f).name == name) return f.get();
  return nullptr;
}

void TBaseClient::PositionCursor(int32_t v) {
  // v is a 1-based visible position: with SortData {4, 7, 2}, v = 2 sets the read cursor to 7.
  // Zero or out-of-range v leaves it where it was.
  if (!SortData.empty() && v >= 1 && static_cast<size_t>(v) <= SortData.size())
    FRecNoTemp = SortData[v - 1];
}

int TBaseClient::AddField(const Stru_NetFields& d) {
  svc::RecursiveMutexLock g(mutex_);
  // Names are cut to 15 characters before comparing, so names that differ only after the fifteenth
  // share one column. An existing name returns its index with its descriptor unchanged, and unlike
  // FindField this search also matches type-0 columns.
  const std::string name = d.name.substr(0, 15);
  for (size_t i = 0; i < Fields.size(); ++i)
    if (Col(*Fields[i]).name == name) return static_cast<int>(i);
  auto f = std::make_unique<FieldGFB>(this);
  Stru_Column& c = Col(*f);
  c.n_abs = d.n_abs;
  c.name = name;
  c.TypeField = d.TypeField;
  c.Size = d.Size;
  c.SprSize = d.SprSize;
  Fields.push_back(std::move(f));
  return static_cast<int>(Fields.size() - 1);
}

FieldGFB* TBaseClient::GetField(const std::string& name, int32_t v) {
  PositionCursor(v);
  return FindField(name);
}

FieldGFB* TBaseClient::GetFieldCurrent(const std::string& name) {
  // With no visible list the read cursor is left as it was.
  if (!SortData.empty()) FRecNoTemp = FRecNo;
  return FindField(name);
}

FieldGFB* TBaseClient::GetFieldNumber(int c, int32_t v) {
  PositionCursor(v);
  if (c < 1 || static_cast<size_t>(c) > Fields.size()) return nullptr;
  return Fields[c - 1].get();
}

FieldGFB* TBaseClient::GetFieldNumberabs(int c, int32_t p) {
  FRecNoTemp = p;
  if (c < 1 || static_cast<size_t>(c) > Fields.size()) return nullptr;
  return Fields[c - 1].get();
}

uint8_t TBaseClient::GetFieldType(const std::string& name) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = FindField(name);
  // A missing column reads as type 0, the same as a column of type 0.
  return f ? Col(*f).TypeField : 0;
}

int32_t TBaseClient::GetFieldSize(const std::string& name) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = FindField(name);
  return f ? Col(*f).Size : 0;
}

int32_t TBaseClient::GetFieldSprSize(const std::string& name) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = FindField(name);
  return f ? Col(*f).SprSize : 0;
}

int TBaseClient::FieldCount() {
  svc::RecursiveMutexLock g(mutex_);
  return static_cast<int>(Fields.size());
}

void TBaseClient::Clear() {
  svc::RecursiveMutexLock g(mutex_);
  FCountRecord = 0;
  // The counts go with the columns so Count and CountRecord never report records no longer held.
  CountRecordFilter = 0;
  Fields.clear();
  // The visible list would otherwise point at records that no longer exist.
  SortData.clear();
}

std::string TBaseClient::FieldAsString(const std::string& name, int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  // The lock is held across positioning and reading, so another thread cannot move the cursor
  // between them; the cursor stays moved afterwards.
  FieldGFB* f = GetField(name, v);
  return f ? f->GetAsString() : std::string();
}

int32_t TBaseClient::FieldAsInteger(const std::string& name, int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = GetField(name, v);
  return f ? f->GetAsInteger() : 0;
}

float TBaseClient::FieldAsFloat(const std::string& name, int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = GetField(name, v);
  return f ? f->GetAsFloat() : 0;
}

double TBaseClient::FieldAsDateTime(const std::string& name, int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* f = GetField(name, v);
  return f ? f->GetAsDateTime() : 0;
}

void TBaseClient::FieldSetAsString(const std::string& name, const std::string& s) {
  svc::RecursiveMutexLock g(mutex_);
  if (FieldGFB* f = FindField(name)) f->SetAsString(s);
}

void TBaseClient::FieldSetAsInteger(const std::string& name, int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  if (FieldGFB* f = FindField(name)) f->SetAsInteger(v);
}

int32_t TBaseClient::RecordIndex() {
  svc::RecursiveMutexLock g(mutex_);
  // An index never set reads as 1, and that value is stored.
  if (RecNoI == 0) RecNoI = 1;
  return RecNoI;
}

void TBaseClient::SetRecordIndex(int32_t v) {
  svc::RecursiveMutexLock g(mutex_);
  // While adding or editing the position stays put, and with no visible list there is nothing to
  // select.
  if (FRecordNE || SortData.empty()) return;
  // Past the end selects the last visible record instead of reading beyond the list.
  const int32_t n = static_cast<int32_t>(SortData.size());
  // With 5 visible records, v = 0 gives 1 and v = 9 gives 5.
  RecNoI = v < 1 ? 1 : (v > n ? n : v);
  FRecNo = SortData[RecNoI - 1];
  // Both cursors move so reads with v = 0 see the new current record.
  FRecNoTemp = FRecNo;
}

int32_t TBaseClient::Count() {
  svc::RecursiveMutexLock g(mutex_);
  return CountRecordFilter;
}

int32_t TBaseClient::RecNo() {
  svc::RecursiveMutexLock g(mutex_);
  return FRecNo;
}

int32_t TBaseClient::RecNoTemp() {
  svc::RecursiveMutexLock g(mutex_);
  return FRecNoTemp;
}

void TBaseClient::SetRecNoTemp(int32_t p) {
  svc::RecursiveMutexLock g(mutex_);
  FRecNoTemp = p;
}

int32_t TBaseClient::CountRecord() {
  svc::RecursiveMutexLock g(mutex_);
  return FCountRecord;
}

void TBaseClient::SetCountRecord(int32_t n) {
  svc::RecursiveMutexLock g(mutex_);
  FCountRecord = n;
}

bool TBaseClient::Sorted() {
  svc::RecursiveMutexLock g(mutex_);
  return FSorted;
}
// Rebuilds at once while SetSort only stores, so the sort text must be set before Sorted is
// switched on for the rebuild to use it.
void TBaseClient::SetSorted(bool v) {
  svc::RecursiveMutexLock g(mutex_);
  FSorted = v;
  RefreshData();
}
std::string TBaseClient::Sort() {
  svc::RecursiveMutexLock g(mutex_);
  return FSort;
}
void TBaseClient::SetSort(const std::string& v) {
  svc::RecursiveMutexLock g(mutex_);
  FSort = v;
}
uint8_t TBaseClient::FilterOper() {
  svc::RecursiveMutexLock g(mutex_);
  return FFilterOper;
}
// Stored without a rebuild; it takes effect at the next RefreshData.
void TBaseClient::SetFilterOper(uint8_t v) {
  svc::RecursiveMutexLock g(mutex_);
  FFilterOper = v;
}
bool TBaseClient::Filtered() {
  svc::RecursiveMutexLock g(mutex_);
  return FFiltered;
}
void TBaseClient::SetFiltered(bool v) {
  svc::RecursiveMutexLock g(mutex_);
  FFiltered = v;
  RefreshData();
}
TBaseClient* TBaseClient::MasterTable() {
  svc::RecursiveMutexLock g(mutex_);
  return FMasterTable;
}
void TBaseClient::SetMasterTable(TBaseClient* v) {
  svc::RecursiveMutexLock g(mutex_);
  FMasterTable = v;
  RefreshData();
}
std::string TBaseClient::MasterField() {
  svc::RecursiveMutexLock g(mutex_);
  return FMasterField;
}
void TBaseClient::SetMasterField(const std::string& v) {
  svc::RecursiveMutexLock g(mutex_);
  FMasterField = v;
  RefreshData();
}
std::string TBaseClient::SlaveField() {
  svc::RecursiveMutexLock g(mutex_);
  return FSlaveField;
}
void TBaseClient::SetSlaveField(const std::string& v) {
  svc::RecursiveMutexLock g(mutex_);
  FSlaveField = v;
  RefreshData();
}
std::string TBaseClient::NameTable() {
  svc::RecursiveMutexLock g(mutex_);
  return NameTableS;
}
void TBaseClient::SetNameTable(const std::string& v) {
  svc::RecursiveMutexLock g(mutex_);
  NameTableS = v;
}
std::string TBaseClient::Name() {
  svc::RecursiveMutexLock g(mutex_);
  return FName;
}

bool TBaseClient::DeletedRecordL(int32_t n_abs) {
  svc::RecursiveMutexLock g(mutex_);
  FieldGFB* key = FindField("n_abs");
  FieldGFB* flags = FindField("p_d");
  if (key == nullptr) return false;
  const auto& keys = Col(*key).Data.DataInteger;
  // At most min(FCountRecord, number of keys) entries are searched, and a negative count searches
  // none.
  const size_t n = std::min<size_t>(FCountRecord < 0 ? 0 : FCountRecord, keys.size());
  for (size_t i = 0; i < n; ++i) {
    if (keys[i] != n_abs) continue;
    // The first match sets bit 0 of its p_d byte when that column has one there, and returns true
    // even when no flag could be set.
    if (flags != nullptr && i < Col(*flags).Data.DataByte.size()) Col(*flags).Data.DataByte[i] |= 1;
    return true;
  }
  return false;
}

bool TBaseClient::ApplyDeletion(int32_t n_abs) {
  svc::RecursiveMutexLock g(mutex_);
  const bool found = DeletedRecordL(n_abs);
  // Set whether or not the record was found, so the link tells the window either way; the rebuild
  // runs in the same hold of the lock.
  FRefreshYes = true;
  RefreshData();
  return found;
}

void TBaseClient::Add() {
  svc::RecursiveMutexLock g(mutex_);
  // FRecordNE keeps SetRecordIndex from moving the current record until the edit ends.
  FRecordNE = true;
  FEditRecord = false;
  FRefreshYes = false;
}

void TBaseClient::Edit() {
  svc::RecursiveMutexLock g(mutex_);
  FRecordNE = true;
  FEditRecord = true;
  FRefreshYes = false;
  for (auto& f : Fields) Col(*f).Temp.TypeField = 0;
  // Read at the current record, so FBEdit is the n_abs of the record being edited, or 0 for a
  // table without that column.
  FieldGFB* key = GetFieldCurrent("n_abs");
  FBEdit = key ? key->GetAsInteger() : 0;
}

bool TBaseClient::RecordNE() {
  svc::RecursiveMutexLock g(mutex_);
  return FRecordNE;
}

bool TBaseClient::EditRecord() {
  svc::RecursiveMutexLock g(mutex_);
  return FEditRecord;
}

int32_t TBaseClient::BEdit() {
  svc::RecursiveMutexLock g(mutex_);
  return FBEdit;
}

void TBaseClient::SetSendUser(bool v) {
  svc::RecursiveMutexLock g(mutex_);
  FSendUser = v;
}

void TBaseClient::SetOnRefresh(std::function<void(TBaseClient*)> f) {
  svc::RecursiveMutexLock g(mutex_);
  OnRefresh = std::move(f);
}

void TBaseClient::SetOnNetDataSend9(std::function<void(TBaseClient*, const std::string&)> f) {
  svc::RecursiveMutexLock g(mutex_);
  OnNetDataSend9 = std::move(f);
}

std::string TBaseClient::LoadFileName() {
  svc::RecursiveMutexLock g(mutex_);
  return FLoadFileName;
}

void TBaseClient::SetLoadFileName(const std::string& v) {
  svc::RecursiveMutexLock g(mutex_);
  FLoadFileName = v;
}

std::string TBaseClient::LoadFilter() {
  svc::RecursiveMutexLock g(mutex_);
  return FLoadFilter;
}

void TBaseClient::ResetLoad() {
  svc::RecursiveMutexLock g(mutex_);
  FFlagLoadData = false;
  FSendLoadData = false;
  // Clearing ReloadPending lets GetJSONReload ask again after the reset.
  ReloadPending = false;
  Clear();
}

void TBaseClient::Send(const std::string& text) {
  // With no handler set, the command is dropped.
  if (OnNetDataSend9) OnNetDataSend9(this, text);
}

bool ReadDeletionNotice(const uint8_t* data, size_t size, std::string& nameTable, int32_t& n_abs) {
  // The name takes bytes 0 to 8 (a length byte and 8 characters) and n_abs the four bytes from
  // offset 9, so 13 bytes is the least a notice can hold.
  if (data == nullptr || size < 13) return false;
  nameTable = DecodeShortString(data, 8);
  n_abs = DecodeFixed<int32_t>(data + 9);
  return true;
}

const std::string& TBaseClient::OutOfMemory() {
  return W1251("недостаточно памяти");
}
