#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_PREREQUISITES_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_PREREQUISITES_H

// Whether this machine can take this distribution of the agent, and the system version queries.

#include <cstdint>
#include <optional>
#include <string>

#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/resources_repo.h"

namespace Onramp {

constexpr std::uint32_t PrerequisitesPassed = 0;
constexpr std::uint32_t PrerequisitesWarning = 1;  // the user may go on
constexpr std::uint32_t PrerequisitesError = 2;    // the installation must not go on

struct PrerequisitesResult {
  std::uint32_t status = PrerequisitesPassed;
  // None when passed.
  std::optional<std::u16string> title;
  std::optional<std::u16string> text;
};

// The first failing check decides: processor, minimum system version, other products of the maker,
// a data-loss-prevention agent, the edition of an installed agent, a system newer than supported.
// Reads files only.
PrerequisitesResult CheckInstallPrerequisites(const DistributionParams& params, const ResourcesRepo& resources);

}  // namespace Onramp

// Whether the system is at least major.minor; false when it cannot report its version.
bool IsMacOSVersionGreaterOrEqual(unsigned major, unsigned minor);

namespace MacEx {
// Whether the system is at least major.minor.patch; false when it cannot report its version.
bool IsMacOSVersionAtLeast(unsigned major, unsigned minor, unsigned patch);
}  // namespace MacEx

#endif
