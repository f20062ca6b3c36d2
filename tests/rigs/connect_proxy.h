/*
 * Runs the proxy script with one login and password and turns its log into Request records.
 * Nothing is cached here: each Requests() call takes the log lines from the ScriptRig again and
 * parses them anew.
 */
#ifndef TESTS_RIGS_CONNECT_PROXY_H
#define TESTS_RIGS_CONNECT_PROXY_H

// The CONNECT proxy of tests/rigs/connect_proxy.py, for credentials tinyproxy cannot be configured
// with; started for one test and stopped with it. Its log tells which credentials arrived.

#include <picojson.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/rigs/script_rig.h"

namespace TestRigs {

class ConnectProxy {
 public:
  struct Request {
    std::string target;
    // Empty when the log holds something other than a string, such as null, which keeps a missing
    // login apart from an empty one.
    std::optional<std::string> login;
    std::optional<std::string> password;
    int status = 0;
  };

  ConnectProxy(const std::string& login, const std::string& password)
      : rig_("connect_proxy.py", {"--login", login, "--password", password}) {}

  int Port() const { return rig_.Port(); }

  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    for (const std::string& line : rig_.LogLines()) {
      picojson::value value;
      // picojson::parse() returns an error text, empty on success, so a malformed line throws
      // instead of being skipped.
      if (!picojson::parse(value, line).empty()) throw std::runtime_error("bad proxy log line");
      const picojson::object& entry = value.get<picojson::object>();
      Request request;
      request.target = entry.at("target").get<std::string>();
      // at() throws std::out_of_range for a missing key, so the key must be there even when no
      // login came.
      if (entry.at("login").is<std::string>()) request.login = entry.at("login").get<std::string>();
      if (entry.at("password").is<std::string>()) request.password = entry.at("password").get<std::string>();
      request.status = static_cast<int>(entry.at("status").get<double>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  ScriptRig rig_;
};

}  // namespace TestRigs

#endif
