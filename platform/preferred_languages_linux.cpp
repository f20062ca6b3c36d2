/*
 * Derives the language list from environment variables. The message locale is settled first,
 * because a missing, C or POSIX one ends the call before LANGUAGE is consulted. Otherwise
 * LANGUAGE's entries and then the locale go through the same conversion and duplicate check, so a
 * language keeps the rank of its first mention.
 */
#include "platform/preferred_languages.h"

#include <stdlib.h>

#include <algorithm>

namespace Platform {

namespace {

// A variable set to nothing counts as unset, so the next one is tried.
const char* Variable(const char* name) {
  const char* value = getenv(name);
  return value && *value ? value : nullptr;
}

// "de_AT.UTF-8@euro" -> "de-AT"; empty for the C locale and names without a language.
std::string ToLanguageTag(std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

void Add(std::vector<std::string>& list, const std::string& name) {
  const std::string tag = ToLanguageTag(name);
  if (!tag.empty() && std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

}  // namespace

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> list;
  const char* locale = Variable("LC_ALL");
  if (!locale) locale = Variable("LC_MESSAGES");
  if (!locale) locale = Variable("LANG");
  if (!locale || ToLanguageTag(locale).empty()) return list;
  if (const char* languages = Variable("LANGUAGE")) {
    const std::string text = languages;
    // For "de_AT:de" the pieces start at 0 and 6; then at becomes 9, past the size 8.
    for (std::size_t at = 0, next; at <= text.size(); at = next + 1) {
      next = text.find(':', at);
      if (next == std::string::npos) next = text.size();
      Add(list, text.substr(at, next - at));
    }
  }
  Add(list, locale);
  return list;
}

}  // namespace Platform
