#include "enterprise/installer/mac/onramp/resources_repo.h"

#include <map>

#include "core/common/assert.h"
#include "core/common/format_string.h"
#include "enterprise/installer/mac/onramp/onramp_texts.h"

namespace Onramp {

namespace {

enum class Table { Plain, Template };

struct TextEntry {
  TextID id;
  Table table;
  TextFromMessageFile message;
};

constexpr Table P = Table::Plain;
constexpr Table T = Table::Template;

// Every text but the product name: which table holds it, and its message.
constexpr TextEntry Texts[] = {
    {TextID::WindowTitle, T, TEXT_MAC_INSTALL_WINDOW_TITLE},
    {TextID::AboutTitle, T, TEXT_MAC_INSTALL_WINDOW_ABOUT_TITLE},
    {TextID::HideTitle, T, TEXT_MAC_INSTALL_WINDOW_HIDE_TITLE},
    {TextID::ProxySettingsTitle, P, TEXT_MAC_INSTALL_WINDOW_PROXY_SETTINGS_TITLE},
    {TextID::QuitTitle, T, TEXT_MAC_INSTALL_WINDOW_QUIT_TITLE},
    {TextID::HelpTitle, T, TEXT_MAC_INSTALL_WINDOW_HELP_TITLE},
    {TextID::Preparing, P, TEXT_MAC_INSTALL_WINDOW_STAGE_PREPARING},
    {TextID::AboutVersion, P, TEXT_MAC_INSTALL_WINDOW_ABOUT_VERSION},
    {TextID::HelpButton, P, TEXT_BUTTON_HELP},
    {TextID::HelpMessage, T, TEXT_MAC_INSTALL_WINDOW_HELP_MESSAGE},
    {TextID::Welcome, T, TEXT_MAC_INSTALL_MAIN_VIEW_WELCOME},
    {TextID::ProductNameNeutralPendrow, P, TEXT_MAC_PRODUCT_NAME_BRAND_NEUTRAL_PENDROW},
    {TextID::TenantHint, P, TEXT_INSTALLER_SHELL_INSTALL_TENANT_HINT},
    {TextID::InstallButton, P, TEXT_INSTALLER_SHELL_BUTTON_INSTALL_NOW},
    {TextID::CancelLink, P, TEXT_INSTALLER_SHELL_CANCEL_LINK},
    {TextID::ReleaseNotes, P, TEXT_MAC_INSTALL_WINDOW_RELEASE_NOTES},
    {TextID::StagePreparing, P, TEXT_MAC_INSTALL_WINDOW_STAGE_PREPARING},
    {TextID::StageDownloading, P, TEXT_MAC_INSTALL_WINDOW_STAGE_DOWNLOADING},
    {TextID::StageInstalling, P, TEXT_MAC_INSTALL_WINDOW_STAGE_INSTALLING},
    {TextID::StageRegistering, P, TEXT_MAC_INSTALL_WINDOW_STAGE_REGISTERING},
    {TextID::StageCleaningUp, P, TEXT_MAC_INSTALL_WINDOW_STAGE_CLEANING_UP},
    {TextID::AlertExit, P, TEXT_MAC_INSTALL_ALERT_EXIT},
    {TextID::AlertInstallAnyway, P, TEXT_MAC_INSTALL_ALERT_INSTALL_ANYWAY},
    {TextID::DialogOk, P, TEXT_INSTALLER_SHELL_DIALOG_OK},
    {TextID::EulaTitle, P, TEXT_MAC_INSTALL_DATA_EULA_TITLE_TEXT},
    {TextID::EulaExperienceProgram, P, TEXT_MAC_INSTALL_DATA_EULA_WYZU_ACCEPT_DESCRIPTION},
    {TextID::EulaAccept, P, TEXT_MAC_INSTALL_DATA_EULA_ACCEPT_DESCRIPTION},
    {TextID::EulaPrivacyStatementLink, P, TEXT_MAC_INSTALL_DATA_EULA_ACCEPT_DESCRIPTION_PRIVACY_STATEMENT_LINK},
    {TextID::NextButton, P, TEXT_INSTALLER_SHELL_BUTTON_NEXT},
    {TextID::ConfirmationTitle, P, TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_TITLE},
    {TextID::ConfirmationInfo, P, TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_INFO},
    {TextID::ConfirmationNo, P, TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_NO},
    {TextID::ConfirmationYes, P, TEXT_MAC_INSTALL_WINDOW_CONFIRMATION_YES},
    {TextID::SuccessStatus, T, TEXT_MAC_INSTALL_SUCCESS_STATUS},
    {TextID::SuccessStatusPendrow, P, TEXT_MAC_INSTALL_SUCCESS_STATUS_PENDROW},
    {TextID::ErrorOccurred, P, TEXT_INSTALLER_SHELL_ERROR_OCCURED},
    {TextID::SuccessAppearStatus, P, TEXT_MAC_INSTALL_SUCCESS_APPEAR_STATUS},
    {TextID::CancelledInfo, P, TEXT_MAC_INSTALL_WINDOW_CANCELLED_INFO},
    {TextID::FailureInfo, P, TEXT_MAC_INSTALL_WINDOW_FAILURE_INFO},
    {TextID::CloseButton, P, TEXT_MAC_INSTALL_WINDOW_CLOSE},
    {TextID::ClosePendrowButton, P, TEXT_MAC_INSTALL_WINDOW_CLOSE_PENDROW},
    {TextID::RetryButton, P, TEXT_INSTALLER_SHELL_RETRY},
    {TextID::ViewInstallationLog, P, TEXT_INSTALLER_SHELL_VIEW_INSTALLATION_LOG},
    {TextID::PendrowUpdateRestrictedTitle, P, TEXT_MAC_INSTALL_PENDROW_UPDATE_RESTRICTED_TITLE},
    {TextID::PendrowUpdateRestrictedDescription, P, TEXT_MAC_INSTALL_PENDROW_UPDATE_RESTRICTED_DESCRIPTION},
    {TextID::UnsupportedOsTitle, P, TEXT_MAC_INSTALL_DATA_UNSUPPORTED_OS_TITLE},
    {TextID::ZukDetectedTitle, P, TEXT_MAC_INSTALL_DATA_ZUK_DETECTED_TITLE},
    {TextID::JxuDetectedTitle, P, TEXT_MAC_INSTALL_DATA_JXU_DETECTED_TITLE},
    {TextID::JxuvDetectedTitle, P, TEXT_MAC_INSTALL_DATA_JXUV_DETECTED_TITLE},
    {TextID::KzwDetectedTitle, P, TEXT_MAC_INSTALL_DATA_KZW_DETECTED_TITLE},
    {TextID::ZvCloudDetectedTitle, P, TEXT_MAC_INSTALL_DATA_ZV_CLOUD_DETECTED_TITLE},
    {TextID::ZvOnpremiseDetectedTitle, P, TEXT_MAC_INSTALL_DATA_ZV_ONPREMISE_DETECTED_TITLE},
    {TextID::VexloFilesDetectedTitle, P, TEXT_MAC_INSTALL_DATA_VEXLO_FILES_DETECTED_TITLE},
    {TextID::CompatibilityIssuesTitle, P, TEXT_MAC_INSTALL_DATA_COMPATIBILITY_ISSUES_TITLE},
    {TextID::ZvZpnDetectedTitle, P, TEXT_MAC_INSTALL_DATA_ZV_ZPN_DETECTED_TITLE},
    {TextID::QuimbexDetectedTitle, P, TEXT_MAC_INSTALL_DATA_QUIMBEX_DETECTED_TITLE},
    {TextID::BrandedKzwDetectedTitle, P, TEXT_MAC_INSTALL_DATA_BRANDED_KZW_DETECTED_TITLE},
    {TextID::UnsupportedArchitectureTitle, T, TEXT_MAC_INSTALL_DATA_UNSUPPORTED_ARCHITECHTURE_TITLE},
    {TextID::UnsupportedArchitectureDescription, T, TEXT_MAC_INSTALL_DATA_UNSUPPORTED_ARCHITECHTURE_DESCRIPTION},
    {TextID::UnsupportedArchitectureArmDescription, T, TEXT_MAC_INSTALL_DATA_UNSUPPORTED_ARCHITECTURE_ARM_DESCRIPTION},
    {TextID::UnsupportedOsDescription, T, TEXT_MAC_INSTALL_DATA_UNSUPPORTED_OS_DESCRIPTION},
    {TextID::PendrowUnsupportedOsDescription, T, TEXT_MAC_INSTALL_DATA_PENDROW_UNSUPPORTED_OS_DESCRIPTION},
    {TextID::ZukDetectedDescription, T, TEXT_MAC_INSTALL_DATA_ZUK_DETECTED_DESCRIPTION},
    {TextID::JxuDetectedDescription, T, TEXT_MAC_INSTALL_DATA_JXU_DETECTED_DESCRIPTION},
    {TextID::JxuvDetectedDescription, T, TEXT_MAC_INSTALL_DATA_JXUV_DETECTED_DESCRIPTION},
    {TextID::KzwDetectedDescription, T, TEXT_MAC_INSTALL_DATA_KZW_DETECTED_DESCRIPTION},
    {TextID::ZvCloudDetectedDescription, T, TEXT_MAC_INSTALL_DATA_ZV_CLOUD_DETECTED_DESCRIPTION},
    {TextID::ZvOnpremiseDetectedDescription, T, TEXT_MAC_INSTALL_DATA_ZV_ONPREMISE_DETECTED_DESCRIPTION},
    {TextID::VexloFilesDetectedDescription, T, TEXT_MAC_INSTALL_DATA_VEXLO_FILES_DETECTED_DESCRIPTION},
    {TextID::CompatibilityIssuesDescription, T, TEXT_MAC_INSTALL_DATA_COMPATIBILITY_ISSUES_DESCRIPTION},
    {TextID::ZvZpnUpgradeToOtherForbidden, T, TEXT_MAC_INSTALL_DATA_ZV_ZPN_UPGRADE_TO_OTHER_FORBIDDEN},
    {TextID::ZvUpgradeToZpn, T, TEXT_MAC_INSTALL_DATA_ZV_UPGRADE_TO_ZPN},
    {TextID::QuimbexDetectedDescription, T, TEXT_MAC_INSTALL_DATA_QUIMBEX_DETECTED_DESCRIPTION},
    {TextID::BrandedKzwDetectedDescription, T, TEXT_MAC_INSTALL_DATA_BRANDED_KZW_DETECTED_DESCRIPTION},
    {TextID::DontQuitHeader, P, TEXT_MAC_INSTALL_WINDOW_DONT_QUIT_HEADER},
    {TextID::DontQuitInfo, P, TEXT_MAC_INSTALL_WINDOW_DONT_QUIT_INFO},
    {TextID::QuitAnyway, P, TEXT_MAC_INSTALL_WINDOW_QUIT_ANYWAY},
    {TextID::CancelLinkProgress, P, TEXT_INSTALLER_SHELL_CANCEL_LINK},
};

std::u16string Copy(const TextFromMessageFile& message) {
  const char16_t* text = GetTextFromMessageFile(message);
  return text ? std::u16string(text) : std::u16string();
}

class ResourcesRepoImpl : public ResourcesRepo {
 public:
  explicit ResourcesRepoImpl(const DistributionParams& params) {
    for (const TextEntry& entry : Texts) {
      (entry.table == Table::Plain ? plain_ : templates_).emplace(entry.id, Copy(entry.message));
    }
    const TextFromMessageFile name = params.product == ProductType::PENDROW ? TEXT_MAC_PRODUCT_NAME_ORVELIN_BRANDED_PENDROW
                                     : params.brand == BrandType::ORVELIN   ? TEXT_MAC_PRODUCT_NAME_ORVELIN_BRANDED
                                                                            : TEXT_MAC_PRODUCT_NAME_BRAND_NEUTRAL;
    brand_.emplace(TextID::ProductName, Copy(name));
  }

  std::optional<std::u16string> GetText(TextID id) const override {
    std::u16string text = GetTextForBranding(id);
    if (!text.empty()) return text;
    if (auto plain = plain_.find(id); plain != plain_.end()) return plain->second;
    if (auto pattern = templates_.find(id); pattern != templates_.end())
      return Core::FormatString(pattern->second, GetTextForBranding(TextID::ProductName));
    AssertionFailed("!\"Failed to find text resource\"", __FILE__, __LINE__);
    return std::nullopt;
  }

 private:
  // The brand's text for `id`; empty when the brand has none.
  std::u16string GetTextForBranding(TextID id) const {
    auto found = brand_.find(id);
    return found != brand_.end() ? found->second : std::u16string();
  }

  std::map<TextID, std::u16string> plain_;
  std::map<TextID, std::u16string> templates_;
  std::map<TextID, std::u16string> brand_;
};

}  // namespace

ResourcesRepo::~ResourcesRepo() = default;

std::unique_ptr<ResourcesRepo> ResourcesRepo::Create() { return Detail::CreateResourcesRepo(GetDistributionParams()); }

namespace Detail {

std::unique_ptr<ResourcesRepo> CreateResourcesRepo(const DistributionParams& params) {
  return std::make_unique<ResourcesRepoImpl>(params);
}

}  // namespace Detail

}  // namespace Onramp
