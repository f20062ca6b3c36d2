#ifndef TESTS_RIGS_TINYPROXY_RIG_H
#define TESTS_RIGS_TINYPROXY_RIG_H

// tinyproxy on a free loopback port with a configuration written for one test: it allows CONNECT to
// one port and, when given a login, asks for Basic authentication. Stopped with the object; the kernel
// ends it too when the test program dies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/rigs/free_port.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class Tinyproxy {
 public:
  // tinyproxy accepts only letters, digits, '-', '.' and '_' in a login and password.
  using Login = std::pair<std::string, std::string>;

  Tinyproxy(int connectPort, const std::optional<Login>& login) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start(connectPort, login);
    if (pid_ <= 0) throw std::runtime_error("tinyproxy did not start: " + Log());
  }
  ~Tinyproxy() { Stop(); }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int Port() const { return port_; }
  std::string Log() const {
    try {
      return TestSupport::ReadFile(dir_ / "tinyproxy.log");
    } catch (const std::exception&) {
      return std::string();
    }
  }

 private:
  void Start(int connectPort, const std::optional<Login>& login) {
    port_ = FreeLoopbackPort();
    const std::string config = dir_ / "tinyproxy.conf";
    std::string text = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nLogLevel Info\nLogFile \"" +
                       (dir_ / "tinyproxy.log") + "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\nConnectPort " +
                       std::to_string(connectPort) + "\n";
    if (login) text += "BasicAuth " + login->first + " " + login->second + "\n";
    TestSupport::WriteFile(config, text);
    const std::vector<std::string> argv = {"/usr/bin/tinyproxy", "-d", "-c", config};
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    pid_ = pid;
    // Ready once it accepts; a start that failed (the port was taken meanwhile) ends the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackPortAccepts(port_)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      const timespec pause{0, 5 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    Stop();
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TestSupport::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace TestRigs

#endif
