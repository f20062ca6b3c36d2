#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_RESOURCES_REPO_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_RESOURCES_REPO_H

// Every text, picture and font the installer shows, by number, resolved for the distribution's
// product and brand, and the end-user agreement.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "enterprise/installer/mac/onramp/custom_branding.h"
#include "enterprise/installer/mac/onramp/distribution.h"

class QFont;
class QImage;
class QTextEdit;
class si_file;

namespace Onramp {

// The installer's texts; the comment names the message each comes from.
enum class TextID : std::uint32_t {
  ProductName = 0,                          // the brand's product name (see ResourcesRepo)
  WindowTitle = 1,                          // TEXT_MAC_INSTALL_WINDOW_TITLE
  AboutTitle = 2,                           // TEXT_MAC_INSTALL_WINDOW_ABOUT_TITLE
  HideTitle = 3,                            // TEXT_MAC_INSTALL_WINDOW_HIDE_TITLE
  ProxySettingsTitle = 4,                   // TEXT_MAC_INSTALL_WINDOW_PROXY_SETTINGS_TITLE
  QuitTitle = 5,                            // TEXT_MAC_INSTALL_WINDOW_QUIT_TITLE
  HelpTitle = 6,                            // TEXT_MAC_INSTALL_WINDOW_HELP_TITLE
  Preparing = 7,                            // TEXT_MAC_INSTALL_WINDOW_STAGE_PREPARING
  AboutVersion = 8,                         // TEXT_MAC_INSTALL_WINDOW_ABOUT_VERSION
  HelpButton = 9,                           // TEXT_BUTTON_HELP
  HelpMessage = 10,                         // TEXT_MAC_INSTALL_WINDOW_HELP_MESSAGE
  Welcome = 11,                             // TEXT_MAC_INSTALL_MAIN_VIEW_WELCOME
  ProductNameNeutralPendrow = 12,           // TEXT_MAC_PRODUCT_NAME_BRAND_NEUTRAL_PENDROW
  TenantHint = 13,                          // TEXT_INSTALLER_SHELL_INSTALL_TENANT_HINT
  InstallButton = 14,                       // TEXT_INSTALLER_SHELL_BUTTON_INSTALL_NOW
  CancelLink = 15,                          // TEXT_INSTALLER_SHELL_CANCEL_LINK
  ReleaseNotes = 16,                        // TEXT_MAC_INSTALL_WINDOW_RELEASE_NOTES
  StagePreparing = 17,                      // TEXT_MAC_INSTALL_WINDOW_STAGE_PREPARING
  StageDownloading = 18,                    // TEXT_MAC_INSTALL_WINDOW_STAGE_DOWNLOADING
  StageInstalling = 19,                     // TEXT_MAC_INSTALL_WINDOW_STAGE_INSTALLING
  StageRegistering = 20,                    // TEXT_MAC_INSTALL_WINDOW_STAGE_REGISTERING
  StageCleaningUp = 21,                     // TEXT_MAC_INSTALL_WINDOW_STAGE_CLEANING_UP
  AlertExit = 22,                           // TEXT_MAC_INSTALL_ALERT_EXIT
  AlertInstallAnyway = 23,                  // TEXT_MAC_INSTALL_ALERT_INSTALL_ANYWAY
  DialogOk = 24,                            // TEXT_INSTALLER_SHELL_DIALOG_OK
  EulaTitle = 25,                           // TEXT_MAC_INSTALL_DATA_EULA_TITLE_TEXT
  EulaExperienceProgram = 26,               // TEXT_MAC_INSTALL_DATA_EULA_WYZU_ACCEPT_DESCRIPTION
  EulaAccept = 27,                          // TEXT_MAC_INSTALL_DATA_EULA_ACCEPT_DESCRIPTION
  EulaPrivacyStatementLink = 28,            // ..._EULA_ACCEPT_DESCRIPTION_PRIVACY_STATEMENT_LINK
  NextButton = 29,                          // TEXT_INSTALLER_SHELL_BUTTON_NEXT
  ConfirmationTitle = 30,                   // TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_TITLE
  ConfirmationInfo = 31,                    // TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_INFO
  ConfirmationNo = 32,                      // TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_NO
  ConfirmationYes = 33,                     // TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_YES
  SuccessStatus = 34,                       // TEXT_MAC_INSTALL_SUCCESS_STATUS
  SuccessStatusPendrow = 35,                // TEXT_MAC_INSTALL_SUCCESS_STATUS_PENDROW
  ErrorOccurred = 36,                       // TEXT_INSTALLER_SHELL_ERROR_OCCURED
  SuccessAppearStatus = 37,                 // TEXT_MAC_INSTALL_SUCCESS_APPEAR_STATUS
  CancelledInfo = 38,                       // TEXT_MAC_INSTALL_WINDOW_CANCELLED_INFO
  FailureInfo = 39,                         // TEXT_MAC_INSTALL_WINDOW_FAILURE_INFO
  CloseButton = 40,                         // TEXT_MAC_INSTALL_WINDOW_CLOSE
  ClosePendrowButton = 41,                  // TEXT_MAC_INSTALL_WINDOW_CLOSE_PENDROW
  RetryButton = 42,                         // TEXT_INSTALLER_SHELL_RETRY
  ViewInstallationLog = 43,                 // TEXT_INSTALLER_SHELL_VIEW_INSTALLATION_LOG
  PendrowUpdateRestrictedTitle = 44,        // TEXT_MAC_INSTALL_PENDROW_UPDATE_RESTRICTED_TITLE
  PendrowUpdateRestrictedDescription = 45,  // TEXT_MAC_INSTALL_PENDROW_UPDATE_RESTRICTED_DESCRIPTION
  UnsupportedOsTitle = 46,                  // TEXT_MAC_INSTALL_DATA_UNSUPPORTED_OS_TITLE
  ZukDetectedTitle = 47,                    // TEXT_MAC_INSTALL_DATA_ZUK_DETECTED_TITLE
  JxuDetectedTitle = 48,                    // TEXT_MAC_INSTALL_DATA_JXU_DETECTED_TITLE
  JxuvDetectedTitle = 49,                   // TEXT_MAC_INSTALL_DATA_JXUV_DETECTED_TITLE
  KzwDetectedTitle = 50,                    // TEXT_MAC_INSTALL_DATA_KZW_DETECTED_TITLE
  ZvCloudDetectedTitle = 51,                // TEXT_MAC_INSTALL_DATA_ZV_CLOUD_DETECTED_TITLE
  ZvOnpremiseDetectedTitle = 52,            // TEXT_MAC_INSTALL_DATA_ZV_ONPREMISE_DETECTED_TITLE
  VexloFilesDetectedTitle = 53,             // TEXT_MAC_INSTALL_DATA_VEXLO_FILES_DETECTED_TITLE
  CompatibilityIssuesTitle = 54,            // TEXT_MAC_INSTALL_DATA_COMPATIBILITY_ISSUES_TITLE
  ZvZpnDetectedTitle = 55,                  // TEXT_MAC_INSTALL_DATA_ZV_ZPN_DETECTED_TITLE
  QuimbexDetectedTitle = 56,                // TEXT_MAC_INSTALL_DATA_QUIMBEX_DETECTED_TITLE
  BrandedKzwDetectedTitle = 57,             // TEXT_MAC_INSTALL_DATA_BRANDED_KZW_DETECTED_TITLE
  UnsupportedArchitectureTitle = 58,        // TEXT_MAC_INSTALL_DATA_UNSUPPORTED_ARCHITECHTURE_TITLE
  UnsupportedArchitectureDescription = 59,  // ..._UNSUPPORTED_ARCHITECHTURE_DESCRIPTION
  UnsupportedArchitectureArmDescription = 60,  // ..._UNSUPPORTED_ARCHITECTURE_ARM_DESCRIPTION
  UnsupportedOsDescription = 61,            // TEXT_MAC_INSTALL_DATA_UNSUPPORTED_OS_DESCRIPTION
  PendrowUnsupportedOsDescription = 62,     // TEXT_MAC_INSTALL_DATA_PENDROW_UNSUPPORTED_OS_DESCRIPTION
  ZukDetectedDescription = 63,              // TEXT_MAC_INSTALL_DATA_ZUK_DETECTED_DESCRIPTION
  JxuDetectedDescription = 64,              // TEXT_MAC_INSTALL_DATA_JXU_DETECTED_DESCRIPTION
  JxuvDetectedDescription = 65,             // TEXT_MAC_INSTALL_DATA_JXUV_DETECTED_DESCRIPTION
  KzwDetectedDescription = 66,              // TEXT_MAC_INSTALL_DATA_KZW_DETECTED_DESCRIPTION
  ZvCloudDetectedDescription = 67,          // TEXT_MAC_INSTALL_DATA_ZV_CLOUD_DETECTED_DESCRIPTION
  ZvOnpremiseDetectedDescription = 68,      // TEXT_MAC_INSTALL_DATA_ZV_ONPREMISE_DETECTED_DESCRIPTION
  VexloFilesDetectedDescription = 69,       // TEXT_MAC_INSTALL_DATA_VEXLO_FILES_DETECTED_DESCRIPTION
  CompatibilityIssuesDescription = 70,      // TEXT_MAC_INSTALL_DATA_COMPATIBILITY_ISSUES_DESCRIPTION
  ZvZpnUpgradeToOtherForbidden = 71,        // TEXT_MAC_INSTALL_DATA_ZV_ZPN_UPGRADE_TO_OTHER_FORBIDDEN
  ZvUpgradeToZpn = 72,                      // TEXT_MAC_INSTALL_DATA_ZV_UPGRADE_TO_ZPN
  QuimbexDetectedDescription = 73,          // TEXT_MAC_INSTALL_DATA_QUIMBEX_DETECTED_DESCRIPTION
  BrandedKzwDetectedDescription = 74,       // TEXT_MAC_INSTALL_DATA_BRANDED_KZW_DETECTED_DESCRIPTION
  DontQuitHeader = 75,                      // TEXT_MAC_INSTALL_WINDOW_DONT_QUIT_HEADER
  DontQuitInfo = 76,                        // TEXT_MAC_INSTALL_WINDOW_DONT_QUIT_INFO
  QuitAnyway = 77,                          // TEXT_MAC_INSTALL_WINDOW_QUIT_ANYWAY
  CancelLinkProgress = 78,                  // TEXT_INSTALLER_SHELL_CANCEL_LINK
};

// The installer's pictures.
enum class ImageID : std::uint32_t {
  Background = 0,   // window background (none for the neutral brand)
  AppIcon = 1,      // application icon
  ProductLogo = 2,  // product logo; a custom brand's logo replaces it
  Success = 3,
  Failure = 4,
};

// The installer's fonts.
enum class FontID : std::uint32_t {
  Light = 0,  // the product's light face
};

// The installer's interface resources. Texts are taken from the message table in effect when the
// repository is made; a later change of language does not reach them. Pictures and fonts are read
// from the bundle's resources when first asked for (fonts need the windowed application), then
// kept. One thread at a time.
class ResourcesRepo {
 public:
  virtual ~ResourcesRepo();

  // The text of `id`: the product name for ProductName; a template text with every "{0}" up to the
  // first other placeholder filled with the product name; other texts as they stand (their
  // placeholders are the caller's). None, after an assertion report, for a number no table holds.
  virtual std::optional<std::u16string> GetText(TextID id) const = 0;

  // The picture of `id`; null when the brand has none, the bundle lacks it (both kept: asking again
  // gives the same) or, after an assertion report, for a number no table holds.
  virtual std::shared_ptr<const QImage> GetImage(ImageID id) const = 0;

  // A custom brand: a non-empty name becomes the product name of every text from now on, a logo
  // the product logo picture. A later call replaces it.
  virtual void SetCustomBranding(const CustomBrandingSettings& settings) = 0;

  // The font of `id` at `size` points, the same object for the same pair; null, after an assertion
  // report, when its file is missing or no font.
  virtual std::shared_ptr<const QFont> GetFont(FontID id, int size) const = 0;

  // Shows the end-user agreement ("consumer_eula.rtf" of the resource module) in `textView`, read
  // from memory. On failure the view keeps what it showed and the reason goes to the log.
  virtual void SetEula(QTextEdit* textView) = 0;

  // A repository for this copy's distribution (GetDistributionParams).
  static std::unique_ptr<ResourcesRepo> Create();
};

namespace Detail {
// A repository for the given distribution.
std::unique_ptr<ResourcesRepo> CreateResourcesRepo(const DistributionParams& params);
// Shows the agreement read from `agreement` (null: none in the module) in `textView`; the error says
// why not, and the view is then unchanged.
Common::Error ShowEula(si_file* agreement, QTextEdit* textView);
}  // namespace Detail

}  // namespace Onramp

#endif
