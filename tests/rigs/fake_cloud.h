#ifndef TESTS_RIGS_FAKE_CLOUD_H
#define TESTS_RIGS_FAKE_CLOUD_H

// The fake cloud management service of tests/rigs/fake_cloud.py, started for one test and stopped
// with it, with the HTTPS rig's test CA; and the requests it logged. The direct cloud client sets no
// CA file, so it trusts the system bundle: the process enters a mount namespace of its own (once) and
// a copy of the system bundle with the test CA added is bind-mounted read-only over it there. The
// machine's own trust store is never touched. Needs root; tests skip themselves elsewhere
// (CLOUD_TRUST_REQUIRE()). Call it before the process starts threads.

#include <picojson.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/rigs/https_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/entered_once.h"
#include "tests/support/test_support.h"

namespace TestRigs {

// The bundle libcurl of this system trusts by default.
constexpr char SystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Entered when the test CA is trusted in this process.
class CloudTrust : public TestSupport::EnteredOnce<CloudTrust> {
 private:
  friend class TestSupport::EnteredOnce<CloudTrust>;
  static std::string Enter() {
    if (::geteuid() != 0) return "needs root (the test CA is trusted in a private mount namespace)";
    if (!std::filesystem::exists(SystemCaBundle)) return std::string("no system CA bundle at ") + SystemCaBundle;
    if (::unshare(CLONE_NEWNS) != 0) return std::string("cannot enter a mount namespace: ") + std::strerror(errno);
    // Nothing mounted from here on reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
    static TestSupport::TempDir dir;
    const std::string bundle = dir / "ca-certificates.crt";
    TestSupport::WriteFile(bundle, TestSupport::ReadFile(SystemCaBundle) + "\n" +
                                       TestSupport::ReadFile(TestPki::Get().caCert));
    if (::mount(bundle.c_str(), SystemCaBundle, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, SystemCaBundle, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("cannot bind the CA bundle: ") + std::strerror(errno);
    return {};
  }
};

// One request as the fake cloud received it.
struct CloudRequest {
  std::string method;
  std::string path;  // with the query
  std::vector<std::string> headers;
  std::string body;
  int status = 0;

  std::optional<std::string> Header(const std::string& name) const { return HeaderValue(headers, name); }
  std::string Summary() const { return method + " " + path + " " + std::to_string(status); }
};

class FakeCloud {
 public:
  // idpAddress: the identity provider that registration replies name, instead of the service itself.
  explicit FakeCloud(const std::optional<std::string>& idpAddress = std::nullopt) {
    const TestPki& pki = TestPki::Get();
    std::vector<std::string> argv = {TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/fake_cloud.py"),
                                     "--cert", pki.serverCert, "--key", pki.serverKey, "--log", dir_ / "requests.log",
                                     "--control", dir_ / "control.json"};
    if (idpAddress) argv.insert(argv.end(), {"--idp-address", *idpAddress});
    child_ = std::make_unique<TestSupport::ChildProcess>(argv);
    port_ = child_->ReadLine();
    if (port_.empty()) throw std::runtime_error("the fake cloud did not start");
  }
  ~FakeCloud() { child_->Wait(); }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Fault modes and queued replies from now on, as JSON (see fake_cloud.py); the service takes them
  // at its next request.
  void Control(const std::string& json) const {
    TestSupport::WriteFile(dir_ / "control.new", json);
    std::filesystem::rename(dir_ / "control.new", dir_ / "control.json");
  }

  std::string Base() const { return "https://127.0.0.1:" + port_; }
  const std::string& Port() const { return port_; }

  // Every request so far, in the order received.
  std::vector<CloudRequest> Requests() const {
    std::vector<CloudRequest> requests;
    for (const picojson::object& entry : ReadRequestLog(dir_ / "requests.log", "fake cloud")) {
      CloudRequest request;
      request.method = entry.at("method").get<std::string>();
      request.path = entry.at("path").get<std::string>();
      for (const picojson::value& header : entry.at("headers").get<picojson::array>())
        request.headers.push_back(header.get<std::string>());
      request.body = entry.at("body").get<std::string>();
      request.status = static_cast<int>(entry.at("status").get<std::int64_t>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

  // "METHOD path status" of every request from `from` on.
  std::vector<std::string> Summaries(std::size_t from = 0) const {
    std::vector<std::string> lines;
    const std::vector<CloudRequest> requests = Requests();
    for (std::size_t i = from; i < requests.size(); ++i) lines.push_back(requests[i].Summary());
    return lines;
  }

 private:
  TestSupport::TempDir dir_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  std::string port_;
};

}  // namespace TestRigs

#define CLOUD_TRUST_REQUIRE() ENTERED_ONCE_REQUIRE(::TestRigs::CloudTrust)

#endif
