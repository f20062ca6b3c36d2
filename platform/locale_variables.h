#ifndef PLATFORM_LOCALE_VARIABLES_H
#define PLATFORM_LOCALE_VARIABLES_H

// The locale variables of the environment (LANG, LANGUAGE, LC_ALL and the C library's categories) as
// a program run for someone else takes them. Their values reach libraries and child programs that
// quote a value they cannot use in their own warnings on standard error, which is the install log; a
// locale name needs none of the characters that could make such a warning write a line of its own.

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Whether `name` is LANG, LANGUAGE, LC_ALL or one of the C library's categories (LC_CTYPE ...
// LC_IDENTIFICATION). Other LC_* names are none.
bool IsLocaleVariable(std::string_view name);

// Whether `value` may stand in the locale variable `name`: empty, or a locale name of ASCII letters,
// digits, '_', '.', '@' and '-'; LANGUAGE holds such names with one ':' between two of them. Any
// other variable's value may be anything.
bool IsLocaleValue(std::string_view name, std::string_view value);

// Removes from the environment every locale variable whose value is none (IsLocaleValue) and returns
// them, "NAME=VALUE" each, in the environment's order. Program set-up, before anything reads the
// locale and before any thread starts.
std::vector<std::string> DropMalformedLocaleVariables();

// One system-log entry for each variable DropMalformedLocaleVariables removed, naming it and showing
// its value escaped.
void LogDroppedLocaleVariables(const std::vector<std::string>& dropped);

}  // namespace Platform

#endif
