#ifndef CORE_COMMON_REGISTRY_LINUX_REG_ERRORS_H
#define CORE_COMMON_REGISTRY_LINUX_REG_ERRORS_H

#include "core/common/assert.h"
#include "core/common/line_tag.h"
#include "core/include/common/registry/registry.h"

// The registry's sources count as one in error locations: every tag names the registry's main
// source file and the registry function a caller knows, whichever helper raised the error.
#define REG_SOURCE_FILE "core/common/registry/linux/reg_linux.cpp"
#define REG_LINE_TAG(function)                                                                               \
  (::Common::LineTag{                                                                                        \
      ::Common::Detail::TagConstant<::Common::Detail::SourceFileTag(REG_SOURCE_FILE)>::value + __LINE__,      \
      REG_SOURCE_FILE, function, static_cast<std::uint32_t>(__LINE__)})

// A consistency check reported with the given text.
#define REG_ASSERT(condition, text) \
  ((condition) ? static_cast<void>(0) : static_cast<void>(::AssertionFailed(text, __FILE__, __LINE__)))

#endif
