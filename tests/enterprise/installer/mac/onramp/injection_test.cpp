#include "enterprise/installer/mac/onramp/injection.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using Onramp::InjectedParameters;
using Strings = std::vector<std::string>;

constexpr std::size_t MiB4 = 4 * 1024 * 1024;

struct Scan {
  InjectedParameters parameters;
  std::string err;  // the log and the lines written straight to standard error
};

class Injection : public testing::Test {
 protected:
  // An image made by tests/rigs/make_image.py with `arguments`, scanned.
  Scan ScanImage(const Strings& arguments) {
    const std::string image = dir_ / "image.dmg";
    std::string command = TestSupport::Python() + " " + TestSupport::ShellQuote(TestSupport::SourcePath("tests/rigs/make_image.py")) +
                          " " + TestSupport::ShellQuote(image);
    for (const std::string& argument : arguments) command += " " + TestSupport::ShellQuote(argument);
    int status = -1;
    const std::string out = TestSupport::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return ScanFile(image);
  }

  // An image that is only the region around `payload`, scanned.
  Scan ScanRegion(const std::string& payload) {
    const std::string image = dir_ / "region.dmg";
    TestSupport::WriteFile(image, "ORVELINSTARTINJ" + payload + "ORVELINENDINJ");
    return ScanFile(image);
  }

  Scan ScanFile(const std::string& image) {
    Scan scan;
    std::FILE* file = std::fopen(image.c_str(), "rb");
    if (!file) {
      ADD_FAILURE() << "no image";
      return scan;
    }
    testing::internal::CaptureStderr();
    scan.parameters = Onramp::Detail::ExtractInjectedData(file);
    scan.err = testing::internal::GetCapturedStderr();
    std::fclose(file);
    return scan;
  }

  TestSupport::TempDir dir_;
};

const InjectedParameters Full{{"brand_id", "acme"}, {"enrollment_token", "t0k:3n"}, {"registration_address", "https://reg.example"}};
const Strings FullArguments{"--address", "https://reg.example", "--param", "enrollment_token=t0k:3n", "--param", "brand_id=acme"};

// `piece` `count` times: 'Q' (010000) repeated decodes to 0x41 0x04 0x10 repeated.
std::string Repeat(const std::string& piece, std::size_t count) {
  std::string text;
  while (count--) text += piece;
  return text;
}

Strings With(Strings arguments, const Strings& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

TEST_F(Injection, RegionsAnywhereInTheImage) {
  const std::string big = std::to_string(MiB4 * 2 + 100);
  struct Case {
    const char* name;
    Strings arguments;
    InjectedParameters parameters;
  };
  const Case cases[] = {
      {"near the start", With(FullArguments, {"--at", "0"}), Full},
      {"at the end of a short file", With(FullArguments, {"--size", "10", "--at", "10"}), Full},
      {"in the second read", With(FullArguments, {"--size", big, "--at", std::to_string(MiB4 + 5)}), Full},
      {"across the first read's end", With(FullArguments, {"--size", big, "--at", std::to_string(MiB4 - 40)}), Full},
      // A 4096-byte payload whose start marker lies 4123 bytes before the read's end is found ...
      {"largest across the boundary",
       {"--size", big, "--at", std::to_string(MiB4 - 4123), "--payload", std::string(4096, 'Q')},
       {{"registration_address", Repeat("\x41\x04\x10", 1024)}}},
      // ... a start marker 4125 bytes before it, whose end marker lies in the next read, is not.
      {"start marker too far back",
       {"--size", big, "--at", std::to_string(MiB4 - 4125), "--payload", std::string(4200, 'Q')},
       {}},
      {"two regions: the first wins", With(FullArguments, {"--again"}), Full},
      {"no region", {"--payload", ""}, {}},
      {"placeholder", {"--payload", "incipiens whatever lies here finis"}, {}},
      {"placeholder, shortest", {"--payload", "incipiensfinis"}, {}},
      {"fourteen bytes", {"--payload", "QUJDREVGR0hJSk"}, {{"registration_address", "ABCDEFGHIJ"}}},
      {"13 bytes", {"--payload", "QUJDREVGR0hJS"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scan scan = ScanImage(c.arguments);
    EXPECT_EQ(scan.parameters, c.parameters) << scan.err;
  }
}

TEST_F(Injection, WhatTheScanSays) {
  Scan scan = ScanImage({"--payload", "incipiens finis"});
  EXPECT_NE(scan.err.find("Injection region does not contain injected data\n"), std::string::npos) << scan.err;
  scan = ScanImage({"--payload", "QUJDREVGR0hJS"});
  EXPECT_NE(scan.err.find("Injection region is too small to be real: 13 bytes\n"), std::string::npos) << scan.err;
  scan = ScanImage({"--payload", ""});
  EXPECT_NE(scan.err.find("Injection region is not found\n"), std::string::npos) << scan.err;
  // The data's values are logged, the token's only as stars.
  scan = ScanImage(FullArguments);
  EXPECT_NE(scan.err.find("Found injected data, extrating parameters\n"), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("Found injected value: https://reg.example\n"), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("Found injected value: brand_id=acme\n"), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("Found injected value: enrollment_token=******\n"), std::string::npos) << scan.err;
  EXPECT_EQ(scan.err.find("t0k"), std::string::npos) << scan.err;
}

// The lines of a scan's output that begin with `start`.
Strings LinesStarting(const std::string& text, const std::string& start) {
  Strings lines;
  for (const std::string& line : TestSupport::SplitLines(text))
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  return lines;
}

// Each line's text from `mark` on, of the lines that hold it (log entries behind their prefix).
Strings From(const std::string& text, const std::string& mark) {
  Strings found;
  for (const std::string& line : TestSupport::SplitLines(text)) {
    const std::size_t at = line.find(mark);
    if (at != std::string::npos) found.push_back(line.substr(at));
  }
  return found;
}

// The image is not signed: its values can neither flood the log nor start lines of their own there.
TEST_F(Injection, TheValuesLinesAreFewAndEachStaysOneLine) {
  // A million pieces "=" (each decodes to empty text) after an empty first piece.
  Scan scan = ScanRegion(Repeat("~=", 1000000));
  EXPECT_EQ(From(scan.err, "Found injected value:"), Strings(100, "Found injected value: "));
  EXPECT_EQ(From(scan.err, "Injected values not logged:"), Strings{"Injected values not logged: 999900"});

  // Control bytes in a value are written escaped; the values themselves stay as injected.
  const std::string forged = "2026-01-01 00:00:00.000 Onramp[1:2] forged";
  scan = ScanImage({"--address", "https://x\n" + forged, "--param", "brand_id=a\rb\x01\x7F\tc\\n"});
  EXPECT_EQ(scan.parameters,
            (InjectedParameters{{"registration_address", "https://x\n" + forged}, {"brand_id", "a\rb\x01\x7F\tc\\n"}}));
  EXPECT_EQ(From(scan.err, "Found injected value:"),
            (Strings{"Found injected value: https://x\\n" + forged,
                     "Found injected value: brand_id=a\\rb\\x01\\x7F\\tc\\n"}));
  EXPECT_EQ(LinesStarting(scan.err, "2026-01-01"), Strings{});
  EXPECT_EQ(From(scan.err, "Injected values not logged:"), Strings{});
}

TEST_F(Injection, TokensAndTheirDecoding) {
  struct Case {
    const char* name;
    Strings arguments;
    InjectedParameters parameters;
  };
  const Case cases[] = {
      // Empty tokens are skipped; a leading '~' leaves the address unset.
      {"doubled and trailing separators", {"--payload", "YWRkcg~~YnJhbmRfaWQ9Yg~"}, {{"registration_address", "addr"}, {"brand_id", "b"}}},
      {"leading separator", {"--payload", "~YnJhbmRfaWQ9Yg~YT0x"}, {{"brand_id", "b"}, {"a", "1"}}},
      // The address keeps its '='; later tokens are cut at the first '='.
      {"address with '='", {"--address", "https://a=b", "--param", "k=v=w"},
       {{"registration_address", "https://a=b"}, {"k", "v=w"}}},
      {"later key wins", {"--address", "x", "--param", "enrollment_token=1", "--param", "enrollment_token=2",
                          "--param", "registration_address=y"},
       {{"registration_address", "y"}, {"enrollment_token", "2"}}},
      {"no '=' or an empty key", {"--address", "x", "--param", "novalue", "--param", "=v", "--param", "brand_id="},
       {{"registration_address", "x"}, {"brand_id", ""}}},
      // '+', '/' and '.' are not base64url: the address is then empty, a later token ignored.
      {"standard alphabet", {"--payload", "YW+k~YnJhbmRfaWQ9Y/Jh~YT0x~Yj0.MQ"}, {{"registration_address", ""}, {"a", "1"}}},
      // Padding: none, one or two '=' after two values; none after a full group; one value left over.
      {"padding", {"--address", "x", "--raw-token", "YT1i", "--raw-token", "Yz1k=", "--raw-token", "ZT0xMQ==",
                   "--raw-token", "Zj0=", "--raw-token", "Zz1ob2k", "--raw-token", "aD1p\r\nag =  ", "--raw-token", "aT1qa"},
       {{"registration_address", "x"}, {"a", "b"}, {"h", "ij"}, {"e", "11"}, {"f", ""}, {"g", "hoi"}}},
      {"data after padding, a high byte", {"--address", "x", "--raw-token", "YT0=YQ", "--raw-token", "YT1\xC3\xA9"},
       {{"registration_address", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scan scan = ScanImage(c.arguments);
    EXPECT_EQ(scan.parameters, c.parameters) << scan.err;
  }
}

// Outputs of "hdiutil info -plist" and "diskutil list -plist" as the tools print them.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" + body + "</plist>\n";
}

std::string Image(const std::string& path, const Strings& mountPoints) {
  std::string entities;
  for (const std::string& mp : mountPoints)
    entities += "<dict><key>content-hint</key><string>Apple_HFS</string><key>mount-point</key><string>" + mp +
                "</string></dict>";
  return "<dict><key>image-path</key><string>" + path + "</string><key>system-entities</key><array>"
         "<dict><key>content-hint</key><string>GUID_partition_scheme</string></dict>" + entities + "</array></dict>";
}

const std::string Hdiutil = Plist("<dict><key>framework</key><string>1</string><key>images</key><array>"
                                  "<string>not a dictionary</string>" +
                                  Image("/Users/u/Downloads/Other.dmg", {"/Volumes/Orvelin 1"}) +
                                  Image("/Users/u/Downloads/Vexlo.dmg", {"/Volumes/Orvelin"}) +
                                  Image("/Users/u/Downloads/Root.dmg", {"/Volumes/Slash/"}) + "</array></dict>");

TEST(ResolveDmgPath, TheMountPointHoldsTheApplication) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Volumes/Orvelin/Onramp.app", "/Users/u/Downloads/Vexlo.dmg"},
      {"/Volumes/Orvelin", "/Users/u/Downloads/Vexlo.dmg"},
      {"/Volumes/Orvelin 1/Onramp.app", "/Users/u/Downloads/Other.dmg"},
      {"/Volumes/Slash/Onramp.app", "/Users/u/Downloads/Root.dmg"},
      // Only on a path boundary: a volume named with a suffix is another volume.
      {"/Volumes/Orvelin 2/Onramp.app", ""},
      {"/Volumes/OrvelinX/Onramp.app", ""},
      {"/Applications/Onramp.app", ""},
  };
  testing::internal::CaptureStderr();
  for (const auto& [app, image] : cases) EXPECT_EQ(Onramp::Detail::ResolveDmgPath(app, Hdiutil), image) << app;
  const std::string bad[] = {"", "not xml", Plist("<array/>"), Plist("<dict><key>images</key><string/></dict>")};
  for (const std::string& text : bad) EXPECT_EQ(Onramp::Detail::ResolveDmgPath("/Volumes/Orvelin/Onramp.app", text), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ResolveDmgPath: success mp /Volumes/Orvelin image /Users/u/Downloads/Vexlo.dmg\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ResolveDmgPath: dmg not found for /Applications/Onramp.app\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to deserialize hdiutil plist: "), std::string::npos) << err;
}

TEST(ResolveDmgPath, ByVolumeUUIDAndExactMountPoint) {
  const std::string diskutil = Plist(
      "<dict><key>AllDisksAndPartitions</key><array><dict><key>Partitions</key><array>"
      "<dict><key>VolumeUUID</key><string>AAAA-1</string></dict>"
      "<dict><key>VolumeUUID</key><string>BBBB-2</string><key>MountPoint</key><string>/Volumes/Orvelin</string></dict>"
      "</array><key>APFSVolumes</key><array><dict><key>VolumeUUID</key><string>CCCC-3</string>"
      "<key>MountPoint</key><string>/Volumes/Apfs</string></dict></array></dict></array></dict>");
  const std::pair<const char*, const char*> mounts[] = {
      {"BBBB-2", "/Volumes/Orvelin"}, {"bbbb-2", ""}, {"BBBB-2\r", ""}, {"AAAA-1", ""}, {"CCCC-3", ""}};
  testing::internal::CaptureStderr();
  for (const auto& [uuid, mount] : mounts)
    EXPECT_EQ(Onramp::Detail::ResolveMountByVolumeUUID("/private/var/T/Onramp.app", diskutil, uuid), mount) << uuid;
  EXPECT_EQ(Onramp::Detail::ResolveMountByVolumeUUID("/x", "junk", "BBBB-2"), "");
  EXPECT_EQ(Onramp::Detail::ResolveDmgPathByMountPoint("/x", Hdiutil, "/Volumes/Orvelin"), "/Users/u/Downloads/Vexlo.dmg");
  EXPECT_EQ(Onramp::Detail::ResolveDmgPathByMountPoint("/x", Hdiutil, "/Volumes/Orvelin/"), "");
  EXPECT_EQ(Onramp::Detail::ResolveDmgPathByMountPoint("/x", Hdiutil, "/Volumes"), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ResolveMountByVolumeUUID: success UUID BBBB-2 MP /Volumes/Orvelin\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ResolveDmgPathByMount: dmg not found for /x\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to deserialize diskutil plist: "), std::string::npos) << err;
}

}  // namespace
