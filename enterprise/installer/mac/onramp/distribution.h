#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_DISTRIBUTION_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_DISTRIBUTION_H

// What this copy of the installer is: the distribution keys of its bundle's Info.plist, the version
// of the agent it installs, and the fixed places it works with.

#include <cstdint>
#include <string>

namespace Platform {
struct PropertyList;
}

namespace Onramp {

// The processor the distribution is built for (ANY: either).
enum class ArchType : std::uint32_t { ANY = 0, X86_64 = 1, ARM64 = 2 };
// PENDROW is the home edition.
enum class ProductType : std::uint32_t { ONPREM = 0, CLOUD = 1, PENDROW = 2 };
// ORVELIN: maker-branded.
enum class BrandType : std::uint32_t { ORVELIN = 0, NEUTRAL = 1 };

struct DistributionParams {
  ArchType arch = ArchType::ANY;
  ProductType product = ProductType::CLOUD;
  std::uint32_t edition = 0;  // no key sets it
  BrandType brand = BrandType::NEUTRAL;
};

// The agent package's version: 26.10 and the build that is downloaded unless the command line names
// another (also the numbers of the install log's banner).
constexpr unsigned VersionMajor = 26;
constexpr unsigned VersionMinor = 10;
constexpr unsigned DefaultBuild = 43461;

// The distribution keys ("VexloArch", "VexloProduct", "VexloBrand"), read from the bundle's Info.plist
// on the first call; a missing bundle, key or unknown value gives the key's default (ANY, CLOUD,
// NEUTRAL) with one log line. Any thread.
const DistributionParams& GetDistributionParams();

// "26.10." and the build of the command line, or 43461 when it names none (or 0).
std::string GetBuildToDownload();

// X86_64 for a process that runs natively, ARM64 for one that runs translated or cannot tell.
ArchType GetSystemArch();

// The user's temporary folder; "/tmp" when the system names none.
std::string GetTempDir();

// The bundle's CA certificates ("cert_bundle.pem" among its resources), logged; empty when missing.
std::string GetCABundlePath();

// The agent's disk-access assistant and the uninstaller's executable.
std::string GetFDAAssistantPath();
std::string GetUninstallerPath();

namespace Detail {
// The distribution keys of `info` (null: a bundle without readable Info.plist); without a bundle
// every key has its default. Logs as GetDistributionParams does.
DistributionParams ReadDistributionParams(bool haveBundle, const Platform::PropertyList* info);
}  // namespace Detail

}  // namespace Onramp

namespace MacEx {
// 1 when the process runs translated for another processor, 0 when it runs natively (also on
// systems without translation), -1 when the system cannot tell.
int IsProcessRunningUnderRosettaTranslation();
}  // namespace MacEx

#endif
