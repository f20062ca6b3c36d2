#ifndef TESTS_RIGS_H2_ENDPOINT_H
#define TESTS_RIGS_H2_ENDPOINT_H

// A TLS endpoint that offers HTTP/2 in its ALPN (`openssl s_server -alpn h2,http/1.1`) on a free
// loopback port, for the traces of HTTP/2 requests. It never answers an HTTP/2 request: libcurl writes
// the request's header echoes while it builds the request, and the exchange then ends by its time-out.
// Ended with the object; the kernel ends it too when the test program dies.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/rigs/free_port.h"
#include "tests/rigs/https_rig.h"

namespace TestRigs {

class H2Endpoint {
 public:
  H2Endpoint() {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start();
    if (pid_ <= 0) throw std::runtime_error("openssl s_server did not start");
  }
  ~H2Endpoint() { Stop(); }
  H2Endpoint(const H2Endpoint&) = delete;
  H2Endpoint& operator=(const H2Endpoint&) = delete;

  int Port() const { return port_; }
  // Its certificate is the HTTPS rig's, made by the rig's CA (HttpsRig::CaPath()).
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Start() {
    port_ = FreeLoopbackPort();
    const TestPki& pki = TestPki::Get();
    const std::vector<std::string> argv = {"/usr/bin/openssl",
                                           "s_server",
                                           "-quiet",
                                           "-alpn",
                                           "h2,http/1.1",
                                           "-accept",
                                           "127.0.0.1:" + std::to_string(port_),
                                           "-cert",
                                           pki.serverCert,
                                           "-key",
                                           pki.serverKey};
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Its input is a pipe kept open: at the end of its input s_server would drop the connection.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_WRONLY);
      if (::dup2(in[0], 0) < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
    pid_ = pid;
    // Ready once it accepts; a start that failed (the port was taken meanwhile) ends the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackPortAccepts(port_)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        ::close(input_);
        input_ = -1;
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
