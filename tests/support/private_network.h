#ifndef TESTS_SUPPORT_PRIVATE_NETWORK_H
#define TESTS_SUPPORT_PRIVATE_NETWORK_H

// Puts the test process (once) in a network namespace of its own with only the loopback interface,
// brought up, so that servers of the test may take fixed ports such as 443 without touching the
// machine's network. Needs root; tests skip themselves elsewhere (PRIVATE_NETWORK_REQUIRE()). Call
// it before the process starts threads: the namespace is the calling thread's, and what it starts.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/entered_once.h"

namespace TestSupport {

class PrivateNetwork : public EnteredOnce<PrivateNetwork> {
 private:
  friend class EnteredOnce<PrivateNetwork>;
  static std::string Enter() {
    if (::geteuid() != 0) return "needs root (a private network namespace takes port 443)";
    if (::unshare(CLONE_NEWNET) != 0) return std::string("cannot enter a network namespace: ") + std::strerror(errno);
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return "no socket for the loopback interface";
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    ::close(sock);
    return up ? std::string() : "cannot bring the loopback interface up";
  }
};

}  // namespace TestSupport

#define PRIVATE_NETWORK_REQUIRE() ENTERED_ONCE_REQUIRE(::TestSupport::PrivateNetwork)

#endif
