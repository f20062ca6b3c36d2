#ifndef TESTS_RIGS_REFUSED_PORT_H
#define TESTS_RIGS_REFUSED_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace TestRigs {

// A loopback TCP port held bound but not listening while the object lives: connections to it are
// refused, and no server can take it meanwhile.
class RefusedLoopbackPort {
 public:
  RefusedLoopbackPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (socket_ >= 0) ::close(socket_);
      throw std::runtime_error("no loopback port to bind");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusedLoopbackPort() { ::close(socket_); }
  RefusedLoopbackPort(const RefusedLoopbackPort&) = delete;
  RefusedLoopbackPort& operator=(const RefusedLoopbackPort&) = delete;

  int Port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
