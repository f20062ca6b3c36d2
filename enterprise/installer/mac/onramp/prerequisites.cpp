/*
 * Decides whether a distribution may be installed by probing the system version and a fixed set of
 * paths, and words the refusal. CheckInstallPrerequisites runs its checks in order and returns at
 * the first that fails, so later checks may rely on earlier ones having passed. Refused and Failed
 * build the result with its texts; DetectedProduct supplies the one product name read from a file.
 * The version queries at the end stand outside the Onramp namespace and treat an unknown version
 * as too old.
 */
#include "enterprise/installer/mac/onramp/prerequisites.h"

#include <unistd.h>

#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "platform/property_list.h"
#include "platform/system_version.h"

namespace Onramp {

namespace {

constexpr char AgentFolder[] = "/Library/Application Support/Morvalquinte/Orvelin";
constexpr char ProductInfoPath[] = "/Library/Application Support/Orvelin/ProductInfo.plist";
constexpr char ProductMarkerFolder[] = "/Library/Application Support/Orvelin/";
constexpr char DlpServicePath[] = "/Library/QuillexAgent/Services/QYSystemService";
constexpr char OnPremiseMarker[] = "/Library/Application Support/Morvalquinte/Orvelin/onpremise_marker";
constexpr char CloudMarker[] = "/Library/Application Support/Morvalquinte/Orvelin/cloud_marker";
constexpr char OnPremiseConfig[] =
    "/Library/Application Support/Morvalquinte/Orvelin/Duvalent/disk_and_file_items.config";
constexpr char CloudConfig[] = "/Library/Application Support/Morvalquinte/Orvelin/Duvalent/disk_and_file_items_msp.config";
constexpr char ZpnMarker[] = "/Library/Application Support/Morvalquinte/Orvelin/zpn_marker";
constexpr char CloudMonitorApp[] = "/Applications/Vexlo Protect Monitor.app";
constexpr char VexloFilesApp[] = "/Applications/Vexlo Files.app";

// Applications of the maker that exclude the agent, in the order they are looked for.
struct ExcludingApplication {
  const char* path;
  TextID title;
  TextID text;
};
// The first path found supplies the texts, so with several of these installed the user reads about
// the earliest entry only.
constexpr ExcludingApplication ExcludingApplications[] = {
    {"/Applications/Orvelin Plimsor.app", TextID::ZukDetectedTitle, TextID::ZukDetectedDescription},
    {"/Applications/Orvelin Vexlo Protect Pendrow.app", TextID::JxuDetectedTitle, TextID::JxuDetectedDescription},
    {"/Applications/Orvelin Vexlo Protect Beta.app", TextID::JxuvDetectedTitle, TextID::JxuvDetectedDescription},
    {"/Applications/Orvelin Vexlo Protect.app", TextID::JxuvDetectedTitle, TextID::JxuvDetectedDescription},
    {"/Applications/Orvelin Vexlo Protect Sorvane.app", TextID::KzwDetectedTitle, TextID::KzwDetectedDescription},
};

// A path that cannot be tested counts as absent.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

PrerequisitesResult Failed(std::uint32_t status, std::optional<std::u16string> title, std::optional<std::u16string> text) {
  return {status, std::move(title), std::move(text)};
}

PrerequisitesResult Refused(const ResourcesRepo& resources, TextID title, TextID text) {
  return Failed(PrerequisitesError, resources.GetText(title), resources.GetText(text));
}

// Searching resumes behind the inserted value, so a value that holds the placeholder itself cannot
// loop: "{0}" replaced by "a{0}" in "x {0}" gives "x a{0}" and ends. The placeholder must not be
// empty.
void ReplaceAll(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  for (std::size_t at = text.find(placeholder); at != std::u16string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The name of a product of the maker that its product information records as installed; empty when
// none.
std::string DetectedProduct() {
  const std::optional<Platform::PropertyList> info = Platform::ReadPropertyList(ProductInfoPath);
  if (!info) return {};
  const std::optional<std::string> shortName = info->String("ShortName");
  // The short name is also a folder name: "Abc" needs "/Library/Application
  // Support/Orvelin/Abc/install_marker". Product information without that marker counts as no
  // product.
  if (!shortName || shortName->empty() || !Exists(ProductMarkerFolder + *shortName + "/install_marker")) return {};
  const std::optional<std::string> longName = info->String("LongName");
  // The long name is preferred for display; the short one, known here to be filled, stands in when
  // it is absent or empty.
  return longName && !longName->empty() ? *longName : *shortName;
}

}  // namespace

PrerequisitesResult CheckInstallPrerequisites(const DistributionParams& params, const ResourcesRepo& resources) {
  // ANY fits every processor; any other value must equal the system's own architecture.
  if (params.arch != ArchType::ANY && params.arch != GetSystemArch()) {
    return Refused(resources, TextID::UnsupportedArchitectureTitle,
                 params.arch == ArchType::ARM64 ? TextID::UnsupportedArchitectureArmDescription
                                                : TextID::UnsupportedArchitectureDescription);
  }
  const bool pendrow = params.product == ProductType::PENDROW;
  // PENDROW needs 10.15, the other products 10.13. An unreadable version gives false and is
  // refused here as well.
  if (!IsMacOSVersionGreaterOrEqual(10, pendrow ? 15 : 13)) {
    return Refused(resources, TextID::UnsupportedOsTitle,
                 pendrow ? TextID::PendrowUnsupportedOsDescription : TextID::UnsupportedOsDescription);
  }
  for (const ExcludingApplication& application : ExcludingApplications) {
    if (Exists(application.path)) return Refused(resources, application.title, application.text);
  }
  const std::string detected = DetectedProduct();
  if (!detected.empty()) {
    // Read from a file: the texts are logged and shown as the program's own, so the name is escaped
    // here, where they are built.
    const std::u16string name = Common::FromUtf8(Common::EscapeOutsideText(detected));
    std::optional<std::u16string> title = resources.GetText(TextID::BrandedKzwDetectedTitle);
    std::optional<std::u16string> text = resources.GetText(TextID::BrandedKzwDetectedDescription);
    // The title carries the name at "{0}" and the text at "{1}"; a text that could not be found
    // stays none.
    if (title) ReplaceAll(*title, u"{0}", name);
    if (text) ReplaceAll(*text, u"{1}", name);
    return Failed(PrerequisitesError, std::move(title), std::move(text));
  }
  if (Exists(DlpServicePath)) {
    return Refused(resources, TextID::QuimbexDetectedTitle, TextID::QuimbexDetectedDescription);
  }
  // These two applications stand in the way of PENDROW only; other products install beside them.
  if (pendrow) {
    if (Exists(CloudMonitorApp)) return Refused(resources, TextID::ZvCloudDetectedTitle, TextID::ZvCloudDetectedDescription);
    if (Exists(VexloFilesApp)) {
      return Refused(resources, TextID::VexloFilesDetectedTitle, TextID::VexloFilesDetectedDescription);
    }
  }
  bool onPremise = Exists(OnPremiseMarker);
  bool cloud = Exists(CloudMarker);
  // The configuration files tell the edition only when neither marker exists but the agent's
  // folder does. A single marker is enough to skip them, so they cannot contradict it.
  if (!onPremise && !cloud && Exists(AgentFolder)) {
    onPremise = Exists(OnPremiseConfig);
    cloud = Exists(CloudConfig);
  }
  // Only a change of edition is refused: CLOUD over on-premise here, ONPREM over cloud below. The
  // same edition passes, and other product types are not held back by either flag.
  if (params.product == ProductType::CLOUD && onPremise) {
    return Refused(resources, TextID::ZvOnpremiseDetectedTitle, TextID::ZvOnpremiseDetectedDescription);
  }
  if (params.product == ProductType::ONPREM && cloud) {
    return Refused(resources, TextID::ZvCloudDetectedTitle, TextID::ZvCloudDetectedDescription);
  }
  if (Exists(ZpnMarker)) return Refused(resources, TextID::ZvZpnDetectedTitle, TextID::ZvZpnUpgradeToOtherForbidden);
  // Last, because a warning returned earlier would hide an error that a later check would have
  // found.
  if (IsMacOSVersionGreaterOrEqual(28, 0)) {
    return Failed(PrerequisitesWarning, resources.GetText(TextID::CompatibilityIssuesTitle),
                  resources.GetText(TextID::CompatibilityIssuesDescription));
  }
  // The default result: PrerequisitesPassed without texts.
  return {};
}

}  // namespace Onramp

bool IsMacOSVersionGreaterOrEqual(unsigned major, unsigned minor) {
  const std::optional<Platform::SystemVersion> version = Platform::OperatingSystemVersion();
  if (!version) return false;
  // The minor number counts only when the majors are equal: 11.0 satisfies 10.15, while 10.14 does
  // not.
  return version->major > major || (version->major == major && version->minor >= minor);
}

namespace MacEx {

bool IsMacOSVersionAtLeast(unsigned major, unsigned minor, unsigned patch) {
  const std::optional<Platform::SystemVersion> version = Platform::OperatingSystemVersion();
  if (!version) return false;
  // The first differing part decides and the patch only breaks a tie: against 10.15.4, 10.15.7
  // passes, 10.15.3 fails and 11.0.0 passes.
  if (version->major != major) return version->major > major;
  if (version->minor != minor) return version->minor > minor;
  return version->patch >= patch;
}

}  // namespace MacEx
