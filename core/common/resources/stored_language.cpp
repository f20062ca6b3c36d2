/*
 * Reads one text value through a registry reader passed in, converts it to UTF-8 in a small fixed
 * buffer and hands it to `ResourceApi::SwitchLanguage`, which replaces the language list. The
 * public functions run these steps over the application registry.
 */
#include "core/common/resources/stored_language.h"

#include <cstring>
#include <string>

#include "core/common/resources/language.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/helpers.h"

namespace Common {

namespace {
// Locale names longer than 7 bytes are no stored language.
constexpr std::size_t StoredLocaleBuffer = 8;

Error ReadFromRegistry(RegRoot root, const char16_t* path, const char16_t* name, RegVariant& value) {
  return RegistryReadVarValue(root, path, name, value);
}
}  // namespace

namespace Detail {

bool LoadLocale(const RegistryValueReader& read, char* buffer, std::size_t size) {
  if (!buffer) return false;
  RegVariant value;
  if (read(HKEY_LOCAL_MACHINE, LANGUAGE_REGISTRY_KEY, LANGUAGE_REGISTRY_VALUE, value).IsError()) return false;
  std::u16string text;
  // Another type gives 0xBE0083, which is dropped.
  if (RegistryObtainVariable(value, text).IsError()) return false;
  const std::string utf8 = ToUtf8(text);
  // The NUL needs a byte too: with a size of 8, "zh_Hant" (7 bytes) fits, while "zh_Hant_TW" (10)
  // is refused whole and `buffer` stays untouched.
  if (utf8.size() >= size) return false;
  std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
  return true;
}

bool InitLanguage(const RegistryValueReader& read) {
  char locale[StoredLocaleBuffer];
  if (!LoadLocale(read, locale, sizeof locale)) return false;
  // A one-character text such as "e" loads but maps to no locale, so it gives false here.
  return ResourceApi::SwitchLanguage(locale);
}

}  // namespace Detail

bool LoadLocale(char* buffer, std::size_t size) { return Detail::LoadLocale(ReadFromRegistry, buffer, size); }

bool InitLanguage() { return Detail::InitLanguage(ReadFromRegistry); }

}  // namespace Common
