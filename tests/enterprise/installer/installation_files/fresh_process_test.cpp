// Downloads in a fresh process of their own (tests/.../helpers/download_child.cpp): the installer's
// path without any logging configuration, and a failing proxied run whose every output is searched
// for the password.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/enterprise/installer/installation_files/helpers/download_fixture.h"
#include "tests/rigs/tinyproxy_rig.h"

namespace {

using DownloadTest::DownloadFixture;

std::string Base64(const std::string& text) {
  return TestSupport::RunCommand("printf %s " + TestSupport::ShellQuote(text) + " | base64 -w0");
}

class FreshProcessTest : public DownloadFixture {
 protected:
  FreshProcessTest() {
    for (const char* folder : {"home", "tmp", "work"}) std::filesystem::create_directory(run / folder);
  }

  // Runs the child in its own home, temporary and working folders; its standard output and error go
  // to files outside them.
  std::string RunChild(const std::vector<std::string>& arguments, std::string& errors) {
    std::string command = "cd " + TestSupport::ShellQuote(run / "work") + " && HOME=" +
                          TestSupport::ShellQuote(run / "home") + " TMPDIR=" + TestSupport::ShellQuote(run / "tmp") +
                          " " + TestSupport::ShellQuote(TestSupport::BinaryPath("tests/download_child"));
    for (const std::string& argument : arguments) command += " " + TestSupport::ShellQuote(argument);
    int status = -1;
    const std::string out = TestSupport::RunCommand(command + " 2>" + TestSupport::ShellQuote(dir / "errors"), &status);
    EXPECT_EQ(status, 0) << out;
    errors = TestSupport::ReadFile(dir / "errors");
    return out;
  }

  // Every file the run left below its folders, relative to them.
  std::vector<std::string> FilesOfTheRun() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.path()))
      if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), run.path()).string());
    return files;
  }

  TestSupport::TempDir run;
};

TEST_F(FreshProcessTest, InstallersPathWritesNoLogAndLeavesCurlOff) {
  std::string errors;
  const std::string out = RunChild({"plain", PackageUrl(), TestRigs::HttpsRig::CaPath(), run / "work/Install.pkg"}, errors);
  EXPECT_EQ(errors, "");
  const std::string expected = "size " + std::to_string(PackageSize) +
                               "\ndownload 0x0\n"
                               "Success\n"
                               "get 200\n"
                               "check 0\n"
                               "channels 0\n";
  ASSERT_EQ(out.substr(0, expected.size()), expected) << out;
  // The transport's lines were sent to "curl", counted and dropped (the opening and closing line).
  const std::string counted = out.substr(expected.size());
  ASSERT_EQ(counted.rfind("curl lines ", 0), 0u) << counted;
  EXPECT_GE(std::stoi(counted.substr(11)), 2);
  EXPECT_EQ(FilesOfTheRun(), std::vector<std::string>{"work/Install.pkg"});
  int status = -1;
  TestSupport::RunCommand("cmp -s " + TestSupport::ShellQuote(run / "work/Install.pkg") + " " +
                              TestSupport::ShellQuote(rig.Root() + "/package.pkg"),
                          &status);
  EXPECT_EQ(status, 0);
}

TEST_F(FreshProcessTest, FailingProxiedRunShowsThePasswordNowhere) {
  // Not on 127.0.0.1, which the transport never reaches through a proxy.
  TestRigs::HttpsRig far(TestRigs::HttpsRig::Options{"127.0.0.2"});
  far.AddFile("package.pkg", "data");
  TestRigs::Tinyproxy proxy(far.Port(), TestRigs::Tinyproxy::Login{"rig-user", "rig.pass-1"});
  const std::string login = "rig-user", password = "Kn0wn.Secret-42";
  std::string errors;
  const std::string out = RunChild({"proxied", far.Url("/files/package.pkg"), TestRigs::HttpsRig::CaPath(), run / "work/Install.pkg",
                                    std::to_string(proxy.Port()), login, password, "trace"},
                                   errors);
  // Both failed at the proxy, and the trace ran (it shows the header's name).
  EXPECT_NE(out.find("size 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("get 0x2470001\n"), std::string::npos) << out;
  EXPECT_NE((out + errors).find("Proxy-Authorization"), std::string::npos) << out << errors;
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.2:" + std::to_string(far.Port())), std::string::npos) << proxy.Log();
  std::string everything = out + errors;
  for (const std::string& file : FilesOfTheRun()) everything += TestSupport::ReadFile(run / file);
  for (const std::string& secret : {password, Base64(login + ":" + password)})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(far.Requests().empty());
}

}  // namespace
