#ifndef TESTS_RIGS_H2_ENDPOINT_H
#define TESTS_RIGS_H2_ENDPOINT_H

// A TLS endpoint that offers HTTP/2 in its ALPN (`openssl s_server -alpn h2,http/1.1`) on a free
// loopback port, for the traces of HTTP/2 requests. It never answers an HTTP/2 request: libcurl writes
// the request's header echoes while it builds the request, and the exchange then ends by its time-out.
// Ended with the object; the kernel ends it too when the test program dies.

#include <string>

#include "tests/rigs/https_rig.h"
#include "tests/rigs/loopback_server.h"

namespace TestRigs {

class H2Endpoint {
 public:
  H2Endpoint()
      : server_(
            [](int port) -> std::vector<std::string> {
              const TestPki& pki = TestPki::Get();
              return {"/usr/bin/openssl", "s_server", "-quiet", "-alpn", "h2,http/1.1",
                      "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki.serverCert, "-key",
                      pki.serverKey};
            },
            // At the end of its input s_server would drop the connection.
            {/*quiet=*/true, /*keepInput=*/true}) {
    if (!server_.Running()) throw std::runtime_error("openssl s_server did not start");
  }

  int Port() const { return server_.Port(); }
  // Its certificate is the HTTPS rig's, made by the rig's CA (HttpsRig::CaPath()).
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Port()) + path; }

 private:
  LoopbackServer server_;
};

}  // namespace TestRigs

#endif
