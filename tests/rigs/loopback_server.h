#ifndef TESTS_RIGS_LOOPBACK_SERVER_H
#define TESTS_RIGS_LOOPBACK_SERVER_H

// A server program started on a free loopback port, ready once it accepts there. A start that fails
// (the port was taken meanwhile) is tried again on another port, five times at most. Ended with the
// object; the kernel ends it too when the test program dies.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/rigs/free_port.h"

namespace TestRigs {

class LoopbackServer {
 public:
  struct Options {
    bool quiet = false;      // standard output and error go to /dev/null
    bool keepInput = false;  // standard input is a pipe kept open for the server's life
  };

  // `command`: the program and its arguments for a port (it may write files the program reads).
  LoopbackServer(const std::function<std::vector<std::string>(int port)>& command, Options options) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start(command(port_ = FreeLoopbackPort()), options);
  }
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }

 private:
  void Start(const std::vector<std::string>& argv, Options options) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int in[2] = {-1, -1};
    if (options.keepInput && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (options.keepInput && ::dup2(in[0], 0) < 0) ::_exit(127);
      if (options.quiet) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (options.keepInput) ::close(in[0]);
    input_ = in[1];
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackPortAccepts(port_)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  int port_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace TestRigs

#endif
