#ifndef TESTS_QEL_CLIENT_RIG_H
#define TESTS_QEL_CLIENT_RIG_H

// Clients of the fake agent core and what the rig saw of them.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel/qel_client.h"
#include "tests/qel/agent_core_rig.h"

// A client of the rig, not connected yet.
inline std::unique_ptr<Qel::QelClient> NewClient(const AgentCoreRig& rig, const std::string& unit = "unit-a") {
  return Qel::CreateQelClient([&] { return rig.Connect(unit); });
}

// "transport METHOD path" of every request so far.
inline std::vector<std::string> Summaries(const AgentCoreRig& rig, std::size_t from = 0) {
  std::vector<std::string> lines;
  const std::vector<LoggedRequest> requests = rig.Requests();
  for (std::size_t i = from; i < requests.size(); ++i)
    lines.push_back(requests[i].transport + " " + requests[i].method + " " + requests[i].path);
  return lines;
}

inline std::size_t CountOf(const AgentCoreRig& rig, const std::string& method, const std::string& path) {
  const std::vector<LoggedRequest> requests = rig.Requests();
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const LoggedRequest& r) {
    return r.method == method && r.path == path;
  }));
}

// The value of the request's header line, if it has one.
inline std::optional<std::string> HeaderOf(const LoggedRequest& request, const std::string& name) {
  for (const std::string& line : request.headers) {
    if (line.size() > name.size() + 1 && line.compare(0, name.size() + 2, name + ": ") == 0)
      return line.substr(name.size() + 2);
  }
  return std::nullopt;
}

// The text a buffer operation hands out.
template <typename Operation>
std::string Text(Operation operation) {
  char buffer[512] = {};
  size_t needed = 0;
  operation(buffer, sizeof buffer, &needed);
  return buffer;
}

#endif
