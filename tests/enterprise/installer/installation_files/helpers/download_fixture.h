#ifndef TESTS_ENTERPRISE_INSTALLER_INSTALLATION_FILES_HELPERS_DOWNLOAD_FIXTURE_H
#define TESTS_ENTERPRISE_INSTALLER_INSTALLATION_FILES_HELPERS_DOWNLOAD_FIXTURE_H

// What the download tests share: a package on the HTTPS rig, a target file, a policy and a progress
// sink that record what they are told, and comparison of the target with the package by `cmp`.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "enterprise/installer/installation_files/web_file.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/posix_files.h"
#include "tests/support/test_support.h"

namespace DownloadTest {

// The codes of an error chain, head first.
inline std::vector<unsigned> Codes(const Common::Error& error) {
  std::vector<unsigned> codes;
  for (Common::Error e = error; e.IsError(); e = e.GetReason()) codes.push_back(e.GetCode());
  return codes;
}

// The innermost reason's text.
inline std::string InnermostText(const Common::Error& error) {
  Common::Error e = error;
  while (e.GetReason().IsError()) e = e.GetReason();
  return Common::ToUtf8(e.GetText());
}

// Answers true for the first `allowed` failures, without pausing, and keeps what it was given.
class RecordingRetry : public EnterpriseInstaller::QueryRetry {
 public:
  struct Call {
    std::string url;
    std::vector<unsigned> codes;
    std::string innermost;
  };
  explicit RecordingRetry(unsigned allowed) : allowed_(allowed) {}
  bool RetryOnError(const std::string& url, const Common::Error& error) const override {
    calls.push_back({url, Codes(error), InnermostText(error)});
    return calls.size() <= allowed_;
  }
  mutable std::vector<Call> calls;

 private:
  unsigned allowed_;
};

class RecordingProgress : public EnterpriseInstaller::ProgressCallback {
 public:
  void Set(unsigned percent, const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    percents_.push_back(percent);
    texts_.push_back(text);
    if (onSet) onSet(percent);
  }
  std::vector<unsigned> Percents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return percents_;
  }
  std::vector<std::u16string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::function<void(unsigned)> onSet;

 private:
  std::mutex mutex_;
  std::vector<unsigned> percents_;
  std::vector<std::u16string> texts_;
};

// A file opened for reading and writing, created when missing.
inline std::unique_ptr<TestSupport::OwnedFile> OpenTarget(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return std::make_unique<TestSupport::OwnedFile>(fd);
}

class DownloadFixture : public testing::Test {
 protected:
  static constexpr long long PackageSize = 20LL << 20;

  // The same bytes in every test of a run: not compressible, not repeating.
  static const std::string& PackageBytes() {
    static const std::string bytes = TestSupport::RandomBytes(PackageSize, 23);
    return bytes;
  }

  DownloadFixture() : package_(rig.AddFile("package.pkg", PackageBytes())) {}

  std::string PackageUrl(const std::string& modes = "") const {
    return rig.Url(modes.empty() ? "/files/package.pkg" : "/fault/" + modes + "/package.pkg");
  }
  std::unique_ptr<EnterpriseInstaller::WebFile> Open(const std::string& url,
                                                     std::shared_ptr<EnterpriseInstaller::QueryRetry> retry,
                                                     std::shared_ptr<Network::HttpProxySettings> proxy = nullptr) const {
    if (!proxy) proxy = std::make_shared<Network::HttpProxySettings>();
    return std::make_unique<EnterpriseInstaller::WebFile>(url, TestRigs::HttpsRig::CaPath(), proxy, retry);
  }
  std::string TargetPath() const { return dir / "Install.pkg"; }

  // Whether the target holds exactly the package (`cmp`), or exactly its first `prefix` bytes.
  bool TargetIsPackage() const { return Cmp(""); }
  bool TargetIsPackagePrefix(long long prefix) const { return Cmp(" -n " + std::to_string(prefix)); }
  long long TargetSize() const { return static_cast<long long>(std::filesystem::file_size(TargetPath())); }

  // Only GETs, in order.
  std::vector<TestRigs::RigRequest> Gets() const {
    std::vector<TestRigs::RigRequest> gets;
    for (const auto& request : rig.Requests())
      if (request.method == "GET") gets.push_back(request);
    return gets;
  }
  static std::string RangeFrom(long long first) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(PackageSize - 1);
  }

  TestSupport::TempDir dir;
  TestRigs::HttpsRig rig;
  // libcurl would take a proxy from these when the record names none.
  TestSupport::ScopedVariable noHttpsProxy{"https_proxy", std::nullopt}, noHttpsProxyUpper{"HTTPS_PROXY", std::nullopt},
      noHttpProxy{"http_proxy", std::nullopt}, noAllProxy{"all_proxy", std::nullopt},
      noAllProxyUpper{"ALL_PROXY", std::nullopt};

 private:
  bool Cmp(const std::string& options) const {
    int status = -1;
    TestSupport::RunCommand("cmp -s" + options + " " + TestSupport::ShellQuote(TargetPath()) + " " +
                                TestSupport::ShellQuote(package_),
                            &status);
    return status == 0;
  }

  std::string package_;
};

}  // namespace DownloadTest

#endif
