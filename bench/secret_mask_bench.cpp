// The masker of traces and error texts against texts a server chooses. First `MaskSecrets` alone on
// texts of 100 KB, 300 KB and 1 MB of each hostile shape (best of 9 each), with secrets of a client's
// kind (a short one among them), beside a plain copy of the same text; then a reply with 300 KB of
// headers (three lines of 100 KB) through the registration client's trace, hostile against plain
// bytes of the same size, the best of the rounds.
// Usage: secret_mask_bench [rounds]; the default is 10.
// Goals: for every shape, 1 MB takes at most 40 times what 100 KB takes (linear: 10, quadratic: 100);
// the hostile reply through the trace takes at most 3 times the plain one. The exit status is 2 when
// one is missed.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/curl.h"
#include "qel/curl_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Best(int rounds, const std::function<void()>& body) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    body();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

std::string Repeat(const std::string& piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  text.resize(size);
  return text;
}

struct Shape {
  const char* name;
  std::string piece;
};

// A listener on a loopback port that answers every request with the same reply.
class Server {
 public:
  explicit Server(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listener");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      for (std::size_t sent = 0; sent < reply_.size();) {
        const ssize_t put = ::write(client, reply_.data() + sent, reply_.size() - sent);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A reply whose three header lines of 100 KB are made of `piece`.
std::string Reply(const std::string& piece) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n";
  for (const char* name : {"X-A: ", "X-B: ", "X-C: "}) reply += name + Repeat(piece, 100000 - 7) + "\r\n";
  return reply + "\r\nok";
}

// One exchange of the registration client with its trace written to /dev/null; false when it failed.
bool Exchange(Qel::CURLEasyHandlePool& pool, int port) {
  try {
    Qel::CURLEasyHandlePool::BorrowedHandle handle = pool.Borrow();
    const Qel::QelResponse response =
        Qel::Curl::Perform(handle, "", true, true, "GET", "http://127.0.0.1:" + std::to_string(port) + "/x", {}, "",
                           std::chrono::milliseconds(60000));
    return response.status == 200;
  } catch (const std::exception& e) {
    std::fprintf(stdout, "exchange failed: %s\n", e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  bool met = true;

  const std::vector<std::string> secrets = {"Zq-proxy-password", "YWxpY2U6WnEtcHJveHktcGFzc3dvcmQ=", "aaaaaaaab", "//"};
  const std::vector<Shape> shapes = {
      {"\":/\" repeated", ":/"},
      {"\"a:/\" repeated", "a:/"},
      {"\"'\" repeated", "'"},
      {"\"x:y@\" repeated", "x:y@"},
      {"\"[cookie:\" repeated", "[cookie:"},
      {"\"a@\" repeated", "a@"},
      {"\"u:/@ \" repeated", "u:/@ "},
      {"near matches of a secret", "aaaaaaaa"},
      {"a plain header line", "Content-Type: text/plain; charset=utf-8\r\n"},
  };
  const std::size_t sizes[] = {100000, 300000, 1000000};
  std::printf("MaskSecrets, best of 9 (ms); a copy of the text for scale\n");
  std::printf("%-28s %10s %10s %10s %8s %10s\n", "shape", "100 KB", "300 KB", "1 MB", "1M/100K", "copy 1 MB");
  for (const Shape& shape : shapes) {
    std::vector<std::string> texts;
    for (std::size_t size : sizes) texts.push_back(Repeat(shape.piece, size));
    // The sizes take turns, so that a busy spell of the machine weighs on each alike.
    double times[3] = {1e9, 1e9, 1e9};
    std::size_t sink = 0;
    for (int round = 0; round < 9; ++round)
      for (int i = 0; i < 3; ++i)
        times[i] = std::min(times[i], Best(1, [&] { sink += CurlShared::MaskSecrets(texts[i], secrets).size(); }));
    const double copy = Best(9, [&] {
      std::string copied = texts[2];
      sink += copied.size() + static_cast<std::size_t>(std::count(copied.begin(), copied.end(), '@'));
    });
    const double ratio = times[2] / times[0];
    std::printf("%-28s %10.2f %10.2f %10.2f %8.1f %10.3f\n", shape.name, times[0] * 1e3, times[1] * 1e3, times[2] * 1e3,
                ratio, copy * 1e3 + (sink == 0 ? 1 : 0));
    if (ratio > 40) met = false;
    std::fflush(stdout);
  }

  // The registration client traces every exchange to standard error: here to /dev/null.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int savedError = ::dup(2);
  std::fflush(stderr);
  ::dup2(null, 2);
  Qel::CURLEasyHandlePool pool(1);
  Server hostile(Reply(":/"));
  Server plain(Reply("a"));
  bool ok = true;
  double hostileTime = 1e9, plainTime = 1e9;
  for (int i = 0; i < rounds; ++i) {
    hostileTime = std::min(hostileTime, Best(1, [&] { ok = Exchange(pool, hostile.Port()) && ok; }));
    plainTime = std::min(plainTime, Best(1, [&] { ok = Exchange(pool, plain.Port()) && ok; }));
  }
  std::fflush(stderr);
  ::dup2(savedError, 2);
  ::close(savedError);
  ::close(null);
  const double ratio = hostileTime / plainTime;
  std::printf("\nA reply with 300 KB of headers through the registration client's trace, best of %d:\n", rounds);
  std::printf("  headers of \":/\": %.3f s, of \"a\": %.3f s, ratio %.2f (goal: at most 3)\n", hostileTime, plainTime,
              ratio);
  if (!ok) {
    std::printf("an exchange failed\n");
    return 1;
  }
  if (ratio > 3) met = false;
  std::printf("%s\n", met ? "goals met" : "a goal missed");
  return met ? 0 : 2;
}
