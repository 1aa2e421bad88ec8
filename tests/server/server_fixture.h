// A server in-process on an ephemeral port with its data in a fresh folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/text1251.h"
#include "scripted_client.h"
#include "server/log.h"
#include "server/server.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/temp_folder.h"

using testsupport::FreshDir;
using testsupport::kPassword;

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(srv::FaultSettings faults = {}, int objects = 20, srv::TileOptions tiles = {}) {
    dir_ = FreshDir("server");
    srv::ServerOptions o = testsupport::StandInOptions(dir_);
    o.faults = faults;
    o.tiles = tiles;
    o.history_name = "hx8_20261211";
    server_ = testsupport::StartStandIn(o);
    ASSERT_TRUE(server_);
    server_->With([&](srv::ServerCore& c) {
      c.store().Begin();
      // Row i alternates cities by parity, cycles the street through 0..6 and takes number 100+i,
      // so row 3 gets the second city and number 103; the texts are stored in CP1251.
      for (int i = 0; i < objects; ++i)
        c.store().Add("object",
                      {{"name", plat::Utf8ToCp1251("Объект ") + std::to_string(i)},
                       {"addrcity", plat::Utf8ToCp1251(i % 2 ? "Казань" : "Зеленодольск")},
                       {"addrnp", plat::Utf8ToCp1251("Советский")},
                       {"address", "street " + std::to_string(i % 7)},
                       {"number", std::to_string(100 + i)},
                       {"karta_x", std::to_string(49.1 + i * 0.001)},
                       {"karta_y", "55.79"},
                       {"phone", "+7 843 200-00-" + std::to_string(i % 100)},
                       {"dogdate", "01.02.2024 10:20:30"}});
      c.store().Commit();
    });
  }
  void TearDown() override {
    // The server is stopped first so it is no longer using its folder when the folder is removed.
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<TestClient> Client() {
    // Each client has its own socket and receive thread aimed at the server's port.
    auto c = std::make_unique<TestClient>(server_->port());
    return c;
  }

  std::string dir_;
  std::unique_ptr<srv::Server> server_;
};
