// A replicated table: the workstation's local, column-oriented copy of one
// server table, with its visible list (filter, master/slave, sort), its load
// cycle (table files and scrambled cache files under temp/<table>) and the
// change commands it sends to the server.
//
// Threads: the link thread loads and updates a table while the main thread
// reads and edits it. The table's state is private and guarded by its own
// recursive lock; every public operation takes it, except those marked
// REQUIRES, which need the caller to hold a TableLock. A page that reads
// several values in a row (positioning the read cursor and reading columns)
// holds a TableLock across the sequence. Column pointers stay valid only while
// the lock is held: a load or Clear on the link thread replaces the columns.
//
// Events run on the thread that caused them, with the table lock held: a
// handler must not wait for another thread that might be waiting for this
// table. A slave table takes its master's lock inside its own (slave before
// master).
//
// The load request is returned by GetJSONLoad for the link to queue; the
// change commands leave through OnNetDataSend9.
#pragma once
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mutex.h"
#include "platform/files.h"
#include "tables/field_types.h"

namespace tables {
struct StagedTable;
struct PendingCache;
}  // namespace tables

class TBaseClient;
class FieldGFB;
using TBaseList = std::vector<std::unique_ptr<TBaseClient>>;
// The position of the table named `name` in `list`; -1 when it has none.
int BaseIndex(const TBaseList& list, const std::string& name);

// Finds the table named `name` in the list or appends a new one, then prepares
// it for a new load cycle (filter "{" + filter + "}", cache folder). Returns
// its index.
int CreateBaseMain(TBaseList& list, const std::string& name, const std::string& filter, bool cache,
                   const std::string& workDir = "");

class TBaseClient {
 public:
  // workDir: the working folder holding "temp" (empty: the current directory).
  // Creates "temp" there when missing.
  explicit TBaseClient(std::string workDir = "");
  ~TBaseClient();
  TBaseClient(const TBaseClient&) = delete;
  TBaseClient& operator=(const TBaseClient&) = delete;

  // Holds the table's lock for a scope: TBaseClient::TableLock lock(table).
  // The calls below marked REQUIRES need one (a clang build checks it); the
  // column pointers they return are valid while it is held.
  class SCOPED_CAPABILITY TableLock {
   public:
    explicit TableLock(TBaseClient& t) ACQUIRE(t.mutex_) : m_(t.mutex_) { m_.lock(); }
    ~TableLock() RELEASE() { m_.unlock(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

   private:
    svc::RecursiveMutex& m_;
  };

  // Columns. Lookups by name skip columns of type 0.
  int AddField(const Stru_NetFields& d);  // index (0-based) of the new or existing column
  // Positions the read cursor on visible position v when 1 <= v <= Count().
  FieldGFB* GetField(const std::string& name, int32_t v = 0) REQUIRES(mutex_);
  // Positions the read cursor on the current record.
  FieldGFB* GetFieldCurrent(const std::string& name) REQUIRES(mutex_);
  FieldGFB* GetFieldNumber(int c, int32_t v = 0) REQUIRES(mutex_);  // c is 1-based
  FieldGFB* GetFieldNumberabs(int c, int32_t p) REQUIRES(mutex_);   // read cursor := p, unchecked
  // A column's state: descriptor, values, edit buffer and filter. The column
  // must be this table's; the reference is good while the lock is held.
  Stru_Column& Col(FieldGFB& f) REQUIRES(mutex_);
  const Stru_Column& Col(const FieldGFB& f) REQUIRES(mutex_);
  Stru_Column& Col(FieldGFB* f) REQUIRES(mutex_) { return Col(*f); }
  const Stru_Column& Col(const FieldGFB* f) REQUIRES(mutex_) { return Col(*f); }
  uint8_t GetFieldType(const std::string& name);
  int32_t GetFieldSize(const std::string& name);
  int32_t GetFieldSprSize(const std::string& name);
  int FieldCount();
  void Clear();

  // Shorthands for a page: the column's value at visible position v (0 keeps
  // the cursor); a missing column reads as empty text or 0 and ignores writes.
  std::string FieldAsString(const std::string& name, int32_t v = 0);
  int32_t FieldAsInteger(const std::string& name, int32_t v = 0);
  float FieldAsFloat(const std::string& name, int32_t v = 0);
  double FieldAsDateTime(const std::string& name, int32_t v = 0);
  void FieldSetAsString(const std::string& name, const std::string& s);
  void FieldSetAsInteger(const std::string& name, int32_t v);

  // Navigation over the visible list.
  int32_t RecordIndex();
  void SetRecordIndex(int32_t v);
  int32_t Count();  // visible records
  int32_t RecNo();  // absolute position of the current record
  // The read cursor: the absolute position the columns' GetAs readers read.
  int32_t RecNoTemp();
  void SetRecNoTemp(int32_t p);
  // Records the columns hold (the table file's count). A loader that fills
  // the columns itself sets it.
  int32_t CountRecord();
  void SetCountRecord(int32_t n);

  // View settings. The setters of Sorted, Filtered, MasterTable, MasterField
  // and SlaveField rebuild at once; Sort and FilterOper only store.
  bool Sorted();
  void SetSorted(bool v);
  std::string Sort();
  void SetSort(const std::string& v);
  uint8_t FilterOper();
  void SetFilterOper(uint8_t v);
  bool Filtered();
  void SetFiltered(bool v);
  TBaseClient* MasterTable();
  void SetMasterTable(TBaseClient* v);
  std::string MasterField();
  void SetMasterField(const std::string& v);
  std::string SlaveField();
  void SetSlaveField(const std::string& v);
  // The table's name as the server knows it.
  std::string NameTable();
  void SetNameTable(const std::string& v);
  std::string Name();  // "base" + index in the registry

  void SetFilter(const std::string& columnName, const std::string& text, uint8_t oper);
  void ClearAllFilter();

  // Rebuilds the visible list and fires OnRefresh. Short of memory for it,
  // the list is left empty and the failure reported (ReportFailure).
  void RefreshData();

  // A step that ran out of memory (the visible order here, an index a page
  // keeps of the table): the link drops the table and loads it again later.
  // Any thread.
  void ReportFailure(const std::string& reason);
  // The reported failure's reason, once; empty when none.
  std::string TakeFailure();
  // The reason given when memory ran out (Windows-1251).
  static const std::string& OutOfMemory();
  // Tests: called at the start of each memory-hungry step ("visible order",
  // "table file") so that it can fail as a short memory would.
  void SetStepHook(std::function<void(const char* step)> f);
  // Called first by such a step, here or by a reader of the table.
  void BeforeStep(const char* step);

  // Marks the record with this n_abs deleted; the caller rebuilds.
  bool DeletedRecordL(int32_t n_abs);

  // Edit cycle: Add or Edit, the column setters, then Post (which sends the
  // command through OnNetDataSend9). DeleteRecordCurrent sends the deletion of
  // the current record and marks it deleted locally.
  void Add();
  void Edit();
  int32_t Post();
  void DeleteRecordCurrent();
  bool RecordNE();    // adding or editing
  bool EditRecord();  // editing an existing record
  int32_t BEdit();    // n_abs of the record being edited
  // The change commands carry the "user" member; a configuration without it
  // (the photo workstation) switches this off.
  void SetSendUser(bool v);

  // Events; they run with the table's lock held (see above).
  void SetOnRefresh(std::function<void(TBaseClient*)> f);
  void SetOnNetDataSend9(std::function<void(TBaseClient*, const std::string&)> f);

  // Load cycle (link thread).
  std::string GetJSONLoad();  // the load request, or empty text
  // Takes the columns kept in the cache files; returns the number of records
  // they hold as the structure file says (-1: no usable cache). A program
  // that reads the cache alone, with no server's table file to give the
  // count, sets it from this.
  int32_t CacheLoad();
  // Loads a table file (a damaged one as far as it goes); false when the
  // file is missing or cannot be opened, and the table is then as it was.
  bool LoadFromFile(const std::string& path);
  // Cache files the last loads could not write (a full or read-only disk);
  // the previous file, if any, is left as it was. Taken and cleared by the
  // link, which logs them.
  std::vector<std::string> TakeCacheWriteFailures();
  // The reset at log-in: not loaded, no request sent, emptied.
  void ResetLoad();
  // Table files loaded since the table was made (any thread).
  int64_t Loads() const { return FLoads.load(); }
  // Applies an update form pushed by the server at record index (0-based),
  // whole or not at all: false (and the table unchanged) when a limit or the
  // memory refuses it or the form does not fit the table's columns; the
  // reason goes to *refused.
  bool PutDataFieldPos(int32_t index, const uint8_t* form, size_t size,
                       std::string* refused = nullptr);
  bool PutDataFieldPos(int32_t index, const std::vector<uint8_t>& form,
                       std::string* refused = nullptr) {
    return PutDataFieldPos(index, form.data(), form.size(), refused);
  }
  // PutDataFieldPos and, when it applied, the rebuild, under one hold of the
  // lock: a reader never sees the new values in the old order.
  bool ApplyUpdate(int32_t index, const uint8_t* form, size_t size, std::string* refused);
  // DeletedRecordL and the rebuild, under one hold of the lock.
  bool ApplyDeletion(int32_t n_abs);
  // The load request again for a loaded table whose pushed update could not
  // be applied: the cached columns' digests, nothing cleared (the operator
  // keeps seeing the table until the new file arrives). Empty text when the
  // table is not loaded or a reload is already on its way.
  std::string GetJSONReload();

  // Load-cycle state the link reads and sets. The flags are atomic (the link
  // tests them without the lock); the texts take the lock.
  std::string LoadFileName();  // the table file the server announced
  void SetLoadFileName(const std::string& v);
  std::string LoadFilter();                            // "{" + filter + "}"
  bool FlagLoadData() const { return FFlagLoadData; }  // content loaded
  void SetFlagLoadData(bool v) { FFlagLoadData = v; }
  bool SendLoadData() const { return FSendLoadData; }  // load request handed out
  bool StartLoad() const { return FStartLoad; }        // the link asked for the table
  void SetStartLoad(bool v) { FStartLoad = v; }
  // Changed since the link last told the window.
  bool RefreshYes() const { return FRefreshYes; }
  void SetRefreshYes(bool v) { FRefreshYes = v; }
  bool TakeRefreshYes() { return FRefreshYes.exchange(false); }  // reads and clears
  // The announced file: a table file, zlib-compressed, structure only.
  void SetLoadTypeRaw(bool v) { FLoadTypeRaw = v; }
  bool Zip() const { return FZip; }
  void SetZip(bool v) { FZip = v; }
  bool tamirx() const { return Ftamirx; }
  void Settamirx(bool v) { Ftamirx = v; }

  // Folders of this table: <workDir>/temp and <workDir>/temp/<NameTable>.
  std::string TempDir() const;
  std::string CacheDir();
  // The working folder held open, and the cache folder below it
  // ("temp/<NameTable>"): the cache files, named after columns the server
  // chose, are resolved below that folder without following a link.
  const plat::Folder& WorkFolder() const { return work_; }
  std::string CacheName();

 private:
  friend class FieldGFB;
  friend int CreateBaseMain(TBaseList& list, const std::string& name, const std::string& filter,
                            bool cache, const std::string& workDir);

  FieldGFB* FindField(const std::string& name) REQUIRES(mutex_);
  std::string LoadRequest() REQUIRES(mutex_);
  void PositionCursor(int32_t v) REQUIRES(mutex_);
  void Send(const std::string& text) REQUIRES(mutex_);
  int32_t MasterValue() REQUIRES(mutex_);
  bool RecordPasses(int32_t p) REQUIRES(mutex_);
  int32_t RowLimit() REQUIRES(mutex_);
  // Placing a table file read by LoadFromFile (tables/table_file.cpp).
  void PlaceColumns(const std::vector<Stru_NetFields>& delivered, const std::string& cacheDir)
      REQUIRES(mutex_);
  // RefreshData's work; false when there is no list to build.
  bool RebuildVisibleList() REQUIRES(mutex_);
  void ApplyTableContent(tables::StagedTable& s, bool structureOnly,
                         std::vector<tables::PendingCache>& writes) REQUIRES(mutex_);
  // For a column's readers, which are called with the lock held but reach
  // the table through their owner pointer, where the analysis cannot follow:
  // the analysis takes the lock as held from here on, and a debug build
  // stops when this thread does not hold it.
  void AssertHeld() const ASSERT_CAPABILITY(mutex_) { assert(mutex_.HeldByThisThread()); }

  svc::RecursiveMutex mutex_;
  const std::string WorkDir;  // fixed at creation
  plat::Folder work_;
  std::string FName GUARDED_BY(mutex_);
  std::string NameTableS GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<FieldGFB>> Fields GUARDED_BY(mutex_);
  int32_t FCountRecord GUARDED_BY(mutex_) = 0;
  // The visible list: absolute positions in display order.
  std::vector<int32_t> SortData GUARDED_BY(mutex_);
  int32_t CountRecordFilter GUARDED_BY(mutex_) = 0;
  int32_t FRecNo GUARDED_BY(mutex_) = 0;
  int32_t RecNoI GUARDED_BY(mutex_) = 0;
  int32_t FRecNoTemp GUARDED_BY(mutex_) = 0;
  bool FRecordNE GUARDED_BY(mutex_) = false;
  bool FEditRecord GUARDED_BY(mutex_) = false;
  int32_t FBEdit GUARDED_BY(mutex_) = 0;
  // Sent in the change commands; this workstation leaves it empty.
  std::string User GUARDED_BY(mutex_);
  bool FSendUser GUARDED_BY(mutex_) = true;
  bool FSorted GUARDED_BY(mutex_) = false;
  std::string FSort GUARDED_BY(mutex_);
  uint8_t FFilterOper GUARDED_BY(mutex_) = 0;
  bool FFiltered GUARDED_BY(mutex_) = false;
  TBaseClient* FMasterTable GUARDED_BY(mutex_) = nullptr;
  std::string FMasterField GUARDED_BY(mutex_);
  std::string FSlaveField GUARDED_BY(mutex_);
  std::function<void(TBaseClient*)> OnRefresh GUARDED_BY(mutex_);
  std::function<void(TBaseClient*, const std::string&)> OnNetDataSend9 GUARDED_BY(mutex_);

  std::string FLoadFileName GUARDED_BY(mutex_);
  std::string FLoadFilter GUARDED_BY(mutex_) = "{}";
  bool Cache GUARDED_BY(mutex_) = false;
  // A reload asked by GetJSONReload and not yet delivered.
  bool ReloadPending GUARDED_BY(mutex_) = false;
  std::vector<std::string> CacheWriteFailures GUARDED_BY(mutex_);
  std::string FailureReason GUARDED_BY(mutex_);
  std::atomic<bool> FFailed{false};
  std::atomic<int64_t> FLoads{0};
  std::function<void(const char*)> StepHook GUARDED_BY(mutex_);
  std::atomic<bool> FFlagLoadData{false};
  std::atomic<bool> FRefreshYes{true};
  std::atomic<bool> FLoadTypeRaw{false};
  std::atomic<bool> FSendLoadData{false};
  std::atomic<bool> FStartLoad{false};
  std::atomic<bool> FZip{false};
  std::atomic<bool> Ftamirx{false};
};

// The deletion notice (table name as short string[8], n_abs int32); false when
// the bytes are too short.
bool ReadDeletionNotice(const uint8_t* data, size_t size, std::string& nameTable, int32_t& n_abs);

// The column's class needs the table's lock declared first.
#include "tables/field.h"  // IWYU pragma: export
