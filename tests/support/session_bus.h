// A D-Bus session bus of the test's own: dbus-daemon started on a socket in a
// fresh folder, with no services to start on demand, so nothing of the
// desktop the tests run on answers on it. Stopped (and its folder removed)
// when the object goes.
#pragma once
#include <memory>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace testsupport {

// dbus-daemon on PATH; empty when it is not installed.
std::string DbusDaemonPath();

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus's address (as DBUS_SESSION_BUS_ADDRESS would give it); empty when
  // it did not start, and error() says why.
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  TempFolder dir_{"bus"};
  std::unique_ptr<Process> daemon_;
  std::string address_, error_;
};

}  // namespace testsupport
