// Runs pieces of the installer's start-up as the installer runs them and prints what they give, for
// the end-to-end tests (the installer itself goes on to elevate, log and install).
//
//   onramp_probe cmdline ARGUMENT...   ParseCmdline over "cmdline ARGUMENT...": the parameters, or exit 1
//   onramp_probe distribution          GetDistributionParams and the fixed values
//   onramp_probe prerequisites         CheckInstallPrerequisites: status, title and text lines
//   onramp_probe version MAJOR MINOR PATCH   IsMacOSVersionGreaterOrEqual and IsMacOSVersionAtLeast

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/program.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/prerequisites.h"

namespace {

std::string Text(const std::optional<std::u16string>& text) { return text ? Common::ToUtf8(*text) : "(nil)"; }

int Cmdline(int argc, const char** argv) {
  if (!Onramp::ParseCmdline(argc, argv)) return 1;
  const Onramp::CmdlineParams& p = Onramp::GetCmdlineParams();
  std::printf("build=%u force-download=%d package=%s skip-registration=%d zdq-onboarding-auto-start=%d "
              "unattended=%d no-reexec=%d branding-logo-path=%s branding-product-name=%s download-base-url=%s\n",
              p.build, p.forceDownload, p.package.c_str(), p.skipRegistration, p.zdqOnboardingAutoStart,
              p.unattended, p.noReexec, p.brandingLogoPath.c_str(), p.brandingProductName.c_str(),
              p.downloadBaseUrl.c_str());
  std::printf("download=%s\n", Onramp::GetBuildToDownload().c_str());
  return 0;
}

int Distribution() {
  const Onramp::DistributionParams& d = Onramp::GetDistributionParams();
  std::printf("arch=%u product=%u edition=%u brand=%u system-arch=%u\n", static_cast<unsigned>(d.arch),
              static_cast<unsigned>(d.product), d.edition, static_cast<unsigned>(d.brand),
              static_cast<unsigned>(Onramp::GetSystemArch()));
  std::printf("temp=%s\nca=%s\nassistant=%s\nuninstaller=%s\n", Onramp::GetTempDir().c_str(),
              Onramp::GetCABundlePath().c_str(), Onramp::GetFDAAssistantPath().c_str(),
              Onramp::GetUninstallerPath().c_str());
  return 0;
}

int Prerequisites() {
  const std::unique_ptr<Onramp::ResourcesRepo> resources = Onramp::ResourcesRepo::Create();
  const Onramp::PrerequisitesResult result = Onramp::CheckInstallPrerequisites(Onramp::GetDistributionParams(), *resources);
  std::printf("%u\n%s\n%s\n", result.status, Text(result.title).c_str(), Text(result.text).c_str());
  return 0;
}

int Version(const char** argv) {
  const unsigned major = std::strtoul(argv[0], nullptr, 10), minor = std::strtoul(argv[1], nullptr, 10),
                 patch = std::strtoul(argv[2], nullptr, 10);
  std::printf("%d %d\n", IsMacOSVersionGreaterOrEqual(major, minor), MacEx::IsMacOSVersionAtLeast(major, minor, patch));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const char** args = const_cast<const char**>(argv);
  if (argc >= 2 && std::strcmp(args[1], "cmdline") == 0) return Cmdline(argc - 1, args + 1);
  if (argc == 2 && std::strcmp(args[1], "distribution") == 0) return Distribution();
  if (argc == 2 && std::strcmp(args[1], "prerequisites") == 0) return Prerequisites();
  if (argc == 5 && std::strcmp(args[1], "version") == 0) return Version(args + 2);
  std::fprintf(stderr, "usage: onramp_probe cmdline ARGUMENT... | distribution | prerequisites | version A B C\n");
  return 2;
}
