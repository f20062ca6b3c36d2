/*
 * Settles the onboarding choice in one pass over the machine-wide registry: query the value, leave
 * an existing one alone, otherwise write the new one. The outcome is known only from the line
 * reported at each exit.
 */
#include "enterprise/installer/mac/onramp/onboarding.h"

#include <cstdio>
#include <string>

#include "core/include/common/registry/registry.h"
#include "enterprise/installer/mac/onramp/log.h"

namespace Onramp {

namespace {

const char16_t ZdqOnboardingRegKey[] = u"SOFTWARE\\Orvelin\\Global";
const char16_t ZdqOnboardingRegName[] = u"ZdqOnboardingAutoStart";

}  // namespace

void AddOnboardingWizardToRegistry(bool show) {
  bool exists = false;
  if (Common::RegistryDoesValueExist(HKEY_LOCAL_MACHINE, ZdqOnboardingRegKey, ZdqOnboardingRegName, exists)
          .IsError()) {
    // After a failed query a stored choice may still exist, so nothing is written over it.
    std::fputs("Failed to read onboarding option from registry.\n", stderr);
    return;
  }
  if (exists) {
    Log("Onboarding option is preserved to be as it was set during the installation.\n");
    return;
  }
  // Stored as text: true becomes "1", false "0".
  const Common::RegVariant value(std::u16string(show ? u"1" : u"0"));
  const Common::Error written =
      Common::RegistryWriteValue(HKEY_LOCAL_MACHINE, ZdqOnboardingRegKey, ZdqOnboardingRegName, value);
  if (written.IsError()) {
    std::fputs("Failed to write onboarding option into registry.\n", stderr);
    return;
  }
  Log("Done writing onboarding option (%s) into registry.\n", show ? "true" : "false");
}

}  // namespace Onramp
