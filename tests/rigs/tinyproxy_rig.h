#ifndef TESTS_RIGS_TINYPROXY_RIG_H
#define TESTS_RIGS_TINYPROXY_RIG_H

// tinyproxy on a loopback port with a configuration written for one test: it allows CONNECT to one
// port and, when given a login, asks for Basic authentication. Stopped with the object; the kernel
// ends it too when the test program dies.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/rigs/refused_port.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class Tinyproxy {
 public:
  // tinyproxy accepts only letters, digits, '-', '.' and '_' in a login and password.
  using Login = std::pair<std::string, std::string>;

  // tinyproxy refuses "Port 0": it gets a port that was free a moment ago, and another when something
  // took that one meanwhile (tinyproxy then ends at once).
  Tinyproxy(int connectPort, const std::optional<Login>& login) {
    for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
      const int port = RefusedLoopbackPort().Port();  // released here, before tinyproxy binds it
      Start(port, connectPort, login);
    }
    if (!server_) throw std::runtime_error("tinyproxy did not start: " + Log());
  }

  int Port() const { return port_; }
  std::string Log() const {
    try {
      return TestSupport::ReadFile(LogPath());
    } catch (const std::exception&) {
      return std::string();
    }
  }

 private:
  std::string LogPath() const { return dir_ / "tinyproxy.log"; }

  // Ready once its own log says it listens: only this tinyproxy writes there, and only once it has
  // bound the port.
  void Start(int port, int connectPort, const std::optional<Login>& login) {
    std::filesystem::remove(LogPath());
    auto server = std::make_unique<TestSupport::ChildProcess>(Command(port, connectPort, login),
                                                               TestSupport::ChildProcess::Ending::Terminated);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->Running() && std::chrono::steady_clock::now() < deadline) {
      if (Log().find("Starting main loop. Accepting connections.") != std::string::npos) {
        server_ = std::move(server);
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Writes the configuration for `port`; the command that runs tinyproxy with it.
  std::vector<std::string> Command(int port, int connectPort, const std::optional<Login>& login) const {
    const std::string config = dir_ / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nLogLevel Info\nLogFile \"" + LogPath() +
                       "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\nConnectPort " + std::to_string(connectPort) + "\n";
    if (login) text += "BasicAuth " + login->first + " " + login->second + "\n";
    TestSupport::WriteFile(config, text);
    return {"/usr/bin/tinyproxy", "-d", "-c", config};
  }

  TestSupport::TempDir dir_;
  std::unique_ptr<TestSupport::ChildProcess> server_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
