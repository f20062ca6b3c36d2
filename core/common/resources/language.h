#ifndef CORE_COMMON_RESOURCES_LANGUAGE_H
#define CORE_COMMON_RESOURCES_LANGUAGE_H

// The interface language: the process-wide, ordered list of locales to try, the mapping of locale
// names onto the translations the product ships, the lookup of a resource file in the first locale
// that has it, and the subscribers told of a language switch.
//
// Locale names are a language code, optionally followed by '_' and a region or script ("zh_TW",
// "pt_BR"). English is "en" and lives at the root of the resource module; every other locale in a
// folder of its name. The list is built on first use from "ORVELIN_LANGUAGE_LIST" (';'-separated)
// and the system's preferred languages, and changes only by `ResourceApi::SwitchLanguage`.

#include <string>
#include <vector>

#include "core/file/dir.h"
#include "core/file/file.h"

namespace Common {

// The shipped locale for `name`: empty for null or a name shorter than two characters; the
// supported regional locale when the name begins with one ("zh_Hant_TW" -> "zh_TW"); otherwise the
// name's first two characters. Case-sensitive.
std::string ToSupportedLocale(const char* name);

// The locale tried after `locale` ("zh_TW" -> "zh", "es" -> "es_ES", "pt_BR" -> "pt"); empty for none.
std::string GetFallbackLocale(const std::string& locale);

// The locales named by "ORVELIN_LANGUAGE_LIST" and then the system, mapped, with the bare language
// after each run of its regional locales ("zh_TW", "ja" -> "zh_TW", "zh", "ja"). Empty entries stay.
std::vector<std::string> AutodetectLocales();

// A copy of the language list (at least one locale).
std::vector<std::string> GetLanguageList();

// The file `name` of the locale: "en" at the root, others in the locale's folder; null for a null or
// empty locale or when the folder has no such file. `name` is UTF-8.
si_file* OpenFileByLocale(si_dir* dir, const char* name, const char* locale);

// The file `name` in the first locale of the language list that has it, else at the root. When
// `locale` is given and `size` is not 0, the locale that served ("en" for the root) is copied there,
// cut to `size` - 1 characters.
si_file* OpenLocalizedDataFile(si_dir* dir, const char* name, char* locale, unsigned size);
// The same over a copy of the language list taken before.
si_file* OpenLocalizedDataFile(si_dir* dir, const char* name, char* locale, unsigned size,
                               const std::vector<std::string>& languages);

}  // namespace Common

namespace ResourceApi {

// Makes the language list exactly the supported locale of `locale` and tells the subscribers, unless
// it already was; false (nothing changed) when the name maps to nothing.
bool SwitchLanguage(const char* locale);

// Adds `callback` and calls it at once; a callback already subscribed is neither added nor called
// again. Subscribers run under the language lock, on the thread that switches.
void SubscribeLanguageEvents(void (*callback)());
void UnsubscribeLanguageEvents(void (*callback)());

}  // namespace ResourceApi

#endif
