/*
 * Answers what this installer copy is and which version and fixed paths it works with. The
 * distribution keys go from the bundle's Info.plist through ReadParameter, which matches each word
 * against a constant table, into one DistributionParams that GetDistributionParams builds once and
 * keeps for the life of the process. The other functions work out their answer anew on each call
 * and share no state with it; GetBuildToDownload also depends on the parsed command line.
 */
#include "enterprise/installer/mac/onramp/distribution.h"

#include "core/common/no_destructor.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/bundle.h"
#include "platform/processor_translation.h"
#include "platform/property_list.h"
#include "platform/user_folders.h"

namespace Onramp {

namespace {

// One row of a key's table. The tables below are constant arrays, so a pointer to a row's value
// stays valid for the whole run.
template <class Value>
struct ValueName {
  const char* name;
  Value value;
};

// The Info.plist words of each key, matched exactly; "DEFAULT" is each key's default.
constexpr ValueName<ArchType> Map_VexloArch[] = {
    {"X86_64", ArchType::X86_64}, {"ARM64", ArchType::ARM64}, {"ANY", ArchType::ANY}, {"DEFAULT", ArchType::ANY}};
constexpr ValueName<ProductType> Map_VexloProduct[] = {{"ONPREM", ProductType::ONPREM},
                                                       {"CLOUD", ProductType::CLOUD},
                                                       {"PENDROW", ProductType::PENDROW},
                                                       {"DEFAULT", ProductType::CLOUD}};
constexpr ValueName<BrandType> Map_VexloBrand[] = {
    {"ORVELIN", BrandType::ORVELIN}, {"NEUTRAL", BrandType::NEUTRAL}, {"DEFAULT", BrandType::NEUTRAL}};

constexpr char CABundleResource[] = "cert_bundle.pem";
constexpr char FDAAssistantPath[] = "/Applications/Utilities/Vexlo Protect Agent Assistant.app";
constexpr char UninstallerPath[] =
    "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app/Contents/MacOS/Offramp";

// Gives a pointer to the value of the first row with this exact word, so "arm64" does not match
// "ARM64"; null when no row has it. The array's length is deduced from the argument, which leaves
// no count to keep in step with the table.
template <class Value, std::size_t Count>
const Value* Lookup(const ValueName<Value> (&table)[Count], const std::string& word) {
  for (const auto& entry : table) {
    if (word == entry.name) return &entry.value;
  }
  return nullptr;
}

// The system's text for a value that is no string.
std::string Describe(const Platform::PropertyList& value) {
  using Kind = Platform::PropertyList::Kind;
  switch (value.kind) {
    case Kind::Boolean:
      return value.boolean ? "1" : "0";
    case Kind::Array:
      return "(array)";
    case Kind::Dictionary:
      return "(dictionary)";
    case Kind::Data:
      return "(data)";
    default:
      return value.text;
  }
}

template <class Value, std::size_t Count>
Value ReadParameter(bool haveBundle, const Platform::PropertyList* info, const char* key,
                    const ValueName<Value> (&table)[Count]) {
  // Dereferenced without a test, so a table passed in needs a "DEFAULT" row.
  const Value fallback = *Lookup(table, "DEFAULT");
  if (!haveBundle) {
    Log("ReadParameter: bundle reference is nil, returning default for key %s", key);
    return fallback;
  }
  // A null `info` takes the same way as a key that is absent.
  const Platform::PropertyList* value = info ? info->Find(key) : nullptr;
  if (!value) {
    Log("ReadParameter: key %s not found in bundle, returning default", key);
    return fallback;
  }
  // A value of another kind is refused before the lookup: a Boolean true for "VexloArch" is logged
  // as 1 and gives ANY.
  const Value* found = value->kind == Platform::PropertyList::Kind::String ? Lookup(table, value->text) : nullptr;
  if (!found) {
    Log("ReadParameter: unrecognized value %s for key %s, returning default", Describe(*value).c_str(), key);
    return fallback;
  }
  return *found;
}

}  // namespace

namespace Detail {

DistributionParams ReadDistributionParams(bool haveBundle, const Platform::PropertyList* info) {
  DistributionParams params;
  params.arch = ReadParameter(haveBundle, info, "VexloArch", Map_VexloArch);
  params.product = ReadParameter(haveBundle, info, "VexloProduct", Map_VexloProduct);
  params.edition = 0;
  params.brand = ReadParameter(haveBundle, info, "VexloBrand", Map_VexloBrand);
  return params;
}

}  // namespace Detail

const DistributionParams& GetDistributionParams() {
  // Abandoned steps may still read it while the process ends.
  static const Common::NoDestructor<DistributionParams> params([] {
    const bool haveBundle = !Platform::MainBundlePath().empty();
    // The list may be a local: the parameters hold just a number and enum values, so nothing
    // points into it after the return.
    const std::optional<Platform::PropertyList> info = Platform::MainBundleInfo();
    return Detail::ReadDistributionParams(haveBundle, info ? &*info : nullptr);
  }());
  return *params;
}

std::string GetBuildToDownload() {
  // 0 counts as no build named, so the command line cannot ask for build 0: 0 gives "26.10.43461",
  // 43500 gives "26.10.43500".
  const std::uint32_t build = GetCmdlineParams().build;
  return std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) + "." +
         std::to_string(build != 0 ? build : DefaultBuild);
}

ArchType GetSystemArch() {
  return MacEx::IsProcessRunningUnderRosettaTranslation() == 0 ? ArchType::X86_64 : ArchType::ARM64;
}

std::string GetTempDir() {
  const std::string folder = Platform::TemporaryFolder();
  return folder.empty() ? "/tmp" : folder;
}

std::string GetCABundlePath() {
  const std::string path = Platform::MainBundleResourcePath(CABundleResource);
  Log("CA bundle path: %s", path.empty() ? "(null)" : path.c_str());
  return path;
}

std::string GetFDAAssistantPath() { return FDAAssistantPath; }

std::string GetUninstallerPath() { return UninstallerPath; }

}  // namespace Onramp

namespace MacEx {

int IsProcessRunningUnderRosettaTranslation() { return Platform::ProcessTranslated(); }

}  // namespace MacEx
