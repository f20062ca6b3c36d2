#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_INJECTION_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_INJECTION_H

// Parameters injected into the disk image the installer is started from: a region between the
// markers "ORVELINSTARTINJ" and "ORVELINENDINJ" anywhere in the image file, holding '~'-separated
// base64url tokens (the registration address, then "key=value" pairs such as "enrollment_token" and
// "brand_id").

#include <cstdio>
#include <map>
#include <string>

namespace Onramp {

using InjectedParameters = std::map<std::string, std::string>;

// The parameters of the image the running application comes from, found on the first call and kept
// for the process; empty without an image, a region or data in it. Never fails. Any thread.
const InjectedParameters& GetInjectedParameters();

namespace Detail {

// The "image-path" of the first attached image (output of "hdiutil info -plist") with a mount point
// that holds `applicationPath`: equal to it, or a folder of it.
std::string ResolveDmgPath(const std::string& applicationPath, const std::string& hdiutilPlist);

// The "image-path" of the first attached image mounted exactly at `mountPoint`.
std::string ResolveDmgPathByMountPoint(const std::string& applicationPath, const std::string& hdiutilPlist,
                                       const std::string& mountPoint);

// The "MountPoint" of the first partition (output of "diskutil list -plist") of the volume `uuid`.
std::string ResolveMountByVolumeUUID(const std::string& applicationPath, const std::string& diskutilPlist,
                                     const std::string& uuid);

// Scans `file` from its position for the first region and decodes it; empty when there is none.
InjectedParameters ExtractInjectedData(std::FILE* file);

}  // namespace Detail

}  // namespace Onramp

#endif
