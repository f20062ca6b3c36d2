#ifndef PLATFORM_PREFERRED_LANGUAGES_H
#define PLATFORM_PREFERRED_LANGUAGES_H

#include <string>
#include <vector>

namespace Platform {

// The user's preferred interface languages, most wanted first, as language tags with '-' between
// their parts ("de-AT", "pt-BR", "en"); empty when the system names none.
//
// Linux: the locale of messages is the first set of LC_ALL, LC_MESSAGES and LANG; unless that is
// "C" or "POSIX", the ':'-separated list in LANGUAGE comes first, then that locale. The code set and
// modifier of a locale name ("de_AT.UTF-8@euro") are dropped.
std::vector<std::string> PreferredLanguages();

}  // namespace Platform

#endif
