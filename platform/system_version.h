#ifndef PLATFORM_SYSTEM_VERSION_H
#define PLATFORM_SYSTEM_VERSION_H

#include <optional>
#include <string>

namespace Platform {

struct SystemVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// The version of the target operating system; none when the system cannot report it.
//
// Linux: "ProductVersion" ("10.15.7"; a missing minor or patch number is 0) of the property list
// "/System/Library/CoreServices/SystemVersion.plist", where the target system keeps it.
std::optional<SystemVersion> OperatingSystemVersion();

// The version in a "ProductVersion" text; none when it is not one to three dot-separated numbers.
std::optional<SystemVersion> ParseSystemVersion(const std::string& text);

}  // namespace Platform

#endif
