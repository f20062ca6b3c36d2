#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_CMDLINE_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_CMDLINE_H

// The installer's command line, parsed once at start.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "enterprise/installer/mac/onramp/distribution.h"

namespace Onramp {

// One field per option; zero, false or empty unless the option is given.
struct CmdlineParams {
  std::uint32_t build = 0;          // "build": the agent build to download; 0 the built-in one
  bool forceDownload = false;       // "force-download": ignore a package carried in the bundle
  std::string package;              // "package": install this package instead of downloading
  bool skipRegistration = false;    // "skip-registration" (always set for the home edition)
  bool zdqOnboardingAutoStart = false;  // "zdq-onboarding-auto-start"
  bool unattended = false;          // "unattended": run without windows
  bool noReexec = false;            // "no-reexec": do not relaunch elevated
  std::string brandingLogoPath;     // "branding-logo-path": logo when the branding service has none
  std::string brandingProductName;  // "branding-product-name"
  std::string downloadBaseUrl;      // "download-base-url": replaces the built-in download base
};

// Parses the whole command line into the process-wide parameters. False after a parse error
// (reported on standard error and in the system log) or a help request (the options listed on
// standard output); the program then ends with 1. Called once, by main, before anything reads them.
bool ParseCmdline(int argc, const char** argv);

// The parameters ParseCmdline stored.
const CmdlineParams& GetCmdlineParams();

namespace Detail {
// ParseCmdline for a distribution of `product`, into `params`, with the listing on `out` and the
// parse error on `err` (and in the system log).
bool ParseCmdline(int argc, const char** argv, ProductType product, CmdlineParams& params, std::ostream& out,
                  std::ostream& err);
}  // namespace Detail

}  // namespace Onramp

#endif
