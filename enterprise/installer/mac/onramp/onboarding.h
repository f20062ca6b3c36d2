#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_ONBOARDING_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_ONBOARDING_H

namespace Onramp {

// Records whether the agent shows its onboarding wizard ("1" or "0" as "ZdqOnboardingAutoStart" under
// "SOFTWARE\Orvelin\Global" of the local machine), unless a choice is recorded already: the first
// installation's choice stays. Failures are reported on standard error only. Any thread.
void AddOnboardingWizardToRegistry(bool show);

}  // namespace Onramp

#endif
