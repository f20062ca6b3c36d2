#ifndef TESTS_E2E_SUPPORT_AGENT_PACKAGE_H
#define TESTS_E2E_SUPPORT_AGENT_PACKAGE_H

// Agent packages made at test time: a tar archive of what the agent installs, signed as the package
// tool's stand-in (tests/rigs/standins/sbin/pkgutil) reads signatures.

#include <string>
#include <vector>

namespace E2E {

class Sandbox;

// The signer name the installer expects, and the root certificate authority that the package tool's
// stand-in trusts once TrustPackageSigners has run.
extern const char* const ExpectedSigner;
extern const char* const TrustedRoot;

// A sample agent package made at `path` (tests/rigs/agent/make_agent_package.py): the agent's data
// folder, the built uninstaller with the stand-in uninstall script, and the tray script.
void MakeAgentPackage(const std::string& path);

// Signs `payload` into `package` (openssl cms, DER, the content inside) as `signer`, whose certificate
// `root` issued. Certificates are made with openssl once per name and test program.
void SignPackage(const std::string& payload, const std::string& package, const std::string& signer = ExpectedSigner,
                 const std::string& root = TrustedRoot);

// Makes the package tool of `sandbox` trust what the roots of these names issued.
void TrustPackageSigners(const Sandbox& sandbox, const std::vector<std::string>& roots = {TrustedRoot});

}  // namespace E2E

#endif
