#ifndef CORE_COMMON_RESOURCES_STORED_LANGUAGE_H
#define CORE_COMMON_RESOURCES_STORED_LANGUAGE_H

// The interface language stored in the application registry, applied once at start-up in place of
// the detected language list. Nothing of the system writes it.

#include <cstddef>
#include <functional>

#include "core/common/error.h"
#include "core/include/common/registry/registry.h"

namespace Common {

// Where the language is stored, below HKEY_LOCAL_MACHINE: a text value such as "pt_BR".
constexpr char16_t LANGUAGE_REGISTRY_KEY[] = u"SOFTWARE\\Orvelin\\Global";
constexpr char16_t LANGUAGE_REGISTRY_VALUE[] = u"language";

// The stored language as UTF-8 in `buffer`; false when it is absent, not a text or does not fit
// with its NUL.
bool LoadLocale(char* buffer, std::size_t size);

// Switches to the stored language (at most 7 bytes); false, with the detected list kept, when there
// is none or it maps to no locale.
bool InitLanguage();

namespace Detail {
// The same over a registry read of the caller's choosing.
using RegistryValueReader =
    std::function<Error(RegRoot root, const char16_t* path, const char16_t* name, RegVariant& value)>;
bool LoadLocale(const RegistryValueReader& read, char* buffer, std::size_t size);
bool InitLanguage(const RegistryValueReader& read);
}  // namespace Detail

}  // namespace Common

#endif
