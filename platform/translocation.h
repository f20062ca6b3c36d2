#ifndef PLATFORM_TRANSLOCATION_H
#define PLATFORM_TRANSLOCATION_H

#include <optional>
#include <string>

namespace Platform {
namespace Translocation {

// Whether the system runs the application at `path` from a randomised read-only copy of where it was
// started; none when the system cannot tell.
std::optional<bool> IsTranslocated(const std::string& path);

// The path the application was started from, for a translocated `path`; none when unknown.
std::optional<std::string> OriginalPath(const std::string& path);

}  // namespace Translocation
}  // namespace Platform

#endif
