// The installation without windows: progress as plain lines on standard output, details in the
// install log, the result as the exit code.

#include <cstdio>
#include <memory>
#include <string>

#include "core/common/error_message.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/custom_branding.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/injection.h"
#include "enterprise/installer/mac/onramp/installer.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/onboarding.h"
#include "enterprise/installer/mac/onramp/prerequisites.h"
#include "enterprise/installer/mac/onramp/registration.h"
#include "enterprise/installer/mac/onramp/resources_repo.h"
#include "enterprise/installer/mac/onramp/runs.h"

namespace Onramp {

namespace {

// An absent text becomes an empty string, so a message without a title or description still
// prints.
std::string Utf8(const std::optional<std::u16string>& text) { return text ? Common::ToUtf8(*text) : std::string(); }

// A missing key and an empty value look the same to the caller; RegisterAgent relies on this when
// it tests the token.
std::string Parameter(const InjectedParameters& parameters, const char* key) {
  const auto found = parameters.find(key);
  return found == parameters.end() ? std::string() : found->second;
}

class ConsoleDownloadProgress : public DownloadCallbacks {
 public:
  void OnProgress(unsigned promille, unsigned long long fullSize) override {
    // Multiplies before dividing to keep the precision: 1500 bytes at 333 promille give 499,
    // whereas 1500 / 1000 * 333 would give 333. The multiplication is done in unsigned long long.
    Print("Downloading: %llu/%llu\n", fullSize * promille / 1000, fullSize);
  }
};

class ConsoleInstallationProgress : public InstallationProgress {
 public:
  void OnProgress(unsigned promille, const char* phase) override { Print("Installing: %u/1000 (%s)\n", promille, phase); }
};

// Installs the package; 0 when that succeeded.
int InstallAgent() {
  // Made first, so that the engine (which deletes a downloaded package) goes before it.
  Installer installer;
  // An installer that already has its package skips the download and goes straight to the
  // installation.
  if (!installer.HasPackage()) {
    Print("Downloading the installation package...");
    ConsoleDownloadProgress progress;
    const Common::Error error = installer.DownloadPackage(progress);
    if (error.IsError()) {
      Print("Failed to download the package:\n%s\n", Common::OwnText(Common::ToUtf8(Common::FormatErrorMessage(error))));
      return 1;
    }
    Print("Done");
  }
  Print("Installing the package...");
  ConsoleInstallationProgress progress;
  // Every result other than InstallSucceeded counts as a failure here, whatever its kind.
  if (installer.InstallPackage(nullptr, progress) != InstallSucceeded) {
    Print("Installation has failed");
    return 1;
  }
  Print("Installation has finished successfully");
  return 0;
}

// Registers the agent when the image carries an enrollment token; 0 when that succeeded or none is
// carried. The token is never shown.
int RegisterAgent() {
  const InjectedParameters& parameters = GetInjectedParameters();
  const std::string token = Parameter(parameters, "enrollment_token");
  // Returns before any lookup, registry write or registration, so an installation without a token
  // still ends with exit code 0.
  if (token.empty()) return 0;
  const std::string address = Parameter(parameters, "registration_address");
  Print("Enrollment token found, resolving tenant info...");
  std::string tenantName, tenantId;
  // The tenant's name and ID are only printed. Registration below uses the address and the token,
  // so a failed lookup costs nothing but this line.
  if (ResolveEnrollmentTenant(address, token, tenantName, tenantId))
    Print("Tenant: %s, ID: %s\n", tenantName,
          tenantId);
  else
    Print("Warning: failed to resolve tenant info (best-effort, continuing)");
  (void)SaveInjectionDataToRegistry(address, Parameter(parameters, "brand_id"));  // failures are logged; best effort

  Print("Registering agent with enrollment token...");
  const RegistrationResult result = RunRegistrationWithEnrollmentToken(address, token);
  if (result.exitCode == 0) {
    Print("Agent registration succeeded");
    return 0;
  }
  // The exit code is printed only when no text is known for the result, so the user always gets
  // some reason.
  const std::u16string text = GetRegistrationErrorText(result);
  if (!text.empty())
    Print("Agent registration failed: %s\n", Common::ToUtf8(text));
  else
    Print("Agent registration failed (exit code %d)\n", result.exitCode);
  // The installed package stays in place, as nothing here undoes it. The run still ends with 1,
  // the same code as a failed installation, and only the printed lines tell the two apart.
  return 1;
}

}  // namespace

// Runs the steps strictly in order: prerequisites, the onboarding entry, installation,
// registration. The first failure among the check, the installation and the registration ends the
// run with 1.
int RunUnattendedInstallation() {
  Log("Starting unattended installation");
  Print("Initializing...");
  // Made before the check, which takes the repository as an argument.
  const std::unique_ptr<ResourcesRepo> resources = ResourcesRepo::Create();

  Print("Checking installation prerequisites...");
  const PrerequisitesResult check = CheckInstallPrerequisites(GetDistributionParams(), *resources);
  // Only an error stops the run. A warning is printed and the installation goes on without asking
  // for confirmation.
  if (check.status == PrerequisitesError) {
    Print("Error: %s\n%s\n", Common::OwnText(Utf8(check.title)), Common::OwnText(Utf8(check.text)));
    return 1;
  }
  if (check.status == PrerequisitesWarning)
    Print("Warning: %s\n%s\n", Common::OwnText(Utf8(check.title)), Common::OwnText(Utf8(check.text)));
  else
    Print("OK");

  // Placed after the check, so a refused run never gets here, and before the installation, so this
  // call has been made even when installing then fails.
  AddOnboardingWizardToRegistry(GetCmdlineParams().zdqOnboardingAutoStart);
  // The Installer object is local to InstallAgent and is therefore destroyed before registration
  // begins.
  if (InstallAgent() != 0) return 1;
  return RegisterAgent();
}

}  // namespace Onramp
