#include "enterprise/installer/mac/onramp/download.h"

#include <optional>

#include "core/common/error_message.h"
#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/settings.h"

namespace Onramp {

namespace {

constexpr char PackageTool[] = "/usr/sbin/pkgutil";

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Reads the package tool's report line by line: the signer is the first entry of the certificate
// chain ("1. NAME"), and nothing else of the report names it.
class SignerReader {
 public:
  void Line(const std::string& line) {
    const std::string text = Trim(line);
    if (text == "Certificate Chain:") {
      inChain_ = true;
    } else if (inChain_ && !signer_ && text.compare(0, 3, "1. ") == 0) {
      signer_ = Trim(text.substr(3));
    }
  }
  bool Found(const std::string& expected) const { return signer_ && *signer_ == expected; }

 private:
  bool inChain_ = false;
  std::optional<std::string> signer_;
};

std::string Rendered(const Common::Error& error) {
  return error.IsError() ? Common::ToUtf8(Common::FormatErrorMessage(error)) : "SUCCESS";
}

}  // namespace

std::string GetInstallerURL(const std::string& build) {
  const std::string& option = GetCmdlineParams().downloadBaseUrl;
  const std::string base = !option.empty() ? option : std::string(Settings::DownloadServer) + "/u/baas/4.0/";
  const std::string name =
      std::string(GetDistributionParams().brand == BrandType::ORVELIN ? "Orvelin" : "") + "MorvalquinteMacOSX64.pkg";
  return base + build + "/multi/" + "x64" + "/osx/" + name;
}

Common::Error ValidatePackageSignature(const std::string& path) {
  Log("Validating signature of package <%s>", path.c_str());
  SignerReader reader;
  const int status = ExecuteWithOutputLines(
      {PackageTool, "--check-signature", path}, true,
      [&reader](const char* line) {
        const std::optional<std::string> text = ToNSStringTrimNL(line);
        Log("pkgutil: %s", text.value_or("(null)").c_str());
        if (text) reader.Line(*text);
      },
      true);
  const bool found = reader.Found(Settings::OrvelinInstallerCertificateName);
  Log("Pkgutil returned %d, Orvelin cert %s", status, found ? "FOUND" : "NOT FOUND");
  Common::Error result;
  if (status != 0 || !found) result = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  Log("Signature validation finished with %s", Rendered(result).c_str());
  return result;
}

}  // namespace Onramp
