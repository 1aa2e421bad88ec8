// The link's delivery hooks: table loading in list order, table files,
// record updates by message, the history objects' folders and keep-alive
// sizes, and the completion of received table, history and archive files.
#include "link/delivery.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <new>

#include "foundation/json.h"
#include "link/client_udp.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"

namespace {

// Adapts a client_udp to TDeliveryIO, so that the link-free work (ApplyRaw, ApplyRefreshData,
// ApplyArchive, ApplyHistoryFile) logs through the link, sends notices to the main window's
// ReadJSON queue and sends texts to the server's queue.
class LinkIO : public TDeliveryIO {
 public:
  explicit LinkIO(client_udp& l) : l_(l) {}
  void Log(const std::string& line) override { l_.Log(line); }
  void Notice(const std::string& text) override { l_.PutReadJSON(text); }
  // Clears both history flags in the link's hook state together, which lets the keep-alive report
  // history sizes again.
  void HistoryDelivered() override {
    l_.HookState().MessagesStop = false;
    l_.HookState().MessagesRefresh = false;
  }
  void Send(const std::string& text) override { l_.PutSoob(text); }

 private:
  client_udp& l_;
};

// A received file is removed below the working folder's descriptor, never
// through a link (a link there is removed itself).
void DeleteReceived(client_udp& l, const std::string& name) {
  // The name is converted from Windows-1251 to UTF-8 because the received file lies under "temp/"
  // in the working folder, whose names are UTF-8.
  plat::DeleteFileBeneath(l.WorkFolder(), "temp/" + plat::Cp1251ToUtf8(name));
}

}  // namespace

// Splits at the last backslash or slash, for example "dir\\sub/t.dat" gives "t.dat". A path with
// no separator comes back whole, and one ending in a separator gives an empty name.
std::string ServerFileNamePart(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// With the first host "srv" and port 7000 this gives "srv-7000/". With no host it gives an empty
// string, and PrepareHistory then leaves the history unloaded.
std::string TDelivery::ServerPortOf(client_udp& l) {
  if (l.host().empty()) return "";
  return l.host()[0] + "-" + std::to_string(l.port()) + "/";
}

// A null Bases and a negative BaseIndex result both give nullptr, so every caller ignores an
// unknown table name.
TBaseClient* TDelivery::FindTable(const std::string& name) {
  const int i = Bases ? BaseIndex(*Bases, name) : -1;
  return i < 0 ? nullptr : (*Bases)[static_cast<size_t>(i)].get();
}

// The first history with a matching name wins, and null entries are passed over.
THistory* TDelivery::FindHistory(const std::string& name) {
  for (THistory* h : Messages)
    if (h && h->Name == name) return h;
  return nullptr;
}

// NotSoob is set again in KeepAliveHistory for each history whose sizes are reported.
void TDelivery::OnLoginAttempt(client_udp&) {
  for (THistory* h : Messages)
    if (h) h->NotSoob = false;
}

void TDelivery::ResetTables(client_udp&) {
  if (!Bases) return;
  for (auto& t : *Bases) t->ResetLoad();
}

bool TDelivery::HasTables(client_udp&) {
  return Bases && !Bases->empty();
}

// Each table's send callback holds a reference to l. Clearing StartLoad makes every unloaded table
// eligible for RequestNextTable again.
void TDelivery::StartTableLoading(client_udp& l) {
  if (!Bases) return;
  for (auto& t : *Bases) {
    t->SetOnNetDataSend9([&l](TBaseClient*, const std::string& text) { l.PutSoob(text); });
    t->SetStartLoad(false);
  }
}

// Only histories that PrepareHistory gave a folder, that have a name and that have Mona set are
// reported. Each reported history gets NotSoob set.
std::vector<THistorySizes> TDelivery::KeepAliveHistory(client_udp&) {
  std::vector<THistorySizes> out;
  for (THistory* h : Messages) {
    if (!h || h->ServerPort.empty() || h->Name.empty() || !h->Mona) continue;
    THistorySizes s;
    s.Name = h->Name;
    h->Sizes(s.smmemo, s.smzap, s.smzag);
    h->NotSoob = true;
    out.push_back(s);
  }
  return out;
}

// A link without tables, or with an empty list, counts as fully loaded.
bool TDelivery::AllTablesLoaded(client_udp&) {
  if (!Bases) return true;
  for (auto& t : *Bases)
    if (!t->FlagLoadData()) return false;
  return true;
}

// Only histories still without a folder are handled. When the link has no host the folder stays
// empty, so a later call tries again.
void TDelivery::PrepareHistory(client_udp& l) {
  for (THistory* h : Messages) {
    if (!h || !h->ServerPort.empty()) continue;
    h->ServerPort = ServerPortOf(l);
    if (!h->ServerPort.empty()) h->Load();
  }
}

// StartLoadDatabase marks the one outstanding load, and LoadTableFile clears it. With A loaded, B
// failed and not yet due, and C unloaded, nothing is requested until B's time comes.
void TDelivery::RequestNextTable(client_udp& l) {
  if (!Bases || l.HookState().StartLoadDatabase) return;
  for (auto& t : *Bases) {
    if (t->FlagLoadData() || t->StartLoad()) continue;
    // Strictly in list order: a table waiting after failed loads holds the rest.
    if (!Backoff.Due(t->NameTable(), plat::TickMs())) return;
    l.HookState().StartLoadDatabase = true;
    t->SetStartLoad(true);
    // An empty request leaves the load outstanding, as the table asked.
    const std::string request = t->GetJSONLoad();
    if (!request.empty()) l.PutSoob(request);
    return;
  }
}

// Only tables that are already loaded and whose refresh flag TakeRefreshYes reports are refreshed,
// by table name.
void TDelivery::RefreshTables(client_udp& l) {
  if (!Bases) return;
  for (auto& t : *Bases) {
    if (!t->FlagLoadData() || !t->TakeRefreshYes()) continue;
    l.RefreshDataBase(t->NameTable());
  }
}

// An empty reason from TakeFailure means the table has nothing to report.
void TDelivery::CheckTables(client_udp& l) {
  if (!Bases) return;
  for (auto& t : *Bases) {
    const std::string reason = t->TakeFailure();
    if (!reason.empty()) TableFailed(l, *t, reason);
  }
}

void TDelivery::OnConnectionLost(client_udp& l, int code) {
  // A loss while a table loads (its file stalled, the server went silent)
  // is that table's failure too: otherwise a table that always stalls would
  // be fetched again at every log-in.
  if (!Bases) return;
  // Loading goes in list order, so only the first unloaded table can have a load outstanding. The
  // loop stops there, whether or not that table was requested.
  for (auto& t : *Bases) {
    if (t->FlagLoadData()) continue;
    if (t->StartLoad()) TableFailed(l, *t, DisconnectReason(code));
    return;
  }
}

void TDelivery::TableFailed(client_udp& l, TBaseClient& t, const std::string& reason) {
  // The name is copied before ResetLoad, because the log, the back-off and the notice all need it.
  const std::string name = t.NameTable();
  t.ResetLoad();
  t.SetStartLoad(false);
  const TLoadBackoff::TFailure f = Backoff.Failed(name, plat::TickMs());
  l.Log("table " + name + " not loaded (" + std::to_string(f.count) + " in a row): " + reason +
        "; next try in " + std::to_string(f.delay_ms / 1000) + " s");
  if (f.count >= TLoadBackoff::kShownFrom) {
    // The name is remembered so that a later successful load of this table clears the notice.
    shownProblem_ = name;
    l.SetLoadProblem(LoadProblemText(name, reason, f.delay_ms));
  }
  // Back to loading: the table is asked for again when its time comes.
  l.SetDatabaseLoad(false);
}

void TDelivery::OnRaw(client_udp& l, const std::vector<uint8_t>& raw) {
  LinkIO io(l);
  ApplyRaw(io, raw.data(), raw.size());
}

// An announcement for an unknown table is dropped. The file name stored here is what LoadTableFile
// later matches against the received file.
void TDelivery::OnTableRawFromFile(client_udp& l, const std::string& text) {
  TBaseClient* t = FindTable(GetValueFromJSON(text, "name"));
  if (!t) return;
  const std::string file = ServerFileNamePart(GetValueFromJSON(text, "filename"));
  t->SetLoadFileName(file);
  const std::string table = t->NameTable();
  t->SetLoadTypeRaw(true);
  t->SetZip(GetValueFromJSON(text, "zip") == "1");
  t->Settamirx(GetValueFromJSON(text, "x") == "1");
  // An unparsable size adds 0 to the running total.
  l.HookState().SizeLoad += StrToInt64Def(GetValueFromJSON(text, "size"), 0);
  const std::string head = "{\"$c$\":\"getfile\",\"nameinserv\":\"client9\\\\" + l.HookState().tId +
                           "\\\\" + file + "\",\"name\":\"" + file;
  l.PutSoob(head + "\",\"delete\":1}");
  // The log shows the request without its "delete" field.
  l.Log("table " + table + " file " + head + "\"}");
}

void TDelivery::ApplyUpdate(TDeliveryIO& io, TBaseClient& t, int32_t index, const uint8_t* form,
                            size_t size) {
  std::string why;
  // When the table refuses the update, it fills in why.
  if (t.ApplyUpdate(index, form, size, &why)) return;
  const std::string request = t.GetJSONReload();
  const std::string name = t.NameTable();
  io.Log("table " + name + " update at " + std::to_string(index) + " not applied: " + why +
         (request.empty() ? "" : "; asking for the table again"));
  if (!request.empty()) io.Send(request);
}

// For example, fields "0A1b" with pos "12" applies two bytes at index 12. Fields "0G", an empty
// fields value, or a pos of "-1" or above INT32_MAX each return false. The result is true even
// when the table then refuses the update.
bool TDelivery::ApplyRefreshData(TDeliveryIO& io, const std::string& text) {
  TBaseClient* t = FindTable(GetValueFromJSON(text, "nametable"));
  if (!t) return false;
  const std::string fields = GetValueFromJSON(text, "fields");
  const std::string pos_text = GetValueFromJSON(text, "pos");
  // A malformed update is dropped whole rather than applied half-read.
  for (char c : fields)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  int64_t pos = 0;
  if (fields.empty() || !TryStrToInt64(pos_text, pos) || pos < 0 || pos > INT32_MAX) return false;
  Bytes form;
  HexToBytes(fields, form);
  ApplyUpdate(io, *t, static_cast<int32_t>(pos), form.data(), form.size());
  return true;
}

void TDelivery::OnRefreshDataDatabase(client_udp& l, const std::string& text) {
  LinkIO io(l);
  ApplyRefreshData(io, text);
}

void TDelivery::OnGetArchiveOk(client_udp& l, const std::string& text) {
  // The bare file name is kept because OnFileComplete matches received files by name. The request
  // itself carries the full server path, escaped for JSON.
  const std::string filename = GetValueFromJSON(text, "filename");
  ArchiveFileName = ServerFileNamePart(filename);
  ArchiveName = GetValueFromJSON(text, "name");
  l.PutSoob("{\"$c$\":\"getfile\",\"nameinserv\":\"" + JSONString(filename) + "\",\"name\":\"" +
            ArchiveFileName + "\",\"delete\":1}");
}

void TDelivery::OnHistoryFromFile(client_udp& l, const std::string& text) {
  // This request has no "name" or "delete". The history file is recognised later through
  // MessagesRefreshFileName, which OnKeepAliveAnswer sets.
  l.PutSoob("{\"$c$\":\"getfile\",\"nameinserv\":\"" + GetValueFromJSON(text, "filename") +
            "\",\"tid\":\"" + l.HookState().tId + "\"}");
}

bool TDelivery::LoadTableFile(client_udp& l, const std::string& name, const std::string& path,
                              int64_t size) {
  if (!Bases) return false;
  for (auto& t : *Bases) {
    const std::string announced = t->LoadFileName();
    // A table that announced no file never matches, so an empty received name cannot load a table.
    if (announced.empty() || announced != name) continue;
    // The outstanding load is over either way, so RequestNextTable may go on after this.
    l.HookState().StartLoadDatabase = false;
    std::string failed;
    try {
      if (!t->LoadFromFile(path)) failed = W1251("файл таблицы не читается");
    } catch (const std::bad_alloc&) {
      failed = TBaseClient::OutOfMemory();
    } catch (const std::exception& e) {
      failed = e.what();
    }
    // A step of the load that ran short (the visible order) said so on the table.
    const std::string step = t->TakeFailure();
    if (failed.empty()) failed = step;
    if (!failed.empty()) {
      plat::DeleteFile(path);
      TableFailed(l, *t, failed);
      // True even on failure: the file belonged to this table, so OnFileComplete must not try it
      // as a history file.
      return true;
    }
    if (Backoff.Succeeded(t->NameTable()) && shownProblem_ == t->NameTable()) {
      shownProblem_.clear();
      l.SetLoadProblem("");
    }
    // The table is loaded all the same; only its next start fetches more.
    for (const std::string& failed : t->TakeCacheWriteFailures())
      l.Log("cache write failed " + failed);
    std::string table;
    int32_t count = 0;
    {
      // The name and the count are read together under the table's lock, so the report shows one
      // consistent state.
      TBaseClient::TableLock g(*t);
      table = t->NameTable();
      count = t->Count();
    }
    l.PutReadJSON("{\"$c$\":\"tableload\",\"name\":\"" + table + "\",\"size\":\"" +
                  std::to_string(size) + "\",\"count\":" + std::to_string(count) + "}");
    DeleteReceived(l, name);
    return true;
  }
  // No table announced this file, so OnFileComplete goes on to the history file.
  return false;
}

bool TDelivery::OnFileComplete(client_udp& l, const std::string& name, const std::string& path,
                               int64_t size) {
  LinkIO io(l);
  // The archive is checked first. ApplyArchive clears ArchiveFileName, so a later file with the
  // same name is not taken for an archive again. The file is deleted whatever ApplyArchive
  // returns.
  if (!ArchiveFileName.empty() && name == ArchiveFileName) {
    ApplyArchive(io, path, l.WorkDir(), ServerPortOf(l));
    DeleteReceived(l, name);
    return true;
  }
  if (LoadTableFile(l, name, path, size)) return true;
  const std::string& history = l.HookState().MessagesRefreshFileName;
  if (!history.empty() && name == history) {
    ApplyHistoryFile(io, path);
    DeleteReceived(l, name);
    l.PutReadJSON("{\"$c$\":\"getfileok\",\"name\":\"" + JSONString(name) + "\"}");
    io.HistoryDelivered();
    return true;
  }
  // False when the file is neither the archive, a table file nor the expected history file.
  return false;
}
