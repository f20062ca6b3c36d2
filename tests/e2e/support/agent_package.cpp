/*
 * Makes sample agent packages with a Python script, signs them with the openssl command line, and
 * gives a sandbox the roots it should trust. A cache shared by the whole test program makes a root
 * or signer on first request, so signing and trusting by the same root name use the same
 * certificate, in either order. A failed command is a non-fatal test failure that carries its
 * output, and the steps after it still run.
 */
#include "tests/e2e/support/agent_package.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "enterprise/installer/mac/onramp/settings.h"
#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace E2E {

const char* const ExpectedSigner = Onramp::Settings::OrvelinInstallerCertificateName;
const char* const TrustedRoot = "Orvelin Test Root";

namespace {

using TestSupport::ShellQuote;

struct Identity {
  std::string cert, key;
};

// Runs an openssl command line; fails the test with its output when it fails.
void OpenSsl(const std::string& arguments) {
  int status = 0;
  const std::string out = TestSupport::RunCommand("openssl " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "openssl " << arguments << "\n" << out;
}

// Certificates by name, made once per test program (elliptic-curve keys: made in milliseconds).
class Certificates {
 public:
  static Certificates& Get() {
    // Allocated once and never destroyed, so the reference stays valid until the process ends.
    static Certificates* const certificates = new Certificates;
    return *certificates;
  }

  // Locks and leaves the work to RootLocked, because Signer needs a root while it already holds
  // this non-recursive mutex.
  Identity Root(const std::string& name) {
    std::lock_guard<std::mutex> locked(lock_);
    return RootLocked(name);
  }

  Identity Signer(const std::string& name, const std::string& root) {
    std::lock_guard<std::mutex> locked(lock_);
    // Root and signer name together make the key: the same signer name under two roots gives two
    // certificates.
    const std::string id = root + "\n" + name;
    auto found = signers_.find(id);
    if (found != signers_.end()) return found->second;
    const Identity issuer = RootLocked(root);
    // The map's size numbers the files: signer0 first, then signer1. Entries are never removed, so
    // no number comes twice.
    const std::string base = dir_ / ("signer" + std::to_string(signers_.size()));
    const Identity made{base + ".pem", base + ".key"};
    // -nodes leaves the key unencrypted, so no openssl call stops to ask for a passphrase.
    OpenSsl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " + ShellQuote(Subject(name)) +
            " -keyout " + ShellQuote(made.key) + " -out " + ShellQuote(base + ".csr"));
    OpenSsl("x509 -req -days 2 -in " + ShellQuote(base + ".csr") + " -CA " + ShellQuote(issuer.cert) + " -CAkey " +
            ShellQuote(issuer.key) + " -CAcreateserial -out " + ShellQuote(made.cert));
    return signers_[id] = made;
  }

 private:
  // A subject of one common name; '/' and '\' are escaped for openssl.
  static std::string Subject(const std::string& name) {
    // A name "a/b" becomes "/CN=a\/b"; a bare slash would start another field of the subject.
    std::string escaped;
    for (char c : name) {
      if (c == '/' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return "/CN=" + escaped;
  }

  // The caller must hold lock_, which guards both maps and the file numbers taken from their
  // sizes.
  Identity RootLocked(const std::string& name) {
    auto found = roots_.find(name);
    if (found != roots_.end()) return found->second;
    const std::string base = dir_ / ("root" + std::to_string(roots_.size()));
    const Identity made{base + ".pem", base + ".key"};
    OpenSsl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj " +
            ShellQuote(Subject(name)) + " -keyout " + ShellQuote(made.key) + " -out " + ShellQuote(made.cert));
    return roots_[name] = made;
  }

  std::mutex lock_;
  TestSupport::TempDir dir_;
  std::map<std::string, Identity> roots_;
  std::map<std::string, Identity> signers_;
};

}  // namespace

void MakeAgentPackage(const std::string& path) {
  int status = 0;
  const std::string out = TestSupport::RunCommand(
      TestSupport::Python() + " " + ShellQuote(TestSupport::SourcePath("tests/rigs/agent/make_agent_package.py")) + " " +
          ShellQuote(path) + " " + ShellQuote(TestSupport::BinaryPath("enterprise/installer/mac/Offramp.app")) + " " +
          ShellQuote(TestSupport::SourcePath("tests/rigs/agent")) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
}

void SignPackage(const std::string& payload, const std::string& package, const std::string& signer,
                 const std::string& root) {
  const Identity identity = Certificates::Get().Signer(signer, root);
  // Already cached, as making the signer made its root. -certfile adds the root's certificate to
  // the signature beside the signer's.
  const Identity issuer = Certificates::Get().Root(root);
  OpenSsl("cms -sign -binary -nodetach -outform DER -in " + ShellQuote(payload) + " -signer " +
          ShellQuote(identity.cert) + " -inkey " + ShellQuote(identity.key) + " -certfile " + ShellQuote(issuer.cert) +
          " -out " + ShellQuote(package));
}

void TrustPackageSigners(const Sandbox& sandbox, const std::vector<std::string>& roots) {
  // PEM certificates may follow one another in one file, so plain joining gives a bundle of all
  // the roots.
  std::string pem;
  for (const std::string& root : roots) pem += TestSupport::ReadFile(Certificates::Get().Root(root).cert);
  sandbox.Write("/rigs/pkgutil-ca.pem", pem);
}

}  // namespace E2E
