#include "enterprise/common/http/curl_handle.h"

#include "core/common/error.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/curl_log.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/shared/curl_shared.h"

namespace Http {
namespace Curl {

namespace {

constexpr char BlankChars[] = "\t\n\r ";
constexpr char TrailingChars[] = "\t\n\r :";

// One block of libcurl's trace as one line of channel "curl", credentials and secrets masked.
void Trace(curl_infotype type, char* data, std::size_t size, void* userData) {
  static const char* const Prefixes[] = {"== Info: ", "<= Recv header: ", "=> Send header: ", "<= Recv data: ",
                                         "=> Send data: "};
  if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT) {
    HTTP_CURL_LOG(1, LogChannel, type == CURLINFO_SSL_DATA_IN ? "<= Recv SSL data: %lu bytes" : "=> Send SSL data: %lu bytes",
                  static_cast<unsigned long>(size));
    return;
  }
  if (type < CURLINFO_TEXT || type > CURLINFO_DATA_OUT) return;
  std::string block(data, size);
  if (block.find_first_not_of(BlankChars) == std::string::npos) return;
  // Sent and received header lines, over HTTP/2 the request headers that information lines echo, and
  // the addresses and the proxy that information lines quote.
  block = CurlDetails::MaskSecrets(
      block, userData ? *static_cast<const std::vector<std::string>*>(userData) : std::vector<std::string>(),
      CurlShared::MaskedValue::Omitted);
  const std::size_t last = block.find_last_not_of(TrailingChars);
  // A block of blanks and colons only stays as it is.
  if (last != std::string::npos) block.erase(last + 1);
  HTTP_CURL_LOG(1, LogChannel, "%s%s", Prefixes[type], block.c_str());
}

}  // namespace

Handle::Handle() {
  handle_ = CurlShared::NewEasyHandle();
  if (!handle_) throw Common::Error(COMMON_LINE_TAG, Errors::InitializeError, "Failed to initialize curl handle");
  if (Logging_CheckLevel(LogChannel, 1)) {
    CurlShared::SetOption(handle_, CURLOPT_DEBUGFUNCTION, &DebugTraceCallback);
    CurlShared::SetOption(handle_, CURLOPT_VERBOSE, 1L);
  }
}

Handle::~Handle() {
  if (handle_) curl_easy_cleanup(handle_);
}

std::shared_ptr<void> Handle::ToShared() {
  CURL* handle = handle_;
  handle_ = nullptr;
  // On a failed allocation the shared pointer's constructor cleans the handle up itself.
  return std::shared_ptr<void>(handle, curl_easy_cleanup);
}

int DebugTraceCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* userData) {
  return CurlShared::GuardedTrace([&] { Trace(type, data, size, userData); });
}

}  // namespace Curl
}  // namespace Http
