// Shared pieces of the reliability tests: an in-process server on a chosen or
// ephemeral port with a known data set, and one workstation (its folder, its
// four tables, today's history and the real link with its delivery hooks).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/backlog.h"
#include "foundation/coding.h"
#include "foundation/json.h"
#include "history/history.h"
#include "link/delivery.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text1251.h"
#include "server/history.h"
#include "server/log.h"
#include "server/schema.h"
#include "server/server.h"
#include "tables/base_client.h"
#include "tables/field.h"
#include "tests/support/notice_log.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace rel {

using testsupport::FreshDir;
using testsupport::kPassword;
using testsupport::WaitUntil;

// Time running k times faster for the link and the server alike, so that the
// long waits of the protocol (a lost history request is asked again after 20 s,
// a silent server is given up after 30 s while tables load) fit a test run.
// Installed while no other thread runs, like any clock.
class FastClock : public plat::Clock {
 public:
  explicit FastClock(int k) : base_(&plat::clock()), k_(k), origin_(base_->TickMs()) {
    plat::SetClock(this);
  }
  ~FastClock() override { plat::SetClock(nullptr); }
  int64_t TickMs() override { return origin_ + (base_->TickMs() - origin_) * k_; }
  double Now() override { return base_->Now(); }
  void SleepMs(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? (ms + k_ - 1) / k_ : 0));
  }

 private:
  plat::Clock* base_;
  const int64_t k_;
  const int64_t origin_;
};

inline const char* kTables[] = {"object", "mobphoto", "photo", "zamech"};
inline const char* kLinkId = "7C3F0A52-6D1B-4E97-A0C4-93B5E27D6F10";

// A server with `objects` objects, one user and a record in each other table.
inline std::unique_ptr<srv::Server> MakeServer(const std::string& dir, int objects,
                                               srv::FaultSettings faults = {}, uint16_t port = 0) {
  srv::ServerOptions o = testsupport::StandInOptions(dir);
  o.port = port;
  o.faults = faults;
  o.history_name = "hx8_20261211";
  auto s = testsupport::StartStandIn(o);
  if (!s) return nullptr;
  s->With([&](srv::ServerCore& c) {
    c.store().Begin();
    for (int i = 0; i < objects; ++i)
      c.store().Add("object", {{"name", plat::Utf8ToCp1251("Объект ") + std::to_string(i)},
                               {"addrcity", plat::Utf8ToCp1251(i % 2 ? "Казань" : "Зеленодольск")},
                               {"address", "street " + std::to_string(i % 7)},
                               {"number", std::to_string(100 + i)},
                               {"phone", "+7 843 200-00-" + std::to_string(i % 100)}});
    c.store().Commit();
  });
  s->AddRecord("mobphoto", {{"number", "105"}, {"technik", "tech"}, {"filename", "photo\\m1.jpg"}});
  s->AddRecord("photo", {{"numobj", "3"}, {"file", "p.jpg"}});
  s->AddRecord("zamech", {{"number", "101"}, {"name", "z"}, {"tech", "t1"}, {"city", "c"}});
  return s;
}

// A backlog holding `texts`, oldest first, in dir/dd8: what a workstation
// that could not send them left behind.
inline void WriteBacklog(const std::string& dir, const std::vector<std::string>& texts) {
  std::filesystem::create_directories(dir + "/dd8");
  Bytes index(16, 0);
  EncodeFixed32(index.data(), TBackSoobString::Pref);
  EncodeFixed32(index.data() + 4, static_cast<uint32_t>(texts.size()));
  Bytes data;
  for (const std::string& t : texts) {
    uint8_t len[4];
    EncodeFixed32(len, static_cast<uint32_t>(t.size()));
    data.insert(data.end(), {0xFF, 0xFF});
    data.insert(data.end(), len, len + 4);
    data.insert(data.end(), t.begin(), t.end());
    data.insert(data.end(), {0xFE, 0xFF});
  }
  ASSERT_TRUE(plat::WriteFileAtomic(dir + "/dd8/backsoob.dat", index));
  ASSERT_TRUE(plat::WriteFileAtomic(dir + "/dd8/bs0.dat", data));
}

inline srv::HistoryEvent Ev(int i) {
  srv::HistoryEvent e;
  e.type = kHistWorkStarted;
  e.hour = 10;
  e.minute = i % 60;
  e.object = 100 + i % 20;
  e.object_name = "obj";
  e.technician = "tech " + std::to_string(i % 3);
  e.work_kind = "kind";
  return e;
}

struct Workstation {
  // connect: log in at once; a test that installs hooks of its own first sets
  // link->Connect() itself.
  Workstation(uint16_t port, const std::string& dir, bool connect = true) : dir(dir) {
    std::filesystem::create_directories(dir);
    for (const char* t : kTables) CreateBaseMain(tables, t, "", true, dir);
    history = std::make_unique<THistory>("hx8_20261211", dir);
    delivery = std::make_unique<TDelivery>(&tables, std::vector<THistory*>{history.get()});
    link = MakeLink(kLinkId, port, "127.0.0.1", dir);
    link->SetHooks(delivery.get());
    link->SetOnRefreshDatabase([](TLink&, const std::string&) {});
    link->SetCredentials("op", kPassword);
    link->SetConnect(connect);
  }
  ~Workstation() {
    link->Terminate();
    link.reset();
  }
  TBaseClient& T(const std::string& name) {
    for (auto& t : tables)
      if (t->NameTable() == name) return *t;
    return *tables[0];
  }
  int32_t Count(const std::string& name) {
    TBaseClient::TableLock g(T(name));
    return T(name).CountRecord();
  }
  std::string Text(const std::string& table, int col, int pos) {
    TBaseClient::TableLock g(T(table));
    FieldGFB* f = T(table).GetFieldNumberabs(col, pos);
    return f ? f->GetAsString() : std::string();
  }
  bool Loaded() { return link->DatabaseLoad(); }
  // The link's notices (testsupport::NoticeLog).
  bool WaitNotice(const std::string& c, int timeout_ms = 30000) {
    return notices.Wait(c, timeout_ms);
  }
  bool SawNotice(const std::string& c) { return notices.Saw(c); }

  std::string dir;
  TBaseList tables;
  std::unique_ptr<THistory> history;
  std::unique_ptr<TDelivery> delivery;
  std::unique_ptr<TLink> link;
  testsupport::NoticeLog notices{[this](std::string& m) { return link && link->GetReadJSON(m); }};
};

// Every text column of every table equal to the server's, record by record;
// an empty string when they agree, else the first difference.
inline std::string TablesDiffer(Workstation& w, srv::Server& s) {
  for (const char* name : kTables) {
    const int n = s.With([&](srv::ServerCore& c) { return c.store().Table(name)->Count(); });
    if (w.Count(name) != n)
      return std::string(name) + ": " + std::to_string(w.Count(name)) + " records, server " +
             std::to_string(n);
    const auto& cols = srv::FindSchema(name)->cols;
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
      const uint8_t t = cols[static_cast<size_t>(c)].type;
      if (t == srv::kColDouble || t == srv::kColDateTime || t == srv::kColCard) continue;
      for (int k = 0; k < n; ++k) {
        std::string want =
            s.With([&](srv::ServerCore& sc) { return sc.store().Table(name)->GetText(k, c); });
        std::string got = w.Text(name, c + 1, k + 1);
        if (got != want)
          return std::string(name) + " column " + cols[static_cast<size_t>(c)].name + " record " +
                 std::to_string(k + 1) + ": '" + got + "', server '" + want + "'";
      }
    }
  }
  return {};
}

inline bool SameHistory(Workstation& w, srv::Server& s) {
  THistoryData d = w.history->Snapshot();
  return s.With([&](srv::ServerCore& c) {
    const Bytes& zag = c.history().Zag();
    const Bytes& zap = c.history().Zap();
    return d.Zag == std::string(zag.begin(), zag.end()) &&
           d.Zap == std::string(zap.begin(), zap.end());
  });
}

}  // namespace rel
