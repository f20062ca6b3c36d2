// Downloads in a process of its own, as the installer does, run by the download tests.
//
//   download_child plain URL CA TARGET
//       the remote file's probe and download, then a transport HEAD of URL, with no logging configured;
//       prints "size N", "download 0xCODE", "get STATUS|0xCODE", then what the logging manager holds:
//       "check N" (Logging_CheckLevel("curl", 1)), "channels N", "curl lines N" (counted and dropped)
//   download_child proxied URL CA TARGET PROXY-PORT LOGIN PASSWORD [trace]
//       the same through the proxy 127.0.0.1:PROXY-PORT with the login; with "trace" the channel "curl"
//       is a console channel at the debug level first, so libcurl's trace is written too. Every error
//       is printed whole (Common::FormatErrorMessage).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/error_message.h"
#include "core/common/program.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_file.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "enterprise/installer/installation_files/web_file.h"
#include "logging/channel_config.h"
#include "logging/manager.h"

namespace {

class Progress : public EnterpriseInstaller::ProgressCallback {
 public:
  void Set(unsigned, const std::u16string&) override {}
};

// The URL's port (the transport sets it separately, over the URL's own).
int Port(const std::string& url) {
  CURLU* parsed = curl_url();
  char* port = nullptr;
  int number = 443;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    number = std::atoi(port);
  curl_free(port);
  curl_url_cleanup(parsed);
  return number;
}

void PrintError(const char* what, const Common::Error& error) {
  std::printf("%s 0x%x\n%s\n", what, error.GetCode(), Common::ToUtf8(Common::FormatErrorMessage(error)).c_str());
}

int Run(const std::string& url, const std::string& ca, const std::string& targetPath,
        const std::shared_ptr<Network::HttpProxySettings>& proxy) {
  EnterpriseInstaller::WebFile file(url, ca, proxy, std::make_shared<EnterpriseInstaller::UnattendedRetry>(1, 0));
  std::printf("size %lld\n", file.Size());
  const int fd = ::open(targetPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  {
    posix_base_file target(fd);
    Progress progress;
    Event cancel(false, false);
    long long counter = 0;
    try {
      file.Download(progress, u"randomString", &target, file.Size(), counter, cancel);
      PrintError("download", TakeLastError(file));
    } catch (const Common::Error& error) {
      PrintError("download", error);
    }
  }
  ::close(fd);

  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  if (!proxy->host.empty()) options->SetProxySettings(*proxy);
  options->SetCACertificatesLocation(ca);
  auto transport = Http::Curl::TransportFactory(options).Create({url, Port(url)}, Common::Credentials{});
  try {
    // The package is larger than the transport's cap on service replies: only its headers are asked.
    std::printf("get %lld\n", static_cast<long long>(transport->Head({}).status));
  } catch (const Common::Error& error) {
    PrintError("get", error);
  }
  std::printf("check %d\n", Logging_CheckLevel("curl", 1));
  std::printf("channels %zu\n", Logging::Logger.GetChannels().size());
  const auto counts = Logging::Logger.GetAccessMap();
  const auto curl = counts.find("curl");
  std::printf("curl lines %u\n", curl == counts.end() ? 0u : curl->second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const std::string command = argc > 1 ? argv[1] : "";
  auto proxy = std::make_shared<Network::HttpProxySettings>();
  if (command == "plain" && argc == 5) return Run(argv[2], argv[3], argv[4], proxy);
  if (command == "proxied" && (argc == 8 || argc == 9)) {
    proxy->host = "127.0.0.1";
    proxy->port = static_cast<std::uint16_t>(std::atoi(argv[5]));
    proxy->login = argv[6];
    proxy->password = argv[7];
    if (argc == 9) {
      Logging::ConsoleConfig console;
      console.level = 1;
      if (Logging::Logger.TuneChannel("curl", console) != 0) return 3;
    }
    return Run(argv[2], argv[3], argv[4], proxy);
  }
  std::fprintf(stderr, "usage: download_child plain URL CA TARGET | proxied URL CA TARGET PORT LOGIN PASSWORD [trace]\n");
  return 2;
}
