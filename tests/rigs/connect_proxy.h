#ifndef TESTS_RIGS_CONNECT_PROXY_H
#define TESTS_RIGS_CONNECT_PROXY_H

// The CONNECT proxy of tests/rigs/connect_proxy.py, for credentials tinyproxy cannot be configured
// with; started for one test and stopped with it. Its log tells which credentials arrived.

#include <picojson.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class ConnectProxy {
 public:
  struct Request {
    std::string target;
    std::optional<std::string> login;
    std::optional<std::string> password;
    int status = 0;
  };

  ConnectProxy(const std::string& login, const std::string& password) {
    child_ = std::make_unique<TestSupport::ChildProcess>(std::vector<std::string>{
        TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/connect_proxy.py"), "--login", login, "--password",
        password, "--log", dir_ / "requests.log"});
    port_ = std::atoi(child_->ReadLine().c_str());
    if (port_ <= 0) throw std::runtime_error("the CONNECT proxy did not start");
  }
  ~ConnectProxy() { child_->Wait(); }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const { return port_; }

  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    const std::string path = dir_ / "requests.log";
    if (!std::filesystem::exists(path)) return requests;
    std::istringstream log(TestSupport::ReadFile(path));
    for (std::string line; std::getline(log, line);) {
      picojson::value value;
      if (!picojson::parse(value, line).empty()) throw std::runtime_error("bad proxy log line");
      const picojson::object& entry = value.get<picojson::object>();
      Request request;
      request.target = entry.at("target").get<std::string>();
      if (entry.at("login").is<std::string>()) request.login = entry.at("login").get<std::string>();
      if (entry.at("password").is<std::string>()) request.password = entry.at("password").get<std::string>();
      request.status = static_cast<int>(entry.at("status").get<double>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  TestSupport::TempDir dir_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
