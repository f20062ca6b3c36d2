/*
 * Fetches the agent package into a folder of its own and checks who signed it. CreatePrivateFolder
 * supplies the folder and GetInstallerURL the address, DownloadInstaller creates the file and lets
 * Transfer fill it, and ValidatePackageSignature reads the package tool's report on the finished
 * file. The functions keep no state between them; the caller carries the folder, name and path
 * from one to the next. Failures come back as Common::Error values.
 */
#include "enterprise/installer/mac/onramp/download.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_file.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "enterprise/installer/installation_files/web_file.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/settings.h"

namespace Onramp {

namespace {

constexpr char PackageTool[] = "/usr/sbin/pkgutil";

std::string TrimSpacesAndTabs(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Reads the package tool's report line by line: the signer is the first entry of the certificate
// chain ("1. NAME"), and nothing else of the report names it.
class SignerReader {
 public:
  // Works as a small state machine fed in the report's order: a "1. " entry counts only after the
  // "Certificate Chain:" line, and the first such entry is kept, so later ones cannot replace it.
  // Past the header, "   1. NAME" gives the signer "NAME".
  void Line(const std::string& line) {
    const std::string text = TrimSpacesAndTabs(line);
    if (text == "Certificate Chain:") {
      inChain_ = true;
    } else if (inChain_ && !signer_ && text.compare(0, 3, "1. ") == 0) {
      signer_ = TrimSpacesAndTabs(text.substr(3));
    }
  }
  bool Found(const std::string& expected) const { return signer_ && *signer_ == expected; }

 private:
  bool inChain_ = false;
  std::optional<std::string> signer_;
};

// The package download's retry policy: 20 retries 1000 ms apart, each failure logged.
class RetryCallback : public EnterpriseInstaller::UnattendedRetry {
 public:
  RetryCallback() : UnattendedRetry(20, 1000) {}
  bool RetryOnError(const std::string& url, const Common::Error& error) const override {
    Log("RetryCallback: Download <%s> error: %s", url.c_str(), Common::OwnText(Detail::Rendered(error)));
    return UnattendedRetry::RetryOnError(url, error);
  }
};

// The error of a failed system call on `path`, with the system's reason.
Common::Error SystemError(const Common::LineTag& where, unsigned code, const std::string& path) {
  return posix_base_file::ConvertErrorCode(where, code, FileError::Text(code), path.c_str(), nullptr);
}

// The transfer into the open, empty file `target`.
Common::Error Transfer(const std::string& url, posix_base_file& target, DownloadCallbacks& callbacks, Event& cancel) {
  auto retry = std::make_shared<RetryCallback>();
  auto proxy = std::make_shared<Network::HttpProxySettings>();
  const std::string caBundle = GetCABundlePath();
  try {
    // A malformed proxy variable fails the download like any other fault.
    (void)Network::LoadGlobalHttpProxySettings(*proxy);  // nothing found: no proxy
    // The variable's name only: its value holds the credentials.
    if (!proxy->refusedVariable.empty())
      Log("HTTP proxy variable %s names a proxy of another scheme with a login: not used",
          proxy->refusedVariable.c_str());
    EnterpriseInstaller::WebFile remote(url, caBundle, proxy, retry);
    if (remote.HasError()) {
      Common::Error error = remote.LastError;
      remote.LastError = Common::Success;
      return error;
    }
    const long long size = remote.Size();
    Detail::ProgCallback progress(callbacks, static_cast<unsigned long long>(size));
    long long counter = 0;
    remote.Download(progress, u"randomString", &target, size, counter, cancel);
    Common::Error error = remote.LastError;
    remote.LastError = Common::Success;
    return error;
  } catch (const Common::Error& error) {
    // Turns an error thrown on the way, such as one from reading the proxy settings, into a return
    // value, so that the caller still gets to close and remove its file.
    return error;
  }
}

}  // namespace

namespace Detail {

std::string Rendered(const Common::Error& error) {
  return error.IsError() ? Common::ToUtf8(Common::FormatErrorMessage(error)) : "SUCCESS";
}

void ProgCallback::Set(unsigned percent, const std::u16string&) {
  // `last_` starts at -1, so 0 percent is reported too; after that, 57 arriving twice in a row
  // gives one call with 570.
  if (static_cast<long long>(percent) == last_) return;
  last_ = percent;
  callbacks_.OnProgress(percent * 10, size_);
}

std::string WhyOthersCanChange(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return "not an absolute path";
  const uid_t self = geteuid();
  // Walks from the root down: `end` marks the slash behind the part under test. For "/private/tmp"
  // the tested paths are "/", "/private" (end is 8) and, with no slash left, the whole text, after
  // which the loop returns.
  for (std::size_t end = 1;; end = folder.find('/', end + 1)) {
    const std::string path = end == std::string::npos ? folder : folder.substr(0, end);
    struct stat status;
    // lstat does not follow links, so a link on the way fails the folder test below;
    // CreatePrivateFolder therefore passes a path resolved by realpath.
    if (lstat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return path + " is not a folder";
    if (status.st_uid != 0 && status.st_uid != self) return path + " belongs to user " + std::to_string(status.st_uid);
    // Mode 1777, usual for a shared temporary folder, passes because of its sticky bit; 0775 does
    // not.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
      return path + " can be written by its group or others";
    if (end == std::string::npos) return {};
  }
}

}  // namespace Detail

Common::Error CreatePrivateFolder(std::string& folder) {
  std::vector<std::string> candidates{GetTempDir()};
  if (candidates.front() != "/tmp") candidates.push_back("/tmp");  // the system's own, as without one
  std::string refused;
  for (const std::string& candidate : candidates) {
    // Links are resolved first: on macOS /tmp is itself a link to /private/tmp and would be
    // refused as not a folder.
    char* real = realpath(candidate.c_str(), nullptr);
    const std::string why = real ? Detail::WhyOthersCanChange(real) : std::string(std::strerror(errno));
    const std::string parent = real ? real : "";
    free(real);
    if (!why.empty()) {
      Log("Temporary folder %s can be changed by other users: not used for the package",
          candidate);
      refused += (refused.empty() ? "" : "; ") + Common::EscapeOutsideText(candidate + ": " + why);
      continue;
    }
    // mkdtemp replaces the six X in this buffer and creates the folder with mode 0700, so `name`
    // holds the final path afterwards. The root gets no second slash.
    std::string name = parent + (parent == "/" ? "" : "/") + "Onramp.XXXXXX";
    // A failure here ends the search at once: the next candidate is tried only after the check has
    // refused this one.
    if (!mkdtemp(&name[0])) return SystemError(COMMON_LINE_TAG, FileError::CreateError, parent);
    folder = name;
    return Common::Success;
  }
  // Each folder's own cause, not an errno of whatever call came last.
  std::u16string text;
  const std::string cause = "No temporary folder can be used for the package: " + refused;
  (void)Common::ConvertFromUtf8(text, cause.c_str());
  Common::Error error(COMMON_LINE_TAG, FileError::AccessDenied, FileError::Text(FileError::AccessDenied));
  error.SetReason(Common::Error(COMMON_LINE_TAG, FileError::AccessDenied, text.c_str()));
  return error;
}

Common::Error DownloadInstaller(const std::string& url, const std::string& folderPath, const std::string& fileName,
                                DownloadCallbacks& callbacks, Event& cancel) {
  // Holding the folder open ties creation and removal to this very folder, even if the path came
  // to name another one; `path` serves the error text alone. The descriptor is needed until the
  // removal, so it is closed last.
  const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return SystemError(COMMON_LINE_TAG, FileError::OpenError, folderPath);
  const std::string path = folderPath + "/" + fileName;
  // A new file only: whatever already has the name (a file, a planted link) stays as it is.
  const int file = openat(folder, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) {
    const Common::Error error = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
    close(folder);
    return error;
  }
  posix_base_file target(file);
  const Common::Error result = Transfer(url, target, callbacks, cancel);
  if (result.IsError() && result.GetCode() != 0) (void)unlinkat(folder, fileName.c_str(), 0);  // it is ours: it goes
  close(file);
  close(folder);
  return result;
}

std::string GetInstallerURL(const std::string& build) {
  const std::string& option = GetCmdlineParams().downloadBaseUrl;
  // The build follows the base directly, so an option value has to bring its own final slash.
  const std::string base = !option.empty() ? option : std::string(Settings::DownloadServer) + "/u/baas/4.0/";
  const std::string name =
      std::string(GetDistributionParams().brand == BrandType::ORVELIN ? "Orvelin" : "") + "MorvalquinteMacOSX64.pkg";
  return base + build + "/multi/" + "x64" + "/osx/" + name;
}

Common::Error ValidatePackageSignature(const std::string& path) {
  Log("Validating signature of package <%s>", path);
  SignerReader reader;
  // The lambda fills `reader` while the tool runs, so the signer can be asked for as soon as this
  // call returns. A line for which the conversion gives no text is logged but not handed to the
  // reader.
  const int status = ExecuteWithOutputLines(
      {PackageTool, "--check-signature", path}, true,
      [&reader](const char* line) {
        const std::optional<std::string> text = ToNSStringTrimNL(line);
        Log("pkgutil: %s", LoggedToolLine(text).c_str());
        if (text) reader.Line(*text);
      },
      true);
  const bool found = reader.Found(Settings::OrvelinInstallerCertificateName);
  Log("Pkgutil returned %d, Orvelin cert %s", status, found ? "FOUND" : "NOT FOUND");
  Common::Error result;
  // Both conditions are needed: the tool's status speaks for the signature, the name for who made
  // it. A tool that could not be started gives -1 and so ends here as well.
  if (status != 0 || !found) result = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  Log("Signature validation finished with %s", Common::OwnText(Detail::Rendered(result)));
  return result;
}

}  // namespace Onramp
