/*
 * Turns the outlet members of each window or view struct into pairs of a name and a member,
 * appended to one list that the caller supplies. Every AddOutlets leaves earlier entries in place,
 * so several structs can fill the same list one after the other. The members named in a body and
 * those declared in its struct are matched by hand: one left out here still compiles, but gets no
 * entry in the list.
 */
#include "enterprise/installer/mac/onramp/app_outlets.h"

namespace Onramp {

// Each outlet by its own name.
#define ONRAMP_OUTLETS(...) outlets.insert(outlets.end(), {__VA_ARGS__})
// The identifier serves twice, as text and as the member itself: ONRAMP_OUTLET(window) becomes
// Platform::UI::Outlet("window", window). Renaming a member therefore renames its entry, and the
// object's name in the interface file has to follow.
#define ONRAMP_OUTLET(name) Platform::UI::Outlet(#name, name)

void MainWindowOutlets::AddOutlets(OutletList& outlets) { ONRAMP_OUTLETS(ONRAMP_OUTLET(window)); }

void PreparingViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(preparingView), ONRAMP_OUTLET(preparingProgressIndicator), ONRAMP_OUTLET(preparingText));
}

void InstallViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(installView), ONRAMP_OUTLET(installIconImage), ONRAMP_OUTLET(installWelcomeText),
                 ONRAMP_OUTLET(installLogoTextImage), ONRAMP_OUTLET(installButton), ONRAMP_OUTLET(installReleaseNotesText));
}

// The entries stand in the order of the declarations, which makes a forgotten one easy to spot.
// eulaScrollText and eulaScrollTextView are two separate objects, a text edit and a plain widget.
void EulaViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(eulaView), ONRAMP_OUTLET(eulaLogoTextImage), ONRAMP_OUTLET(eulaProductNameText),
                 ONRAMP_OUTLET(eulaScrollText), ONRAMP_OUTLET(eulaScrollTextView),
                 ONRAMP_OUTLET(eulaCustomerExperienceCheckBox), ONRAMP_OUTLET(eulaCustomerExperienceInfoText),
                 ONRAMP_OUTLET(eulaAcceptTermsCheckBox), ONRAMP_OUTLET(eulaAcceptInfoText),
                 ONRAMP_OUTLET(eulaAcceptPrivacyTextClick), ONRAMP_OUTLET(eulaCancelButton), ONRAMP_OUTLET(eulaNextButton));
}

// The link's name ends in TextClick here but in Text on the install view, so one view's names
// cannot be derived from another's.
void ProgressViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(progressView), ONRAMP_OUTLET(progressIconImage), ONRAMP_OUTLET(progressWelcomeText),
                 ONRAMP_OUTLET(progressLogoTextImage), ONRAMP_OUTLET(progressProgressIndicator),
                 ONRAMP_OUTLET(progressCurrentStatusText), ONRAMP_OUTLET(progressCancelButton),
                 ONRAMP_OUTLET(progressReleaseNotesTextClick));
}

void ConfirmationWindowOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(confirmationWindow), ONRAMP_OUTLET(confirmationWindowText),
                 ONRAMP_OUTLET(confirmationWindowNoButton), ONRAMP_OUTLET(confirmationWindowYesButton));
}

void FailureViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(failureView), ONRAMP_OUTLET(failureImage), ONRAMP_OUTLET(failureInfoText),
                 ONRAMP_OUTLET(failureShowLogTextClick), ONRAMP_OUTLET(failureRetryButton), ONRAMP_OUTLET(failureCloseButton),
                 ONRAMP_OUTLET(failureReleaseNotesTextClick));
}

void SuccessViewOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(successView), ONRAMP_OUTLET(successImage), ONRAMP_OUTLET(successInfoText),
                 ONRAMP_OUTLET(successAppearInfoText), ONRAMP_OUTLET(successCloseButton),
                 ONRAMP_OUTLET(successReleaseNotesTextClick));
}

void AboutPanelOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(aboutPanelWindow), ONRAMP_OUTLET(aboutPanelIconImage), ONRAMP_OUTLET(aboutPanelTitleText),
                 ONRAMP_OUTLET(aboutPanelInfoText));
}

void HelpPanelOutlets::AddOutlets(OutletList& outlets) {
  ONRAMP_OUTLETS(ONRAMP_OUTLET(helpPanelWindow), ONRAMP_OUTLET(helpPanelIconImage), ONRAMP_OUTLET(helpPanelTitleText),
                 ONRAMP_OUTLET(helpPanelMessageText), ONRAMP_OUTLET(helpPanelOkButton));
}

#undef ONRAMP_OUTLET
#undef ONRAMP_OUTLETS

}  // namespace Onramp
