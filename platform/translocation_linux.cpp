#include "platform/translocation.h"

// This system never moves an application before starting it: every path is the original one.

namespace Platform {
namespace Translocation {

std::optional<bool> IsTranslocated(const std::string&) { return false; }

std::optional<std::string> OriginalPath(const std::string& path) { return path; }

}  // namespace Translocation
}  // namespace Platform
