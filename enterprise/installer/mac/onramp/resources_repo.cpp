/*
 * Supplies the installer window with its texts, pictures, fonts and licence agreement, chosen by
 * the brand and product of the distribution. The constructor copies the texts into maps, while
 * pictures and fonts are loaded on first request and then cached. A custom branding set later
 * replaces the product name and, if it brings one, the logo; names are looked up at each request,
 * and the picture cache is emptied so that the new logo shows. The agreement is read from the
 * packed data into memory and put into a text view, with failures going to the system log.
 */
#include "enterprise/installer/mac/onramp/resources_repo.h"

#include <QFont>
#include <QImage>
#include <QTextDocument>
#include <QTextEdit>

#include <map>
#include <utility>

#include "core/common/assert.h"
#include "core/common/error_message.h"
#include "core/common/outside_text.h"
#include "core/common/format_string.h"
#include "core/common/no_destructor.h"
#include "core/common/resources/zipopen.h"
#include "core/file/memfile.h"
#include "core/file/utils.h"
#include "enterprise/installer/mac/onramp/onramp_texts.h"
#include "platform/bundle.h"
#include "platform/system_log.h"
#include "platform/ui/pictures_and_fonts.h"
#include "platform/ui/rich_text.h"

namespace Onramp {

namespace {

// Plain texts are returned as stored; Template texts are patterns into which GetText puts the
// product name. A pattern marked Plain would reach the window with its placeholder unfilled.
enum class Table { Plain, Template };

// One row of the table below. An id should have one row: a second in the same table is ignored by
// emplace, and if an id stood in both tables GetText would return the Plain one.
struct TextEntry {
  TextID id;
  Table table;
  TextFromMessageFile message;
};

// Short names that keep the rows of the table narrow.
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

// Building a string from a null pointer is undefined, hence the test. A message that is not found
// becomes an empty text that still gets its map entry, so GetText returns an empty string for it
// and not nullopt.
std::u16string Copy(const TextFromMessageFile& message) {
  const char16_t* text = GetTextFromMessageFile(message);
  return text ? std::u16string(text) : std::u16string();
}

// Picture names among the bundle's resources, per brand; an empty name: the brand has none.
const std::map<ImageID, std::string>& OrvelinBrandedImages() {
  // Built on the first call and never destroyed, so the returned reference holds until the process
  // ends, also during the destruction of other static objects.
  static const Common::NoDestructor<std::map<ImageID, std::string>> images(std::map<ImageID, std::string>{
      {ImageID::Background, "branded_background.png"}, {ImageID::AppIcon, "branded_icon.png"},
      {ImageID::ProductLogo, "logo.png"},              {ImageID::Success, "success.png"},
      {ImageID::Failure, "failure.png"}});
  return *images;
}

const std::map<ImageID, std::string>& BrandNeutralImages() {
  // The empty Background name is deliberate data: GetImage answers it with null and no assertion,
  // whereas an id missing from the map counts as an error. A new ImageID therefore needs an entry
  // in both brands' maps, even if only an empty one.
  static const Common::NoDestructor<std::map<ImageID, std::string>> images(std::map<ImageID, std::string>{
      {ImageID::Background, ""},
      {ImageID::AppIcon, "icon.png"},
      {ImageID::ProductLogo, "vexlo_protect.png"},
      {ImageID::Success, "success.png"},
      {ImageID::Failure, "failure.png"}});
  return *images;
}

// Font resources (TrueType files, type "ttf"), the same for both brands.
const std::map<FontID, std::string>& CustomFonts() {
  // The name is given without its extension; GetFont appends ".ttf". The repository keeps a
  // reference to this map, which is possible because it is never destroyed.
  static const Common::NoDestructor<std::map<FontID, std::string>> fonts(
      std::map<FontID, std::string>{{FontID::Light, "Orvelin_Vexlo-Light"}});
  return *fonts;
}

constexpr char16_t EulaFileName[] = u"consumer_eula.rtf";
constexpr std::size_t EulaCopyBuffer = 65536;

// The agreement's failures carry the place "SetEula", whichever step found them.
#define EULA_ERROR(text)                                                                                       \
  Common::Error(Common::LineTag{COMMON_FILE_TAG + __LINE__, __FILE__, "SetEula", static_cast<std::uint32_t>(__LINE__)}, \
                0xFFFFFFFF, text)

// The const getters fill the mutable caches without a lock, so calls from several threads need to
// be serialised by the caller. Pictures and fonts are handed out as shared pointers, so a caller's
// copy survives the cache being emptied.
class ResourcesRepoImpl : public ResourcesRepo {
 public:
  // Only the texts are loaded here. The picture names are copied for the brand, and a brand other
  // than ORVELIN gets the neutral set.
  explicit ResourcesRepoImpl(const DistributionParams& params)
      : images_(params.brand == BrandType::ORVELIN ? OrvelinBrandedImages() : BrandNeutralImages()),
        fonts_(CustomFonts()) {
    // Copies the messages once, so later lookups do not go back to the message file. Patterns are
    // stored unformatted, because the product name can still change through SetCustomBranding.
    for (const TextEntry& entry : Texts) {
      (entry.table == Table::Plain ? plain_ : templates_).emplace(entry.id, Copy(entry.message));
    }
    // The product is tested before the brand: PENDROW gets its own name whatever the brand is, and
    // only other products are told apart by brand.
    const TextFromMessageFile name = params.product == ProductType::PENDROW ? TEXT_MAC_PRODUCT_NAME_ORVELIN_BRANDED_PENDROW
                                     : params.brand == BrandType::ORVELIN   ? TEXT_MAC_PRODUCT_NAME_ORVELIN_BRANDED
                                                                            : TEXT_MAC_PRODUCT_NAME_BRAND_NEUTRAL;
    brand_.emplace(TextID::ProductName, Copy(name));
  }

  // Looks in the brand's texts, then the plain ones, then the patterns. Patterns are formatted at
  // each call with the current product name, so a window title requested after SetCustomBranding
  // carries the new name, while one fetched earlier must be requested again.
  std::optional<std::u16string> GetText(TextID id) const override {
    std::u16string text = GetTextForBranding(id);
    if (!text.empty()) return text;
    if (auto plain = plain_.find(id); plain != plain_.end()) return plain->second;
    if (auto pattern = templates_.find(id); pattern != templates_.end())
      return Core::FormatString(pattern->second, GetTextForBranding(TextID::ProductName));
    // Reached when an id has no row in the table, and also for ProductName when its message is
    // empty, since that id is in neither of the two maps.
    AssertionFailed("!\"Failed to find text resource\"", __FILE__, __LINE__);
    return std::nullopt;
  }

  // The cache is asked first, then a custom logo, then the brand's file name. The result of a load
  // is cached even when it is null, so a picture that failed to load is not tried again until
  // SetCustomBranding empties the cache.
  std::shared_ptr<const QImage> GetImage(ImageID id) const override {
    if (auto cached = imageCache_.find(id); cached != imageCache_.end()) return cached->second;
    // A custom logo takes the place of the brand's own; whatever its data yields is returned, with
    // no second try at the brand's file. A branding without a logo falls through to the names
    // below.
    if (id == ImageID::ProductLogo && customBrandingSet_ && customBranding_.logo) {
      const std::vector<std::uint8_t>& logo = *customBranding_.logo;
      std::shared_ptr<const QImage> image = Platform::UI::ImageFromData(logo.data(), logo.size());
      imageCache_[id] = image;
      return image;
    }
    auto name = images_.find(id);
    if (name == images_.end()) {
      AssertionFailed("!\"Failed to find image resource\"", __FILE__, __LINE__);
      return nullptr;
    }
    // The brand has no such picture, which is a normal answer; the caller must cope with null.
    if (name->second.empty()) return nullptr;
    std::shared_ptr<const QImage> image = Platform::UI::ImageNamed(name->second);
    imageCache_[id] = image;
    return image;
  }

  void SetCustomBranding(const CustomBrandingSettings& settings) override {
    customBranding_ = settings;
    customBrandingSet_ = true;
    // A logo loaded earlier would otherwise hide the new one, since GetImage looks in the cache
    // before it looks at the branding. The other pictures are merely loaded again. Fonts do not
    // depend on the branding, so their cache stays.
    imageCache_.clear();
  }

  // Cached per id and size: Light at 12 and Light at 18 are two entries, each loaded from the file
  // once. Unlike pictures, failures are not cached, so each further request tries again and
  // reports again.
  std::shared_ptr<const QFont> GetFont(FontID id, int size) const override {
    const std::pair<FontID, int> key(id, size);
    if (auto cached = fontCache_.find(key); cached != fontCache_.end()) return cached->second;
    auto name = fonts_.find(id);
    if (name == fonts_.end()) {
      AssertionFailed("!\"Failed to find font resource name.\"", __FILE__, __LINE__);
      return nullptr;
    }
    const std::string path = Platform::MainBundleResourcePath(name->second + ".ttf");
    if (path.empty()) {
      AssertionFailed("!\"Failed to find font resource.\"", __FILE__, __LINE__);
      return nullptr;
    }
    // Tells a file that could not be read from one that was read but gave no font. Both end in
    // null; the separate checks only make the reported assertion name the right step.
    Platform::UI::FontFileResult result = Platform::UI::FontFileResult::Loaded;
    std::shared_ptr<const QFont> font = Platform::UI::FontFromFile(path, size, &result);
    if (result == Platform::UI::FontFileResult::Unreadable) {
      AssertionFailed("!\"Failed to create data provider.\"", __FILE__, __LINE__);
      return nullptr;
    }
    if (!font) {
      AssertionFailed("!\"Failed to create font.\"", __FILE__, __LINE__);
      return nullptr;
    }
    fontCache_[key] = font;
    return font;
  }

  // The file object is owned here and stays open until ShowEula has returned; ShowEula only
  // borrows it. A null from opening is passed on and comes back as an error. The caller is not
  // told of a failure, it is only logged.
  void SetEula(QTextEdit* textView) override {
    std::unique_ptr<si_file> agreement(ZipDataFileOpen(EulaFileName));
    const Common::Error error = Detail::ShowEula(agreement.get(), textView);
    if (error.IsError()) Platform::SystemLog(Common::OwnText(Common::ToUtf8(Common::FormatErrorMessage(error))));
  }

 private:
  // The brand's text for `id`: a custom brand's non-empty name for the product name, else the
  // brand table's; empty when the brand has none.
  std::u16string GetTextForBranding(TextID id) const {
    // The flag and the name are both needed: a branding may be set only for its logo, and its
    // empty name must then leave the brand's product name in force.
    if (id == TextID::ProductName && customBrandingSet_ && !customBranding_.productName.empty())
      return Common::FromUtf8(customBranding_.productName);
    // The constructor puts just ProductName into this map, so for other ids the result is empty
    // and GetText goes on to its tables.
    auto found = brand_.find(id);
    return found != brand_.end() ? found->second : std::u16string();
  }

  std::map<TextID, std::u16string> plain_;
  std::map<TextID, std::u16string> templates_;
  std::map<TextID, std::u16string> brand_;
  // Names, not pictures: a copy of the chosen brand's map that SetCustomBranding leaves alone, as
  // a custom logo is held in customBranding_.
  std::map<ImageID, std::string> images_;
  // A null value means a load that failed, not a picture still to be loaded. Entries with an empty
  // name are never stored.
  mutable std::map<ImageID, std::shared_ptr<const QImage>> imageCache_;
  // Refers to the map in CustomFonts, which outlives each repository.
  const std::map<FontID, std::string>& fonts_;
  mutable std::map<std::pair<FontID, int>, std::shared_ptr<const QFont>> fontCache_;
  bool customBrandingSet_ = false;
  CustomBrandingSettings customBranding_;
};

}  // namespace

ResourcesRepo::~ResourcesRepo() = default;

// Uses the distribution's own parameters; Detail::CreateResourcesRepo takes them from the caller,
// so another brand or product can be chosen there.
std::unique_ptr<ResourcesRepo> ResourcesRepo::Create() { return Detail::CreateResourcesRepo(GetDistributionParams()); }

namespace Detail {

std::unique_ptr<ResourcesRepo> CreateResourcesRepo(const DistributionParams& params) {
  return std::make_unique<ResourcesRepoImpl>(params);
}

// Checks the file, copies it to memory, then fills the view. The file remains the caller's.
// Success means that the agreement could be read, not that the view has changed.
Common::Error ShowEula(si_file* agreement, QTextEdit* textView) {
  if (!agreement) return EULA_ERROR("Unable to extract license agreement file.");
  if (agreement->HasError()) return EULA_ERROR("Extracted license agreement file corrupted.");
  // Read into memory and shown from there: a copy in a shared folder could be swapped under us.
  std::unique_ptr<Common::MemoryFile> copy(CreateMemoryFile());
  if (!copy) return EULA_ERROR("Unable to extract license agreement file.");
  // The copy's own error is attached as the reason, so the log shows the agreement's failure
  // together with what caused it.
  const Common::Error copied = SimpleCopyFile(agreement, copy.get(), EulaCopyBuffer);
  if (copied.IsError()) {
    Common::Error error = EULA_ERROR("Extracted license agreement file corrupted.");
    error.SetReason(copied);
    return error;
  }
  const Common::MemoryFile::View data = copy->GetData();
  // Tested only after the copy, so a call without a view still reports a missing or unreadable
  // agreement.
  if (!textView) return Common::Success;
  // Taken with its explicit size, so a zero byte in the data does not cut the text short; a null
  // pointer, as an empty file may give, becomes an empty string.
  const std::string rtf = data.data ? std::string(reinterpret_cast<const char*>(data.data), data.size) : std::string();
  // As the target system's reader: text that is no RTF leaves the view as it was, silently.
  (void)Platform::UI::ReadRtf(rtf, *textView->document());
  return Common::Success;
}

}  // namespace Detail

}  // namespace Onramp
