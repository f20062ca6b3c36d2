#ifndef TESTS_RIGS_H2_ENDPOINT_H
#define TESTS_RIGS_H2_ENDPOINT_H

// A TLS endpoint that offers HTTP/2 in its ALPN (`openssl s_server -alpn h2,http/1.1`) on a loopback
// port of its own choosing, for the traces of HTTP/2 requests. It never answers an HTTP/2 request:
// libcurl writes the request's header echoes while it builds the request, and the exchange then ends
// by its time-out. Ended with the object; the kernel ends it too when the test program dies.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/rigs/https_rig.h"
#include "tests/support/child_process.h"

namespace TestRigs {

class H2Endpoint {
 public:
  // s_server keeps its input open (at its end it would drop the connection) and says where it listens
  // ("ACCEPT 127.0.0.1:PORT") once it does.
  H2Endpoint()
      : server_({"/usr/bin/openssl", "s_server", "-alpn", "h2,http/1.1", "-accept", "127.0.0.1:0", "-cert",
                 TestPki::Get().serverCert, "-key", TestPki::Get().serverKey},
                TestSupport::ChildProcess::Ending::Terminated) {
    const std::string accept = "ACCEPT 127.0.0.1:";
    while (port_ <= 0) {
      const std::string line = server_.ReadLine();  // empty once it has ended
      if (line.empty()) throw std::runtime_error("openssl s_server did not start");
      if (line.rfind(accept, 0) == 0) port_ = std::atoi(line.c_str() + accept.size());
    }
  }

  int Port() const { return port_; }
  // Its certificate is the HTTPS rig's, made by the rig's CA (HttpsRig::CaPath()).
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Port()) + path; }

 private:
  TestSupport::ChildProcess server_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
