/*
 * Checks which environment values pass as locale names and what happens to those that don't. The
 * first test asks Platform::IsLocaleValue directly; the other two set real variables, call
 * DropMalformedLocaleVariables and hand its result to LogDroppedLocaleVariables while standard
 * error is captured. The drop has to come first: it takes the variables out of the environment, so
 * the list it returns is what still carries their values to the log. The environment belongs to
 * the whole process, so each of these two tests also unsets locale names it is not looking at.
 */
#include "platform/locale_variables.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process_image.h"
#include "tests/support/test_support.h"

namespace {

using Strings = std::vector<std::string>;

TEST(LocaleVariables, OnlyLocaleNamesAreLocaleValues) {
  const struct {
    const char* name;
    // A std::string rather than a C string, so that the case with a NUL inside keeps all four
    // bytes; cut at the NUL it would read as plain "de".
    std::string value;
    // The expected answer. It is true as well for names the rule does not cover, so true means
    // "nothing to object to" rather than "this is a locale name".
    bool locale;
  } cases[] = {
      {"LANG", "de_DE.UTF-8", true},
      {"LANG", "", true},
      {"LANG", "C", true},
      {"LC_ALL", "sr_RS.UTF-8@latin", true},
      {"LC_TIME", "en_US.ISO-8859-1", true},
      {"LANGUAGE", "de:en_GB:fr", true},
      {"LANGUAGE", "de", true},
      {"LANG", "de\n2026-01-01 00:00:00 FORGED", false},
      {"LANG", "de\rX", false},
      {"LANG", "de\tX", false},
      {"LANG", "de\x1B[2J", false},
      {"LANG", "de\xC2\x85", false},
      {"LANG", "de\xE2\x80\xA8", false},
      {"LANG", "d\xC3\xA9", false},
      {"LANG", "de\xFF", false},
      {"LANG", "%s%n", false},
      {"LANG", "de DE", false},
      {"LANG", "../../tmp/x", false},
      {"LC_MESSAGES", "/usr/lib/locale/de", false},
      {"LANG", std::string("de\0X", 4), false},
      {"LANG", "de:en", false},  // a list only in LANGUAGE
      {"LANGUAGE", ":de", false},
      {"LANGUAGE", "de:", false},
      {"LANGUAGE", "de::en", false},
      {"LANGUAGE", "de:\nen", false},
      {"LC_IDENTIFICATION", "a\nb", false},
      // Not locale variables: their values are not this rule's business.
      {"LC_SOMETHING_NEW", "a\nb", true},
      {"LC_DEPLOY_TOKEN", "ghp_Zq9/xY+k3T=", true},
      {"LC_", "a b", true},
      {"LANGX", "a\nb", true},
      {"XLC_ALL", "a\nb", true},
      {"DISPLAY", ":0\nx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(Platform::IsLocaleValue(c.name, c.value), c.locale);
  }
}

// The malformed ones leave the environment and are named, escaped, in one system-log entry each; the
// others stay as they were.
TEST(LocaleVariables, MalformedOnesAreDroppedAndNamed) {
  // Two of these are to go, LANG for its line feed and LC_CTYPE for its escape byte. LC_ALL is set
  // but empty, which is allowed, and LANGX holds a line feed under a name the rule leaves alone.
  const std::pair<const char*, const char*> variables[] = {
      {"LANG", "de\n2026-01-01 00:00:00 FORGED"},
      {"LANGUAGE", "de:en"},
      {"LC_ALL", ""},
      {"LC_CTYPE", "x\x1B[2J"},
      {"LC_MESSAGES", "C.UTF-8"},
      {"LANGX", "a\nb"},
  };
  // Kept to the end of the test, so that the settings are still in force for the drop and for the
  // getenv checks after it.
  std::vector<std::unique_ptr<TestSupport::ScopedVariable>> scoped;
  for (const auto& [name, value] : variables)
    scoped.push_back(std::make_unique<TestSupport::ScopedVariable>(name, value));
  // Whatever else of the kind the test's own environment holds is well formed.
  for (const char* name : {"LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                           "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
    scoped.push_back(std::make_unique<TestSupport::ScopedVariable>(name, std::nullopt));

  Strings dropped = Platform::DropMalformedLocaleVariables();
  // The order in which the variables are found is not tested. Sorting puts "LANG=" before
  // "LC_CTYPE=" ('A' before 'C'), which also settles the order of the log entries expected below.
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (Strings{"LANG=de\n2026-01-01 00:00:00 FORGED", "LC_CTYPE=x\x1B[2J"}));
  for (const auto& [name, value] : variables) {
    const bool kept = std::string(name) != "LANG" && std::string(name) != "LC_CTYPE";
    const char* now = getenv(name);
    // Optionals keep "unset" apart from "empty": LC_ALL must come back as an empty string, and an
    // unset variable would fail here.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              kept ? std::optional<std::string>(value) : std::nullopt)
        << name;
  }

  // Capturing starts after the drop, so only what the logging call writes is compared.
  testing::internal::CaptureStderr();
  Platform::LogDroppedLocaleVariables(dropped);
  const std::string path = Platform::ExecutablePath();
  // Entries are matched by the program's file name, the part of its path after the last slash. The
  // line feed is expected as a backslash and an n, so a value of two lines still makes one entry.
  EXPECT_EQ(TestSupport::LogEntries(testing::internal::GetCapturedStderr(), path.substr(path.rfind('/') + 1)),
            (Strings{"The locale variable LANG is not used: its value <de\\n2026-01-01 00:00:00 FORGED> is not a "
                     "locale name\n",
                     "The locale variable LC_CTYPE is not used: its value <x\\x1B[2J> is not a locale name\n"}));
}

// The names the C library reads, as its own `locale` lists them.
Strings LibraryLocaleNames() {
  Strings names;
  std::istringstream lines(TestSupport::RunCommand("locale 2>/dev/null"));
  // A line such as LC_CTYPE="C" gives LC_CTYPE; lines without an equals sign are skipped. If the
  // command fails, the result is an empty list, which the caller has to check for.
  for (std::string line; std::getline(lines, line);)
    if (line.find('=') != std::string::npos) names.push_back(line.substr(0, line.find('=')));
  return names;
}

// Each variable alone: one the C library or gettext reads loses a value that is no locale name, named
// in one escaped entry; any other LC_* name (ssh passes every one on) keeps its value, whatever it is,
// and stays out of the log.
TEST(LocaleVariables, OnlyTheLibrarysOnesAreDroppedAndNamed) {
  const Strings library = LibraryLocaleNames();
  // Most cases below are generated from this list, so a short or empty one would quietly test
  // less. Hence the test stops here.
  ASSERT_EQ(library.size(), 15u) << "LANG, LANGUAGE, LC_ALL and twelve categories";
  const std::string hostile = "de\n2026-01-01 00:00:00 FORGED";
  // Every case expected to be dropped uses the hostile value, so this one escaped form serves them
  // all.
  const std::string escaped = "de\\n2026-01-01 00:00:00 FORGED";
  struct Case {
    std::string name, value;
    bool dropped;
  };
  std::vector<Case> cases = {
      {"LANG", "en_US.UTF-8", false},
      {"LC_ALL", "C", false},
      {"LC_MESSAGES", "sr_RS@latin", false},
      {"LC_CTYPE", "de_DE.ISO-8859-15", false},
      {"LC_TIME", "zh_CN.GB18030", false},
      {"LANGUAGE", "de:en", false},
      {"LC_DEPLOY_TOKEN", "ghp_Zq9/xY+k3T=", false},
      {"LC_DEPLOY_TOKEN", "ghp_Zq9/xY+k3T=\nsecret", false},
      {"LC_TERMINAL", "iTerm2", false},
      {"LC_", "a b", false},
  };
  // Two cases for each name, one dropped and one kept: with fifteen names that is 30 on top of the
  // ten above.
  for (const std::string& name : library) {
    cases.push_back({name, hostile, true});
    cases.push_back({name, "C.UTF-8", false});
  }
  const std::string path = Platform::ExecutablePath();
  const std::string process = path.substr(path.rfind('/') + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    std::vector<std::unique_ptr<TestSupport::ScopedVariable>> scoped;
    // First all the library's names are unset, then the one under test is set. The other way
    // round, a case for LANG would have its own value removed again before the drop.
    for (const std::string& name : library)
      scoped.push_back(std::make_unique<TestSupport::ScopedVariable>(name.c_str(), std::nullopt));
    scoped.push_back(std::make_unique<TestSupport::ScopedVariable>(c.name.c_str(), c.value));

    const Strings dropped = Platform::DropMalformedLocaleVariables();
    const char* now = getenv(c.name.c_str());
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.dropped ? std::nullopt : std::optional<std::string>(c.value));
    testing::internal::CaptureStderr();
    Platform::LogDroppedLocaleVariables(dropped);
    const std::string err = testing::internal::GetCapturedStderr();
    // With nothing dropped the log must stay completely empty, without even a heading or a blank
    // entry.
    if (c.dropped)
      EXPECT_EQ(TestSupport::LogEntries(err, process),
                Strings{"The locale variable " + c.name + " is not used: its value <" + escaped +
                        "> is not a locale name\n"});
    else
      EXPECT_EQ(err, "");
    // Checked for every case, but meant for LC_DEPLOY_TOKEN: its second value has a line feed and
    // would be malformed as a locale, yet must not show up in the log.
    EXPECT_EQ(err.find("ghp_"), std::string::npos) << err;
  }
}

}  // namespace
