#include "enterprise/installer/mac/onramp/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "core/common/outside_text.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/startup.h"
#include "platform/system_log.h"
#include "qel/log.h"
#include "tests/support/test_support.h"

namespace {

TEST(InstallerLog, EntriesGoToStandardErrorBehindTheSystemPrefix) {
  testing::internal::CaptureStderr();
  Onramp::Log("uid: %d euid:%d", 501, 0);
  Onramp::Log("%s", "");
  EXPECT_EQ(TestSupport::LogEntries(testing::internal::GetCapturedStderr(), "test_enterprise_installer_mac_onramp"),
            (std::vector<std::string>{"uid: 501 euid:0\n", "\n"}));
}

TEST(InstallerLog, NoPathBeforeTheLogIsOpened) { EXPECT_EQ(Onramp::GetPathToLogfile(), ""); }

TEST(InstallerLog, ChildOutputLinesLoseTheirLineBreaks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"installer: Package name is Agent\n", "installer: Package name is Agent"},
      {"\n\n\n", ""},
      {"", ""},
      {"\r\nboth ends\r\n", "both ends"},
      {"inner\nbreak\n", "inner\nbreak"},
      {"  spaces stay  \n", "  spaces stay  "},
      {"para\xe2\x80\xa9", "para"},  // U+2029
      {"bad \xff byte\n", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Onramp::ToNSStringTrimNL(text), expected) << (text ? text : "null");
}

TEST(InstallerLog, ArgumentsAreDescribedAsTheSystemDescribesAList) {
  const char* plain[] = {"/Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp", "--unattended", "-b", "43000"};
  EXPECT_EQ(Onramp::DescribeArguments(4, plain),
            "(\n    \"/Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp\",\n    \"--unattended\",\n    \"-b\",\n    43000\n)");
  const char* quoted[] = {"/Volumes/Vexlo Protect/Onramp", "", "a\"b\\c", "line\nfeed", "gr\xc3\xbc\xc3\x9f"};
  EXPECT_EQ(Onramp::DescribeArguments(5, quoted),
            "(\n    \"/Volumes/Vexlo Protect/Onramp\",\n    \"\",\n    \"a\\\"b\\\\c\",\n    \"line\\nfeed\",\n"
            "    \"gr\\U00fc\\U00df\"\n)");
  // Every argument or option value that holds an address with a password, wherever it stands.
  const char* secret[] = {"Onramp", "--download-base-url", "https://dl:PW@127.0.0.1:9/files/",
                          "--download-base-url=https://u:PW2@h/", "ftp://a:b@c",
                          "--branding-logo-path=/x?https://u:PW3@h",
                          "--download-base-url=https://dl:PW4@h/?x=https://a:PW5@c"};
  EXPECT_EQ(Onramp::DescribeArguments(7, secret),
            "(\n    Onramp,\n    \"--download-base-url\",\n    \"https://dl:***@127.0.0.1:9/files/\",\n"
            "    \"--download-base-url=https://u:***@h/\",\n    \"ftp://a:***@c\",\n"
            "    \"--branding-logo-path=/x?https://u:***@h\",\n"
            "    \"--download-base-url=https://dl:***@h/?x=https://a:***@c\"\n)");
}

// Every writer of log and console lines shows outside text handed to it as a text argument escaped, and
// only that: a text escaped before, a backslash and other characters stay as they are. The marked own
// text keeps its line breaks. The process name in front of each entry is the executable's file name,
// outside text too.
TEST(InstallerLog, EveryWriterEscapesItsTextArguments) {
  const std::string process = "test_enterprise_installer_mac_onramp";
  // What each writer wrote for `value` between "<" and ">", the line's prefix dropped.
  const auto entry = [&](const std::string& captured) {
    const auto entries = TestSupport::LogEntries(captured, process);
    return entries && entries->size() == 1 ? entries->front() : "(entries) " + captured;
  };
  const struct Writer {
    const char* name;
    std::function<std::string(const std::string&)> write;
  } writers[] = {
      {"install log",
       [&](const std::string& value) {
         testing::internal::CaptureStderr();
         Onramp::Log("value <%s>", value);
         Onramp::Log("value <%s>", value.c_str());
         const std::string out = testing::internal::GetCapturedStderr();
         const auto entries = TestSupport::LogEntries(out, process);
         EXPECT_TRUE(entries && entries->size() == 2 && entries->front() == entries->back()) << out;
         return entries && !entries->empty() ? entries->front() : out;
       }},
      {"console",
       [](const std::string& value) {
         testing::internal::CaptureStdout();
         Onramp::Print("value <%s>", value.c_str());
         return testing::internal::GetCapturedStdout();
       }},
      {"system log",
       [&](const std::string& value) {
         testing::internal::CaptureStderr();
         Platform::SystemLog("value <" + value + ">\n");
         return entry(testing::internal::GetCapturedStderr());
       }},
      {"registration library",
       [](const std::string& value) {
         testing::internal::CaptureStdout();
         Qel::Log(QEL_LOG_ERR, "value <", value, ">");
         const std::string out = testing::internal::GetCapturedStdout();
         const std::string prefix = Qel::PrefixStrings[QEL_LOG_ERR];
         return out.rfind(prefix, 0) == 0 ? out.substr(prefix.size()) : out;
       }},
      {"process name",
       [](const std::string& value) {
         // A copy of the installer named by the value, given an option it does not know: the process
         // name in front of its first entry.
         TestSupport::TempDir dir;
         const std::string copy = dir / ("value <" + value + ">");
         const std::string built = TestSupport::BinaryPath("enterprise/installer/mac/Onramp.app/Contents/MacOS/Onramp");
         std::error_code error;
         std::filesystem::create_hard_link(built, copy, error);
         if (error) std::filesystem::copy_file(built, copy);
         const std::string err =
             TestSupport::RunCommand(TestSupport::ShellQuote(copy) + " --no-such-option 2>&1 >/dev/null");
         // "<date> <time> NAME[pid:tid] uid: ...": the name ends at the last '[' before the text.
         const std::size_t text = err.find("] uid: ");
         const std::size_t ids = text == std::string::npos ? text : err.rfind('[', text);
         constexpr std::size_t Stamp = sizeof "2026-01-01 00:00:00.000 " - 1;
         return ids != std::string::npos && ids >= Stamp ? err.substr(Stamp, ids - Stamp) + "\n" : "(no entry) " + err;
       }},
      {"command-line errors",
       [](const std::string& value) {
         const std::string argument = "--value <" + value + ">";
         const char* argv[] = {"onramp", argument.c_str()};
         Onramp::CmdlineParams params;
         std::ostringstream out, err;
         testing::internal::CaptureStderr();
         EXPECT_FALSE(Onramp::Detail::ParseCmdline(2, argv, Onramp::ProductType::CLOUD, params, out, err));
         (void)testing::internal::GetCapturedStderr();
         const std::string text = err.str();
         const std::string start = "Failed to parse command-line parameters: unrecognised option '--";
         return text.rfind(start, 0) == 0 ? text.substr(start.size(), text.size() - start.size() - 2) + "\n" : text;
       }},
  };
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"a\x1B[2Jb", "a\\x1B[2Jb"},
      {"a\xC2\x85" "b", "a\\u0085b"},
      {"a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"a\xE2\x80\xA9" "b", "a\\u2029b"},
      {"a\xFF" "b", "a\\xFFb"},
      // Escaped once: what an escape looks like, a backslash and every other character stay.
      {"a\\x1B\\nb", "a\\x1B\\nb"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"\xC4\x85\xC4\x9B \xE6\x9D\xB1", "\xC4\x85\xC4\x9B \xE6\x9D\xB1"},
  };
  for (const Writer& writer : writers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + ": " + c.shown);
      EXPECT_EQ(writer.write(c.value), "value <" + c.shown + ">\n");
    }
  }
}

// The program's own multi-line texts, marked, keep their lines; nothing else in the line changes.
TEST(InstallerLog, MarkedOwnTextsKeepTheirLines) {
  const Common::OwnText own("Error 0x1: first\n| line: 2\n");
  testing::internal::CaptureStderr();
  Onramp::Log("%s%s", own, "\x1B");
  Platform::SystemLog(own);
  EXPECT_EQ(TestSupport::LogEntries(testing::internal::GetCapturedStderr(), "test_enterprise_installer_mac_onramp"),
            (std::vector<std::string>{own.Text() + "\\x1B\n", own.Text()}));
  testing::internal::CaptureStdout();
  Onramp::Print("Error: %s\n%s\n", Common::OwnText("Title"), Common::OwnText("Line one\nLine two"));
  Qel::Log(QEL_LOG_ERR, "qel error: ", Common::OwnText("\n\tCode: 7"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Title\nLine one\nLine two\n" + std::string(Qel::PrefixStrings[QEL_LOG_ERR]) + "qel error: \n\tCode: 7\n");
}

}  // namespace

