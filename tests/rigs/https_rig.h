#ifndef TESTS_RIGS_HTTPS_RIG_H
#define TESTS_RIGS_HTTPS_RIG_H

// The local HTTPS file server of tests/rigs/https_rig.py, started for one test and stopped with it,
// with a test CA and server certificates made by openssl once per test program; and the requests it
// logged.

#include <picojson.h>
#include <strings.h>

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

// The entries of a rig's request log, one JSON object a line; none when the log is not there yet.
inline std::vector<picojson::object> ReadRequestLog(const std::string& path, const std::string& rig) {
  std::vector<picojson::object> entries;
  if (!std::filesystem::exists(path)) return entries;
  std::istringstream log(TestSupport::ReadFile(path));
  for (std::string line; std::getline(log, line);) {
    picojson::value value;
    const std::string error = picojson::parse(value, line);
    if (!error.empty()) throw std::runtime_error("bad " + rig + " log line: " + error);
    entries.push_back(value.get<picojson::object>());
  }
  return entries;
}

// A CA and a server certificate for "localhost", 127.0.0.1, 127.0.0.2 and ::1; and a second CA with a
// server certificate of its own for the same names.
struct TestPki {
  std::string caCert;
  std::string serverCert;
  std::string serverKey;
  std::string otherCaCert;
  std::string otherServerCert;
  std::string otherServerKey;

  static const TestPki& Get() {
    static const TestPki pki = Make();
    return pki;
  }

 private:
  static TestPki Make() {
    static TestSupport::TempDir dir;
    const std::string ext = dir / "san.ext";
    TestSupport::WriteFile(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1\n");
    TestPki pki;
    MakePair(dir, "ca", "rig", ext, pki.caCert, pki.serverCert, pki.serverKey);
    MakePair(dir, "other-ca", "other", ext, pki.otherCaCert, pki.otherServerCert, pki.otherServerKey);
    return pki;
  }

  static void MakePair(const TestSupport::TempDir& dir, const std::string& ca, const std::string& server,
                       const std::string& ext, std::string& caCert, std::string& serverCert, std::string& serverKey) {
    caCert = dir / (ca + ".pem");
    serverCert = dir / (server + ".pem");
    serverKey = dir / (server + ".key");
    const std::string caKey = dir / (ca + ".key");
    const std::string csr = dir / (server + ".csr");
    const auto q = TestSupport::ShellQuote;
    // Elliptic-curve keys: made in milliseconds, unlike RSA ones.
    const std::string newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string command = "(openssl req -x509" + newKey + " -days 2 -subj '/CN=" + ca + "' -keyout " + q(caKey) +
                                " -out " + q(caCert) + " && openssl req" + newKey + " -subj /CN=localhost -keyout " +
                                q(serverKey) + " -out " + q(csr) + " && openssl x509 -req -days 2 -in " + q(csr) +
                                " -CA " + q(caCert) + " -CAkey " + q(caKey) + " -CAcreateserial -extfile " + q(ext) +
                                " -out " + q(serverCert) + ") 2>&1";
    int status = -1;
    const std::string out = TestSupport::RunCommand(command, &status);
    if (status != 0) throw std::runtime_error("openssl failed: " + out);
  }
};

// The value of the first of the "Name: value" lines with that name (any case), if any.
inline std::optional<std::string> HeaderValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0) continue;
    return line.substr(colon + 2);
  }
  return std::nullopt;
}

// One request as the rig received it.
struct RigRequest {
  std::string listener;  // "https" or "http"
  std::string method;
  std::string path;
  std::optional<std::string> range;
  std::vector<std::string> headers;
  int status = 0;
  std::string body;
  long long connection = 0;

  std::optional<std::string> Header(const std::string& name) const { return HeaderValue(headers, name); }
};

class HttpsRig {
 public:
  struct Options {
    Options(std::string bind = "127.0.0.1", bool foreignCertificate = false, int httpsPort = 0, std::string services = {},
            int httpPort = 0)
        : bind(std::move(bind)),
          foreignCertificate(foreignCertificate),
          httpsPort(httpsPort),
          services(std::move(services)),
          httpPort(httpPort) {}

    std::string bind;
    // Serve the certificate of the other CA.
    bool foreignCertificate;
    // The HTTPS port; 0 for a free one.
    int httpsPort;
    // The replies of the registration server's services (see https_rig.py); none when empty.
    std::string services;
    // The plain-HTTP port; 0 for a free one.
    int httpPort;
  };

  HttpsRig() : HttpsRig(Options()) {}
  explicit HttpsRig(const Options& options) : bind_(options.bind) {
    const TestPki& pki = TestPki::Get();
    child_ = std::make_unique<TestSupport::ChildProcess>(std::vector<std::string>{
        TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/https_rig.py"), "--cert",
        options.foreignCertificate ? pki.otherServerCert : pki.serverCert, "--key",
        options.foreignCertificate ? pki.otherServerKey : pki.serverKey, "--root", root_.path(), "--log",
        dir_ / "requests.log", "--bind", bind_, "--https-port", std::to_string(options.httpsPort), "--http-port",
        std::to_string(options.httpPort), "--services",
        options.services});
    std::istringstream ports(child_->ReadLine());
    if (!(ports >> httpsPort_ >> httpPort_)) throw std::runtime_error("the HTTPS rig did not start");
  }
  // Closing its input ends the rig; the wait makes sure it is gone.
  ~HttpsRig() { child_->Wait(); }
  HttpsRig(const HttpsRig&) = delete;
  HttpsRig& operator=(const HttpsRig&) = delete;

  // The folder whose files the rig serves under "/files/".
  const std::string& Root() const { return root_.path(); }
  std::string AddFile(const std::string& name, const std::string& bytes) const {
    const std::string path = root_ / name;
    TestSupport::WriteFile(path, bytes);
    return path;
  }

  std::string Host() const { return bind_.find(':') == std::string::npos ? bind_ : "[" + bind_ + "]"; }
  int Port() const { return httpsPort_; }
  std::string Base() const { return "https://" + Host() + ":" + std::to_string(httpsPort_); }
  std::string Url(const std::string& path) const { return Base() + path; }
  std::string HttpUrl(const std::string& path) const {
    return "http://" + Host() + ":" + std::to_string(httpPort_) + path;
  }
  static std::string CaPath() { return TestPki::Get().caCert; }

  // Every request so far, in the order received.
  std::vector<RigRequest> Requests() const {
    std::vector<RigRequest> requests;
    for (const picojson::object& entry : ReadRequestLog(dir_ / "requests.log", "rig")) {
      RigRequest request;
      request.listener = entry.at("listener").get<std::string>();
      request.method = entry.at("method").get<std::string>();
      request.path = entry.at("path").get<std::string>();
      if (entry.at("range").is<std::string>()) request.range = entry.at("range").get<std::string>();
      for (const picojson::value& header : entry.at("headers").get<picojson::array>())
        request.headers.push_back(header.get<std::string>());
      request.status = static_cast<int>(entry.at("status").get<double>());
      request.body = entry.at("body").get<std::string>();
      request.connection = static_cast<long long>(entry.at("connection").get<double>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  std::string bind_;
  TestSupport::TempDir dir_;
  TestSupport::TempDir root_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  int httpsPort_ = 0;
  int httpPort_ = 0;
};

}  // namespace TestRigs

#endif
