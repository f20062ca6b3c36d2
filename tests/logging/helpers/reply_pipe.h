#ifndef TESTS_LOGGING_HELPERS_REPLY_PIPE_H
#define TESTS_LOGGING_HELPERS_REPLY_PIPE_H

// A reply pipe of the command protocol over an operating-system pipe, as a host that reads commands
// would provide one, with the reading end for the test.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "logging/commands.h"

namespace LoggingTest {

class ReplyPipe : public Logging::Pipe {
 public:
  ReplyPipe() {
    if (pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) ends_[0] = ends_[1] = -1;
  }
  ~ReplyPipe() override {
    for (int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  ReplyPipe(const ReplyPipe&) = delete;
  ReplyPipe& operator=(const ReplyPipe&) = delete;

  int TimedWrite(const void* data, unsigned size, unsigned timeout) override {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
      pollfd ready = {ends_[1], POLLOUT, 0};
      if (poll(&ready, 1, static_cast<int>(timeout)) != 1) return 0;
      const ssize_t written = write(ends_[1], next, size);
      if (written < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (written <= 0) return 0;
      next += written;
      size -= static_cast<unsigned>(written);
    }
    return 1;
  }

  // Everything written so far.
  std::string Drain() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(ends_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }

  // The text of the one reply written so far; a framing fault is returned as "<bad frame: ...>".
  std::string Reply() {
    const std::string bytes = Drain();
    if (bytes.size() < 12 || bytes.compare(0, 8, "Log-mcsg") != 0) return "<bad frame: header>";
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 8, 4);
    if (length == 0 || bytes.size() != 12 + length || bytes.back() != '\0') return "<bad frame: length>";
    return bytes.substr(12, length - 1);
  }

 private:
  int ends_[2] = {-1, -1};
};

}  // namespace LoggingTest

#endif
