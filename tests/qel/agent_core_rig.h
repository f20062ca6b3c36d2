#ifndef TESTS_QEL_AGENT_CORE_RIG_H
#define TESTS_QEL_AGENT_CORE_RIG_H

// The fake agent core of tests/rigs/fake_agent_core.py, run for one test in a short agent home of its
// own (a unix socket path has at most 107 bytes), and the requests it logged.

#include <picojson.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel/connection.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

// A fresh folder directly under /tmp, whatever TMPDIR says.
inline TestSupport::TempDir ShortTempDir() {
  TestSupport::ScopedVariable base("TMPDIR", std::string("/tmp"));
  return TestSupport::TempDir();
}

// One request as the rig received it.
struct LoggedRequest {
  std::string transport;  // "unix" or "tcp"
  std::string method;
  std::string path;
  std::vector<std::string> headers;
  std::string body;
  long long connection = 0;
};

class AgentCoreRig {
 public:
  // routes: a JSON list of routes tried before the built-in ones; faults: "mode" or "mode@path";
  // location: announced instead of the rig's own address; socketPath: instead of the one below the
  // rig's own home; tcpHost: the loopback address of its TCP port.
  explicit AgentCoreRig(const std::string& routes = "", const std::vector<std::string>& faults = {},
                        const std::optional<std::string>& location = std::nullopt, const std::string& socketPath = "",
                        const std::string& tcpHost = "127.0.0.1")
      : socketPath_(socketPath.empty() ? home_ / "var/run/vossik/vossik.sock" : socketPath), tcpHost_(tcpHost) {
    std::vector<std::string> argv = {TestSupport::PythonPath(),
                                     "-S",
                                     TestSupport::SourcePath("tests/rigs/fake_agent_core.py"),
                                     "--socket",
                                     socketPath_,
                                     "--log",
                                     home_ / "requests.log",
                                     "--tcp-host",
                                     tcpHost_};
    if (!routes.empty()) {
      TestSupport::WriteFile(home_ / "routes.json", routes);
      argv.insert(argv.end(), {"--routes", home_ / "routes.json"});
    }
    if (location) argv.insert(argv.end(), {"--location", *location});
    for (const std::string& fault : faults) argv.insert(argv.end(), {"--fault", fault});
    child_ = std::make_unique<TestSupport::ChildProcess>(argv);
    port_ = child_->ReadLine();
    if (port_.empty()) throw std::runtime_error("the fake agent core did not start");
  }

  // Ends the rig; its socket file stays.
  void Stop() { child_.reset(); }

  const std::string& Home() const { return home_.path(); }
  const std::string& SocketPath() const { return socketPath_; }
  std::string Location() const { return "http://" + tcpHost_ + ":" + port_; }

  std::shared_ptr<Qel::QelConnection> Connect(const std::string& unit = "unit-a") const {
    return Qel::CreateQelConnection(unit, socketPath_, 4);
  }

  // Waits until the rig has logged `count` requests; false after a minute without them.
  bool AwaitRequests(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Requests().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Every request so far, in the order received.
  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> requests;
    const std::string path = home_ / "requests.log";
    if (!std::filesystem::exists(path)) return requests;
    const std::string log = TestSupport::ReadFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      picojson::value value;
      const std::string error = picojson::parse(value, log.substr(start, end - start));
      if (!error.empty()) throw std::runtime_error("bad log line: " + error);
      const picojson::object& entry = value.get<picojson::object>();
      LoggedRequest request;
      request.transport = entry.at("transport").get<std::string>();
      request.method = entry.at("method").get<std::string>();
      request.path = entry.at("path").get<std::string>();
      request.body = entry.at("body").get<std::string>();
      request.connection = entry.at("connection").get<std::int64_t>();
      for (const picojson::value& header : entry.at("headers").get<picojson::array>())
        request.headers.push_back(header.get<std::string>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  TestSupport::TempDir home_ = ShortTempDir();
  std::string socketPath_;
  std::string tcpHost_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  std::string port_;
};

#endif
