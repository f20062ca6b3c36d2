#ifndef CORE_COMMON_REGISTRY_LINUX_REG_ERRORS_H
#define CORE_COMMON_REGISTRY_LINUX_REG_ERRORS_H

#include <cstdint>

#include "core/common/assert.h"
#include "core/common/line_tag.h"
#include "core/include/common/registry/registry.h"

// The registry's sources count as one in error locations: every tag names the registry's main
// source file and the registry function a caller knows, whichever helper raised the error. A call in
// that file gives its own line; elsewhere the line would point at unrelated code of the named file, so
// such a location has none (RegistryNoLine).
#define REG_SOURCE_FILE "core/common/registry/linux/reg_linux.cpp"

namespace Common {
namespace Registry {
namespace Detail {

constexpr std::uint32_t RegistryNoLine = 0;

constexpr bool SameFile(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// `line` of `file` when it is the registry's main source file, else RegistryNoLine.
constexpr std::uint32_t RegistryLine(const char* file, unsigned line) {
  return SameFile(file, REG_SOURCE_FILE) ? line : RegistryNoLine;
}

}  // namespace Detail
}  // namespace Registry
}  // namespace Common

#define REG_LINE_TAG(function)                                                                                \
  (::Common::LineTag{::Common::Detail::TagConstant<::Common::Detail::SourceFileTag(REG_SOURCE_FILE)>::value + \
                         ::Common::Registry::Detail::RegistryLine(__FILE__, __LINE__),                        \
                     REG_SOURCE_FILE, function, ::Common::Registry::Detail::RegistryLine(__FILE__, __LINE__)})

// A consistency check reported with the given text.
#define REG_ASSERT(condition, text) \
  ((condition) ? static_cast<void>(0) : static_cast<void>(::AssertionFailed(text, __FILE__, __LINE__)))

#endif
