#ifndef TESTS_RIGS_SERVICE_RIG_H
#define TESTS_RIGS_SERVICE_RIG_H

// The registration server's branding-settings and enrollment-token services: the HTTPS rig on port 443
// of the test's own network namespace, answering from tests/rigs/service_fixtures.json.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/rigs/https_rig.h"
#include "tests/support/private_network.h"

namespace TestRigs {

class ServiceRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PRIVATE_NETWORK_REQUIRE();
    rig_ = std::make_unique<HttpsRig>(ExtraRig("127.0.0.1"));
  }

  // The options of the services on port 443 of another loopback address.
  static HttpsRig::Options ExtraRig(const std::string& address) {
    HttpsRig::Options options;
    options.bind = address;
    options.httpsPort = 443;
    options.services = TestSupport::SourcePath("tests/rigs/service_fixtures.json");
    return options;
  }

  // The server address the clients are given.
  static std::string Server() { return "https://127.0.0.1"; }
  static std::string CaPath() { return HttpsRig::CaPath(); }

  // The paths the services were asked for, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const RigRequest& request : rig_->Requests()) paths.push_back(request.path);
    return paths;
  }

  std::unique_ptr<HttpsRig> rig_;
};

}  // namespace TestRigs

#endif
