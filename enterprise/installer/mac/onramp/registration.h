#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_REGISTRATION_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_REGISTRATION_H

// Registration of the installed agent with the management service: silently by the agent's
// registration tool with an enrollment token, or by its registration application; the tenant of a
// token; the approval page after a silent registration.

#include <functional>
#include <string>

namespace Onramp {

// The registration tool and the registration application's executable.
extern const char* const registerAgentPath;
extern const char* const registrationUIPath;

struct RegistrationResult {
  int exitCode = -1;   // -1 until run, and when the tool could not be started; 127 when it is missing
  std::string output;  // standard output and error of the last attempt, line breaks kept
};

// Registers the agent with the registration tool; attempts that end with 2 or 5 are repeated after
// 10 seconds, up to 15 attempts. The token is neither logged nor shown. Blocks.
RegistrationResult RunRegistrationWithEnrollmentToken(const std::string& registrationAddress,
                                                      const std::string& enrollmentToken);

// Runs the registration application (with "--reg-url" when the address is not empty) until it quits;
// true when it exited with 0.
bool RunRegistrationUI(const std::string& registrationAddress);

// The message for a failed registration: the fixed texts of an expired (7) or used-up (8) token, else
// the error text in the tool's output; empty when there is none.
std::u16string GetRegistrationErrorText(const RegistrationResult& result);

// The error text of the JSON object after the first ';' of the tool's output (UTF-8); empty when none.
std::string GetErrorTextFromOutput(const std::string& output);

// The tenant of `enrollmentToken` from the enrollment-token service of `registrationAddress`, verified
// against the installer's CA certificates, without a proxy. True when the service answered; the
// outputs (UTF-8) change only then. Failures are logged.
bool ResolveEnrollmentTenant(const std::string& registrationAddress, const std::string& enrollmentToken,
                             std::string& tenantName, std::string& tenantUuid);

// Opens the service's approval page for this agent in the browser of the user who started the
// installer, from the main thread when an application runs. Only a web (https or http) address is
// opened. Never fails the caller; failures are logged.
void OpenEnrollmentStatusInBrowser(const std::string& registrationAddress, const std::string& enrollmentToken);

namespace Detail {

// RunRegistrationWithEnrollmentToken with the tool at `toolPath`, pausing with `sleep` (seconds).
RegistrationResult RunRegistrationWithEnrollmentToken(const std::string& toolPath,
                                                      const std::string& registrationAddress,
                                                      const std::string& enrollmentToken,
                                                      const std::function<void(unsigned seconds)>& sleep);

// The approval page's address; token and agent id percent-encoded.
std::string EnrollmentStatusUrl(const std::string& registrationAddress, const std::string& enrollmentToken,
                                const std::string& agentId);

// Why the approval page is not opened for `address`; empty when it is: only an https address (scheme
// in any case) with a host and without user information is opened ("HTTP://127.0.0.1:80@evil.example"
// names the host evil.example).
std::string ApprovalPageRefusal(const std::string& address);

}  // namespace Detail

}  // namespace Onramp

#endif
