#include "enterprise/installer/mac/onramp/log.h"

#include <gtest/gtest.h>

#include "enterprise/installer/mac/onramp/startup.h"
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

}  // namespace
