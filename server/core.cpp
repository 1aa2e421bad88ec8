/*
 * Turns incoming datagrams into sessions keyed by address and port, acknowledges them, and routes
 * each completed text message by its "$c$" command to handlers for log-in, history exchange, table
 * requests, record changes, file transfer and map tiles. Answers are queued on the session as
 * text, raw records or prepared files. Tick drives each session's resends, drops silent sessions,
 * sends probes and advances table encoding in time slices. Slow work goes through Offload, whose
 * returned closure touches sessions and the store and looks the session up again by address and
 * token, since it may have ended meanwhile. Record changes are pushed to every logged-in session
 * that has already been sent that table.
 */
#include "server/core.h"

#include <time.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/json.h"
#include "link/delivery.h"
#include "link/login.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "server/log.h"

namespace srv {

namespace {
// Remember keeps at most this many recent command texts, dropping the oldest first.
constexpr size_t kMaxReceived = 4000;
// Table files larger than 32 KiB are compressed before they are offered; smaller ones go as they
// are.
constexpr size_t kZipAbove = 32 * 1024;
// The fastest level: a large table file compresses several times faster than
// at the default level and only a little worse, and its transfer is the
// cheaper part of a table's way.
constexpr int kZipLevel = 1;
// One get_osm request yields at most this many tiles; the rest of its list is ignored.
constexpr int kMaxTilesPerRequest = 400;
// Per session, PrepareFile keeps at most this many files waiting to be fetched.
constexpr size_t kMaxPreparedFiles = 64;
// Beyond this many queued items a workstation gets no more tiles until it catches up.
constexpr size_t kMaxQueuedForTiles = 4000;
// Tiles being fetched or drawn for all workstations together.
constexpr int kMaxTilesPending = 2000;

// "ip:port" text, used only in log lines.
std::string AddrText(const plat::Ipv4Addr& a) {
  return plat::FormatIpv4(a.ip) + ":" + std::to_string(a.port);
}

// rfind starting at position 0 can only match at the start, so this tests the prefix without
// searching the rest of s.
bool StartsWith(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}
bool EndsWith(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// The buffer is sized by compressBound, the worst case, then cut to the real length. An empty
// result means compression failed, and ServeTables then keeps the plain bytes.
Bytes Zip(const Bytes& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), kZipLevel) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

// The members of a flat JSON object text (without its braces).
Fields Members(std::string text) {
  Fields f;
  std::string k, v;
  while (f.size() < 1000 && GetFirstValueFromJSON(text, k, v)) f.emplace_back(k, v);
  return f;
}

}  // namespace

ServerCore::ServerCore(CoreOptions o) : o_(std::move(o)), tiles_(o_.tiles) {}

std::string ServerCore::PhotoDir() const {
  return plat::JoinPath(o_.data_dir, "photo");
}

// The store opens first, then the photo folder is made, then today's history; on failure
// open_error_ holds the reason. Without a configured history name the name is "hx8_" followed by
// DateToYmd of today.
bool ServerCore::Open() {
  open_error_.clear();
  store_.SetHashIterations(o_.password_iterations);
  if (!store_.Open(o_.data_dir)) {
    open_error_ = store_.error();
    return false;
  }
  plat::ForceDirectories(PhotoDir());
  double today = plat::Date();
  int y, m, d;
  plat::DecodeDate(today, y, m, d);
  std::string name = o_.history_name.empty() ? "hx8_" + plat::DateToYmd(today) : o_.history_name;
  const std::string history_dir = plat::JoinPath(o_.data_dir, "history");
  // errno is cleared so that a failure which sets no errno reports "cannot be written" instead of
  // a stale code.
  errno = 0;
  if (!history_.Open(history_dir, name, y, m, d)) {
    open_error_ = history_dir + ": " + (errno ? std::strerror(errno) : "cannot be written");
    return false;
  }
  return true;
}

Session* ServerCore::Find(const plat::Ipv4Addr& a) {
  auto it = sessions_.find({a.ip, a.port});
  return it == sessions_.end() ? nullptr : it->second.get();
}

void ServerCore::Remember(const std::string& text) {
  // Each remembered text is cut to 4096 characters.
  received_.push_back(text.size() > 4096 ? text.substr(0, 4096) : text);
  while (received_.size() > kMaxReceived) received_.pop_front();
}

std::vector<std::string> ServerCore::ReceivedCommands() const {
  return std::vector<std::string>(received_.begin(), received_.end());
}

int ServerCore::LoggedIn() const {
  int n = 0;
  for (const auto& [k, s] : sessions_) n += s->logged_in ? 1 : 0;
  return n;
}

int64_t ServerCore::Retransmissions() const {
  int64_t n = 0;
  for (const auto& [k, s] : sessions_) n += s->retransmissions();
  return n;
}

void ServerCore::HandleDatagram(const plat::Ipv4Addr& from, const uint8_t* data, size_t len,
                                int64_t now) {
  now_ = now;
  zag_ex h;
  // A datagram that does not decode is dropped without an acknowledgement.
  if (!DecodeDatagram(data, len, h)) return;
  Session* s = Find(from);
  // Acknowledgements never create a session; they count only for a known session whose 16-byte
  // token matches.
  if (h.typepacket == kTypeAck) {
    if (s && std::memcmp(h.TID, s->tidb, 16) == 0) {
      s->last_heard = now;
      s->OnAck(h, now);
    }
    return;
  }
  // Any type above kTypeRaw3 is dropped before a session is made for it.
  if (h.typepacket > kTypeRaw3) return;
  if (!s) {
    // Beyond max_sessions, datagrams from new addresses are ignored and get no acknowledgement.
    if (sessions_.size() >= o_.max_sessions) return;
    auto owned = std::make_unique<Session>(from, now);
    s = owned.get();
    sessions_.emplace(std::make_pair(from.ip, from.port), std::move(owned));
  }
  Bytes payload_data = DatagramData(data, len, h);
  // A log-in is a single-packet text starting with the reg command; it is taken whatever token it
  // carries, since a workstation has none before regok.
  bool is_reg =
      h.typepacket == kTypeText && h.AllPacket == 1 &&
      StartsWith(std::string(payload_data.begin(), payload_data.end()), "{\"$c$\":\"reg\"");
  if (is_reg) {
    Bytes whole(data, data + len);
    // A byte-for-byte repeat of the last log-in datagram is only acknowledged again, so a lost ack
    // does not restart the log-in.
    if (whole == s->last_reg) {  // the same datagram again, not a new attempt
      send_(from, BuildAck(h));
      return;
    }
    s->last_reg = std::move(whole);
    // A new log-in throws away any half-received incoming messages.
    s->ResetIncoming();
  } else if (s->logged_in && std::memcmp(h.TID, s->tidb, 16) != 0) {
    return;  // left over from an earlier log-in
  }
  s->last_heard = now;
  std::vector<InMessage> done;
  // When Receive refuses the packet, no acknowledgement is sent.
  if (!s->Receive(h, payload_data, done)) return;
  send_(from, BuildAck(h));
  for (InMessage& m : done) {
    if (m.type != kTypeText) continue;  // the server asks for no files and takes no raw records
    Dispatch(*s, std::string(m.data.begin(), m.data.end()), now);
    // Dispatch can erase the session, so the pointer is looked up again after each message.
    s = Find(from);
    if (!s) return;  // the session ended ("closeclient")
  }
}

// With run_ set, the work and its completion closure are handed over; without it both run here, so
// the completion has run before Offload returns.
void ServerCore::Offload(WorkKind kind, Work work) {
  if (run_) {
    run_(kind, std::move(work));
    return;
  }
  std::function<void()> done = work();
  if (done) done();
}

// A re-login gets a new tid, so results of work started for the old log-in find no session here
// and are dropped.
Session* ServerCore::Still(const plat::Ipv4Addr& addr, const std::string& tid) {
  Session* s = Find(addr);
  return s && s->logged_in && s->tid == tid ? s : nullptr;
}

// Tables are stepped in map order within kEncodeBudgetUs; the first unfinished one ends the slice,
// so later tables wait for the next Tick. A table gone from the store counts as done and its
// waiting requests get no answer.
void ServerCore::EncodeSlices() {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::microseconds(kEncodeBudgetUs);
  for (auto it = encoding_.begin(); it != encoding_.end();) {
    ServerTable* t = store_.Table(it->first);
    bool done = !t;
    while (t && !done && Clock::now() < until) done = it->second.encoder->Step(*t, kEncodeRows);
    if (!done) return;
    std::vector<TableRequest> reqs = std::move(it->second.waiting);
    std::shared_ptr<TableImage> img = t ? it->second.encoder->Take() : nullptr;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->second.started)
            .count();
    // The entry is erased before serving, so a new request for the same table starts a fresh
    // encoder.
    it = encoding_.erase(it);
    if (img) ServeTables(std::move(img), true, std::move(reqs), ms);
  }
}

// fresh is true only for a newly encoded image; it is digested once inside the work, while a
// cached image is served as it is.
void ServerCore::ServeTables(std::shared_ptr<TableImage> img, bool fresh,
                             std::vector<TableRequest> reqs, int64_t encode_ms) {
  struct Made {
    TableRequest req;
    Bytes file;
    size_t plain = 0;
    int blocks = 0;
    bool zip = false;
  };
  Offload(WorkKind::kTables, [this, img, fresh, encode_ms, reqs = std::move(reqs)]() mutable {
    // Off the datagram thread: the image shares nothing with the table.
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // Thread CPU time is read so the log can compare CPU time with wall time for the digest and
    // compression.
    timespec cpu0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const int64_t cpu0_ms = cpu0.tv_sec * 1000 + cpu0.tv_nsec / 1000000;
    if (fresh) img->Digest();
    auto made = std::make_shared<std::vector<Made>>();
    for (TableRequest& r : reqs) {
      Made m;
      // Each request builds its own file from its md5 map, so two workstations may get different
      // files from one image; m.blocks counts the columns it carries.
      m.file = img->TableFile(r.md5, &m.blocks);
      m.plain = m.file.size();
      if (m.file.size() > kZipAbove) {
        Bytes z = Zip(m.file);
        if (!z.empty()) {
          m.file = std::move(z);
          m.zip = true;
        }
      }
      // Every file is also written as table_copies/<name>.tbr; with several requests each later
      // write replaces the earlier one.
      if (!o_.table_copies.empty()) {
        plat::ForceDirectories(o_.table_copies);
        plat::WriteFileAtomic(plat::JoinPath(o_.table_copies, img->name + ".tbr"), m.file);
      }
      m.req = std::move(r);
      made->push_back(std::move(m));
    }
    const int64_t work_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const int64_t work_cpu_ms = cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000 - cpu0_ms;
    return std::function<void()>([this, img, made, encode_ms, work_ms, work_cpu_ms] {
      const ServerTable* t = store_.Table(img->name);
      // The image is cached only if the stored table still has the image's version; a change
      // during encoding leaves the cache as it was.
      if (t && t->version() == img->version) images_[img->name] = img;
      for (Made& m : *made) {
        Session* s = Still(m.req.addr, m.req.tid);
        if (!s) continue;
        // The size is taken before the bytes are moved into PrepareFile.
        size_t size = m.file.size();
        std::string fname = PrepareFile(*s, img->name, ".tbr", std::move(m.file));
        QueueText(*s, "{\"$c$\":\"tablerawfromfile\",\"name\":\"" + img->name +
                          "\",\"filename\":\"" + fname + "\",\"zip\":\"" + (m.zip ? "1" : "0") +
                          "\",\"x\":\"0\",\"size\":\"" + std::to_string(size) + "\"}");
        Log("table " + img->name + " to " + s->user + ": " + std::to_string(img->count) +
            " records, " + std::to_string(m.blocks) + " of " + std::to_string(img->data.size()) +
            " columns, " + std::to_string(m.plain) + " bytes" +
            (m.zip ? ", " + std::to_string(size) + " zipped" : "") + "; encoded in " +
            std::to_string(encode_ms) + " ms, digested and compressed in " +
            std::to_string(work_ms) + " ms (" + std::to_string(work_cpu_ms) + " ms of CPU)");
      }
    });
  });
}

void ServerCore::Tick(int64_t now) {
  now_ = now;
  EncodeSlices();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = *it->second;
    // Session::Tick returning false means the workstation stopped acknowledging, and the session
    // is dropped.
    bool alive = s.Tick(now, send_);
    if (!alive) Log("workstation " + AddrText(s.addr) + " does not acknowledge; dropped");
    // Silence is measured from last_heard, which any accepted datagram or matching ack moves on.
    if (alive && now - s.last_heard > o_.drop_after_ms) {
      if (s.logged_in) Log("workstation " + AddrText(s.addr) + " (" + s.user + ") silent; dropped");
      alive = false;
    }
    if (!alive) {
      it = sessions_.erase(it);
      continue;
    }
    // Probes go only to logged-in sessions with nothing queued; moving last_sent on makes the next
    // one wait probe_after_ms again.
    if (s.logged_in && s.Queued() == 0 && now - s.last_sent > o_.probe_after_ms) {
      zag_ex p;
      p.typepacket = kTypeProbe;
      std::memcpy(p.TID, s.tidb, 16);
      send_(s.addr, BuildDatagram(p));
      s.last_sent = now;
    }
    ++it;
  }
}

void ServerCore::QueueText(Session& s, const std::string& text, std::function<void()> done) {
  OutItem item;
  item.type = kTypeText;
  item.data.assign(text.begin(), text.end());
  item.on_done = std::move(done);
  s.Queue(std::move(item));
}

void ServerCore::QueueRaw(Session& s, Bytes raw, std::function<void()> done) {
  OutItem item;
  // Raw records go as kTypeRaw2; their first four bytes say what follows (1 history, 2 record
  // update, 3 record delete).
  item.type = kTypeRaw2;
  item.data = std::move(raw);
  item.on_done = std::move(done);
  s.Queue(std::move(item));
}

// Names are stem_serial.ext with a per-session serial, e.g. the third file of table "units" is
// "units_3.tbr", so a new file never replaces one still waiting.
std::string ServerCore::PrepareFile(Session& s, const std::string& stem, const std::string& ext,
                                    Bytes content) {
  std::string name = stem + "_" + std::to_string(++s.file_serial) + ext;
  s.files[name] = std::move(content);
  // Files never fetched must not pile up: the oldest go first.
  s.file_order.push_back(name);
  while (s.file_order.size() > kMaxPreparedFiles) {
    s.files.erase(s.file_order.front());
    s.file_order.pop_front();
  }
  return name;
}

// reg is the only command accepted before log-in; every other command from a logged-out session is
// ignored.
void ServerCore::Dispatch(Session& s, const std::string& text, int64_t now) {
  Remember(text);
  std::string c = GetValueFromJSON(text, "$c$");
  LogDebug("<<<< " + AddrText(s.addr) + " " + text.substr(0, 300));
  if (c == "reg") return OnReg(s, text, now);
  if (!s.logged_in) return;
  if (c == "testex") return OnTestex(s, text);
  if (c == "closeclient") {
    Log("workstation " + AddrText(s.addr) + " (" + s.user + ") closed");
    // Erasing destroys s, so nothing may touch it after this; HandleDatagram finds the session
    // gone and stops.
    sessions_.erase({s.addr.ip, s.addr.port});
    return;
  }
  if (c == "database") return OnDatabase(s, text);
  if (c == "getfile") return OnGetFile(s, text);
  if (c == "startrecivefile") return s.AcceptFile(now);
  if (c == "putfilebase64") return OnPutFile(s, text);
  if (c == "get_osm") return OnGetOsm(s, text);
  LogDebug("unknown command " + c);
}

void ServerCore::OnReg(Session& s, const std::string& text, int64_t /*now*/) {
  std::string user = GetValueFromJSON(text, "username");
  // The password travels unescaped: take it whole up to the member that follows it.
  std::string password;
  // The password is taken raw between its member and the keepalive member that follows; when that
  // pattern is absent the JSON parser reads it instead.
  const std::string open = "\"password\":\"", close = "\",\"keepalive\":";
  size_t a = text.find(open);
  size_t b = a == std::string::npos ? a : text.find(close, a + open.size());
  if (a != std::string::npos && b != std::string::npos)
    password = text.substr(a + open.size(), b - a - open.size());
  else
    password = GetValueFromJSON(text, "password");
  // All session state is reset before the check, so a refused log-in leaves the session logged out
  // with no token, tables or files.
  s.ResetOutgoing();
  s.logged_in = false;
  s.tables_sent.clear();
  s.files.clear();
  s.file_order.clear();
  s.archived.clear();
  s.history_busy = false;
  std::memset(s.tidb, 0, 16);
  int n_abs = store_.CheckUser(user, password);
  if (n_abs < 0) {
    // A workstation that escapes the password as JSON sends \" and \\ for " and \.
    std::string plain;
    for (size_t i = 0; i < password.size(); ++i) {
      if (password[i] == '\\' && i + 1 < password.size() &&
          (password[i + 1] == '"' || password[i + 1] == '\\' || password[i + 1] == '/'))
        ++i;
      plain.push_back(password[i]);
    }
    if (plain != password) n_abs = store_.CheckUser(user, plain);
  }
  if (n_abs < 0) {
    Log("log-in of \"" + user + "\" from " + AddrText(s.addr) + " refused");
    QueueText(s, "{\"$c$\":\"accessdenied\"}");
    return;
  }
  s.tid = plat::NewGuidText();
  s.user = user;
  s.logged_in = true;
  QueueText(s, "{\"$c$\":\"regok\",\"tid\":\"" + s.tid + "\",\"version\":\"" + o_.version +
                   "\",\"n_abs\":" + std::to_string(n_abs) + "}");
  TidToBytes(s.tid, s.tidb);  // the answer itself already carries the new token
  Log("log-in of \"" + user + "\" from " + AddrText(s.addr) + " accepted, tid " + s.tid);
}

void ServerCore::OnTestex(Session& s, const std::string& text) {
  std::string list = GetValueFromJSON(text, "history");
  // A delivery the workstation never collected must not block it for good.
  if (s.history_busy && now_ - s.history_busy_at > 30000) s.history_busy = false;
  if (list.empty() || s.history_busy) {
    QueueText(s, "{\"$c$\":\"testex\"}");
    return;
  }
  int64_t memo = -1, zap = -1, zag = -1;
  std::string el;
  // At most 100 list entries are scanned; only the one named like today's history supplies the
  // three positions.
  for (int i = 0; i < 100 && !list.empty(); ++i) {
    GetFirstMasFromJSON(list, el);
    if (el.empty()) break;
    if (GetValueFromJSON(el, "name") != history_.Name()) continue;
    memo = StrToInt64Def(GetValueFromJSON(el, "smmemo"), -1);
    zap = StrToInt64Def(GetValueFromJSON(el, "smzap"), -1);
    zag = StrToInt64Def(GetValueFromJSON(el, "smzag"), -1);
    break;
  }
  auto clear_busy = [this, addr = s.addr]() {
    if (Session* x = Find(addr)) x->history_busy = false;
  };
  Bytes stream;
  const std::string& name = history_.Name();
  // Missing positions or another day's history get an empty stream: only the four-byte prefix.
  if (memo < 0 || zap < 0 || zag < 0) {
    // Not our history (another day): an empty stream lets the workstation ask again.
    QueueText(s, "{\"$c$\":\"testex\"}");
    QueueRaw(s, Bytes{1, 0, 0, 0});
    return;
  }
  s.history_busy = true;
  s.history_busy_at = now_;
  // A workstation holding nothing gets the whole history once per log-in as an archive file;
  // archived is cleared by OnReg.
  if (memo == 0 && zap == 0 && zag == 0 && !s.archived.count(name) && !history_.Zag().empty()) {
    s.archived.insert(name);
    std::string file = PrepareFile(s, name, ".arc", history_.Archive());
    QueueText(s, "{\"$c$\":\"testex\"}");
    QueueText(s,
              "{\"$c$\":\"getarchiveok\",\"name\":\"" + name + "\",\"filename\":\"" + file + "\"}");
    Log("history " + name + " to " + s.user + " as an archive");
    // history_busy is cleared when the archive file has gone (OnGetFile).
    return;
  }
  // Growth fails when the workstation claims more than is held; the stream then starts with a
  // reset segment and carries the history from zero.
  if (!history_.Growth(memo, zap, zag, stream)) {
    // The workstation holds more than we do: empty its copy, then send it all.
    Bytes reset, full;
    history_.Growth(0, 0, 0, full);
    Bytes head = history_.SegmentHeader(0, 0, 0, 0, 0, 0);
    // Reset segment: a zero byte, the segment command, the header length, nine zero bytes, then
    // the header; a header of H bytes gives 18 + H bytes.
    reset.push_back(0);
    PutFixed32(reset, kHistorySegmentCommand);
    PutFixed32(reset, static_cast<int32_t>(head.size()));
    reset.insert(reset.end(), 9, 0);
    reset.insert(reset.end(), head.begin(), head.end());
    stream = reset;
    stream.insert(stream.end(), full.begin(), full.end());
  }
  Bytes raw = {1, 0, 0, 0};
  raw.insert(raw.end(), stream.begin(), stream.end());
  // Small streams go as a raw record and clear history_busy when delivered; larger ones become a
  // .his file, cleared by OnGetFile's on_done.
  if (stream.size() <= o_.raw_history_limit) {
    QueueText(s, "{\"$c$\":\"testex\"}");
    QueueRaw(s, std::move(raw), clear_busy);
    if (!stream.empty()) LogDebug("history " + name + " to " + s.user + " as raw records");
    return;
  }
  std::string file = PrepareFile(s, name, ".his", std::move(raw));
  QueueText(s, "{\"$c$\":\"testex\",\"messages\":{\"filename\":\"" + file + "\"}}");
  Log("history " + name + " to " + s.user + " as file " + file);
}

void ServerCore::OnDatabase(Session& s, const std::string& text) {
  std::string cmd = GetValueFromJSON(text, "command");
  // gettableraw is routed before the table check because OnGetTable looks up its table under
  // "name", not "nametable".
  if (cmd == "gettableraw") return OnGetTable(s, text);
  std::string table = GetValueFromJSON(text, "nametable");
  if (!store_.Table(table)) {
    Log("change for unknown table \"" + table + "\" ignored");
    return;
  }
  if (cmd == "netadddatadatabase") {
    int k = store_.Add(table, Members(GetValueFromJSON(text, "fields")));
    if (k < 0) return;
    Log(s.user + " added " + table + " n_abs " + std::to_string(k + 1));
    // A new record is always pushed as a raw record; edits may go as a message.
    PushUpdate(table, k, false);
  } else if (cmd == "neteditdatadatabase") {
    int n = StrToIntDef(GetValueFromJSON(text, "n_abs"), -1);
    int k = store_.Edit(table, n, Members(GetValueFromJSON(text, "fields")));
    if (k < 0) return;
    Log(s.user + " edited " + table + " n_abs " + std::to_string(n));
    PushUpdate(table, k, true);
  } else if (cmd == "netdeletedatadatabase") {
    int n = StrToIntDef(GetValueFromJSON(text, "n_abs"), -1);
    if (store_.Delete(table, n) < 0) return;
    Log(s.user + " deleted " + table + " n_abs " + std::to_string(n));
    PushDelete(table, n);
  }
}

void ServerCore::OnGetTable(Session& s, const std::string& text) {
  std::string name = GetValueFromJSON(text, "name");
  ServerTable* t = store_.Table(name);
  if (!t) {
    Log("table \"" + name + "\" asked for; there is none");
    return;
  }
  TableRequest r;
  r.addr = s.addr;
  r.tid = s.tid;
  for (auto& [k, v] : Members(GetValueFromJSON(text, "md5"))) r.md5[k] = v;
  // Changes from now on are pushed to this workstation; the file it gets
  // holds the table as it is when the image is finished, and the pushes queued
  // before its announcement wait on the workstation until its tables are in.
  s.tables_sent.insert(name);
  auto cached = images_.find(name);
  // A cached image of the same version is served without encoding or digesting again.
  if (cached != images_.end() && cached->second->version == t->version()) {
    ServeTables(std::const_pointer_cast<TableImage>(cached->second), false, {std::move(r)});
    return;
  }
  // Requests for a table already being encoded join its waiting list; there is one encoder per
  // table name.
  Encoding& e = encoding_[name];
  if (!e.encoder) e.encoder = std::make_unique<TableEncoder>(*t);
  e.waiting.push_back(std::move(r));
  if (!run_) {
    // No workers: the whole table now, as the caller expects an answer at once.
    e.encoder->Step(*t, SIZE_MAX);
    std::vector<TableRequest> reqs = std::move(e.waiting);
    std::shared_ptr<TableImage> img = e.encoder->Take();
    encoding_.erase(name);
    ServeTables(std::move(img), true, std::move(reqs));
  }
}

void ServerCore::OnGetFile(Session& s, const std::string& text) {
  std::string inserv = GetValueFromJSON(text, "nameinserv");
  std::string offer = ServerFileNamePart(GetValueFromJSON(text, "name"));
  std::string last = ServerFileNamePart(inserv);
  // The offered name comes from "name" when it is a plain file name, otherwise from the last part
  // of nameinserv.
  if (offer.empty() || !plat::IsPlainFileName(offer)) offer = last;
  bool remove = GetValueFromJSON(text, "delete") == "1";
  OutItem item;
  item.type = kTypeFile;
  item.offer_name = offer;
  // The next stall_files files served are marked stall_half, counting the option down.
  if (o_.stall_files > 0) {
    --o_.stall_files;
    item.stall_half = true;
  }
  bool found = false;
  if (StartsWith(inserv, "photo\\")) {
    // Photos are read from the photo folder, at most 64 MiB; "client9\" or a bare name is looked
    // up among the session's prepared files.
    found = plat::IsPlainFileName(last) &&
            plat::ReadWholeFile(plat::JoinPath(PhotoDir(), last), item.data, 64 << 20);
  } else if (StartsWith(inserv, "client9\\") || inserv == last) {
    auto it = s.files.find(last);
    if (it != s.files.end()) {
      found = true;
      item.data = it->second;
      if (remove) s.files.erase(it);
      if (EndsWith(last, ".arc") || EndsWith(last, ".his")) {
        // The workstation can ask again once this history file has been applied.
        bool archive = EndsWith(last, ".arc");
        // After a history file has gone: for an archive, an empty raw stream follows and clears
        // busy once delivered; for .his busy clears at once.
        item.on_done = [this, addr = s.addr, archive]() {
          Session* x = Find(addr);
          if (!x) return;
          if (archive)
            QueueRaw(*x, Bytes{1, 0, 0, 0}, [this, addr]() {
              if (Session* y = Find(addr)) y->history_busy = false;
            });
          else
            x->history_busy = false;
        };
      }
    }
  }
  // A file is also refused when the offered name is not a plain file name.
  if (!found || !plat::IsPlainFileName(offer)) {
    Log("file \"" + inserv + "\" asked for by " + s.user + ": not found");
    QueueText(s, "{\"$c$\":\"sendfilenotfind\",\"nameinserv\":\"" + JSONString(inserv) + "\"}");
    return;
  }
  LogDebug("file " + inserv + " to " + s.user + " as " + offer + ", " +
           std::to_string(item.data.size()) + " bytes");
  s.Queue(std::move(item));
}

void ServerCore::OnPutFile(Session& s, const std::string& text) {
  std::string inserv = GetValueFromJSON(text, "nameinserv");
  std::string last = ServerFileNamePart(inserv);
  Bytes data;
  // Only plain names under "photo\" with non-empty decoded data are stored; a refusal sends the
  // workstation no answer.
  bool ok = StartsWith(inserv, "photo\\") && plat::IsPlainFileName(last) &&
            plat::Base64Decode(GetValueFromJSON(text, "data"), data) && !data.empty() &&
            plat::WriteFileAtomic(plat::JoinPath(PhotoDir(), last), data);
  if (!ok) {
    Log("photo \"" + inserv + "\" from " + s.user + " not stored");
    return;
  }
  Log("photo " + inserv + " replaced by " + s.user + " (" + std::to_string(data.size()) +
      " bytes)");
  QueueText(s, "{\"$c$\":\"putfilebase64ok\",\"nameinserv\":\"" + JSONString(inserv) + "\"}");
}

void ServerCore::OnGetOsm(Session& s, const std::string& text) {
  // The whole request is dropped while this session's queue or all pending tiles exceed their
  // limits.
  if (s.Queued() > kMaxQueuedForTiles || tiles_pending_ > kMaxTilesPending) {
    Log("tile request from " + s.user + " dropped: too much is waiting");
    return;
  }
  // map defaults to 1, the tile source to 0.
  int map = StrToIntDef(GetValueFromJSON(text, "map"), 1);
  int source = StrToIntDef(GetValueFromJSON(text, "maps"), 0);
  std::string list = GetValueFromJSON(text, "data");
  std::string el;
  int n = 0;
  while (!list.empty() && n < kMaxTilesPerRequest) {
    GetFirstMasFromJSON(list, el);
    if (el.empty()) break;
    int x = StrToIntDef(GetValueFromJSON(el, "x"), -1);
    int y = StrToIntDef(GetValueFromJSON(el, "y"), -1);
    int z = StrToIntDef(GetValueFromJSON(el, "z"), -1);
    ++n;
    // Each tile on its own: one that is slow to come holds up no other.
    ++tiles_pending_;
    Offload(WorkKind::kTiles, [this, x, y, z, map, source, addr = s.addr, tid = s.tid] {
      Bytes png = tiles_.Tile(z, x, y);
      // A tile that could not be had gets no answer.
      std::string hex = png.empty() ? std::string() : PutOsmHex(x, y, z, map, source, png);
      return std::function<void()>([this, addr, tid, hex = std::move(hex)] {
        --tiles_pending_;
        Session* w = Still(addr, tid);
        if (w && !hex.empty()) QueueText(*w, "{\"$c$\":\"oldup\",\"data\":\"" + hex + "\"}");
      });
    });
  }
  LogDebug(std::to_string(n) + " tiles asked for by " + s.user);
}

void ServerCore::PushUpdate(const std::string& table, int k, bool as_message) {
  ServerTable* t = store_.Table(table);
  if (!t || k < 0 || k >= t->Count()) return;
  Bytes form = t->UpdateForm(k);
  std::string msg = "{\"$c$\":\"refreshdatadatabase\",\"nametable\":\"" + table +
                    "\",\"fields\":\"" + BytesToHex(form) + "\",\"pos\":" + std::to_string(k) + "}";
  // A text of several packets would bypass the link's dispatcher: those go as raw records.
  bool text = as_message && msg.size() <= kPacketData;
  Bytes raw = {2, 0, 0, 0};
  raw.insert(raw.end(), form.begin(), form.end());
  for (auto& [key, s] : sessions_) {
    if (!s->logged_in || !s->tables_sent.count(table)) continue;
    if (text)
      QueueText(*s, msg);
    else
      QueueRaw(*s, raw);
  }
}

void ServerCore::PushDelete(const std::string& table, int n_abs) {
  // Delete record: prefix 3, then the table name and the n_abs.
  Bytes raw = {3, 0, 0, 0};
  PutShortStringField(raw, 8, table);
  PutFixed32(raw, n_abs);
  for (auto& [key, s] : sessions_)
    if (s->logged_in && s->tables_sent.count(table)) QueueRaw(*s, raw);
}

// Returns k + 1 as the new record's n_abs, or -1 when the store refuses it.
int ServerCore::AddRecord(const std::string& table, const Fields& fields) {
  int k = store_.Add(table, fields);
  if (k < 0) return -1;
  PushUpdate(table, k, false);
  return k + 1;
}

bool ServerCore::EditRecord(const std::string& table, int n_abs, const Fields& fields) {
  int k = store_.Edit(table, n_abs, fields);
  if (k < 0) return false;
  PushUpdate(table, k, true);
  return true;
}

bool ServerCore::DeleteRecord(const std::string& table, int n_abs) {
  if (store_.Delete(table, n_abs) < 0) return false;
  PushDelete(table, n_abs);
  return true;
}

bool ServerCore::AppendHistory(const HistoryEvent& e) {
  return history_.Append(e);
}

// Names that are not plain file names are refused, so the photo cannot land outside the photo
// folder.
bool ServerCore::PutPhoto(const std::string& name, const Bytes& jpeg) {
  if (!plat::IsPlainFileName(name)) return false;
  return plat::WriteFileAtomic(plat::JoinPath(PhotoDir(), name), jpeg);
}

}  // namespace srv
