#ifndef TESTS_RIGS_TINYPROXY_RIG_H
#define TESTS_RIGS_TINYPROXY_RIG_H

// tinyproxy on a free loopback port with a configuration written for one test: it allows CONNECT to
// one port and, when given a login, asks for Basic authentication. Stopped with the object; the kernel
// ends it too when the test program dies.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/rigs/loopback_server.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class Tinyproxy {
 public:
  // tinyproxy accepts only letters, digits, '-', '.' and '_' in a login and password.
  using Login = std::pair<std::string, std::string>;

  Tinyproxy(int connectPort, const std::optional<Login>& login)
      : server_([&](int port) { return Command(port, connectPort, login); }, {}) {
    if (!server_.Running()) throw std::runtime_error("tinyproxy did not start: " + Log());
  }

  int Port() const { return server_.Port(); }
  std::string Log() const {
    try {
      return TestSupport::ReadFile(dir_ / "tinyproxy.log");
    } catch (const std::exception&) {
      return std::string();
    }
  }

 private:
  // Writes the configuration for `port`; the command that runs tinyproxy with it.
  std::vector<std::string> Command(int port, int connectPort, const std::optional<Login>& login) const {
    const std::string config = dir_ / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nLogLevel Info\nLogFile \"" +
                       (dir_ / "tinyproxy.log") + "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\nConnectPort " +
                       std::to_string(connectPort) + "\n";
    if (login) text += "BasicAuth " + login->first + " " + login->second + "\n";
    TestSupport::WriteFile(config, text);
    return {"/usr/bin/tinyproxy", "-d", "-c", config};
  }

  TestSupport::TempDir dir_;  // before server_, which uses it from the start
  LoopbackServer server_;
};

}  // namespace TestRigs

#endif
