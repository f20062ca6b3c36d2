#include "qel/curl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "core/common/outside_text.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "network/proxy_text.h"
#include "qel/log.h"

namespace Qel {
namespace Curl {

void CheckResult(CURLcode code, const char* callName) {
  if (code != CURLE_OK) throw Exception(code, callName);
}

namespace {

size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
  return CurlShared::GuardedData([&]() -> size_t {
    auto* body = static_cast<ReplyBody*>(user);
    if (size * count > CurlShared::MaxReplyBody - body->text.size()) {
      body->overCap = true;
      return 0;  // ends the transfer
    }
    body->text.append(data, size * count);
    return size * count;
  });
}

size_t ReceiveHeader(char* data, size_t size, size_t count, void* user) {
  return CurlShared::GuardedData([&] {
    std::string line(data, size * count);
    const std::size_t end = line.find("\r\n");
    if (end != std::string::npos) line.erase(end);
    static_cast<std::vector<std::string>*>(user)->push_back(std::move(line));
    return size * count;
  });
}

// Writes libcurl's trace as its default verbose output does (text and headers only), masked: over
// HTTP/2 the information lines echo every request header, and information lines quote proxies and
// addresses ("Unsupported proxy syntax in '...'").
void TraceBlock(curl_infotype type, char* data, size_t size, const std::vector<std::string>& secrets) {
  const char* prefix = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_OUT ? "> "
                       : type == CURLINFO_HEADER_IN  ? "< "
                                                     : nullptr;
  if (!prefix) return;
  std::string out;
  std::istringstream lines(CurlShared::MaskSecrets(std::string(data, size), secrets, CurlShared::MaskedValue::Length));
  for (std::string line; std::getline(lines, line);) {
    // Header lines end in CR LF; what else the server or the address put into a line is outside text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += prefix;
    out += Common::EscapeOutsideText(line);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
}

int TraceToStandardError(CURL*, curl_infotype type, char* data, size_t size, void* secrets) {
  return CurlShared::GuardedTrace(
      [&] { TraceBlock(type, data, size, *static_cast<const std::vector<std::string>*>(secrets)); });
}

// Hands the proxy to libcurl in parts: the user part never goes through libcurl's URL parser, which
// would decode "%41", stop at '@', '/', '#', '?' or a blank, and quote the whole text in its messages.
// The secrets that the trace and the error texts must not show are added to `secrets`.
void SetProxy(void* handle, const std::string& text, std::vector<std::string>& secrets) {
  const char* const option = "Perform::setopt::CURLOPT_PROXY";
  const Network::ProxyText proxy = Network::ProxyToUse(text);
  if (!proxy.password.empty()) secrets.push_back(proxy.password);
  // Also when empty: no proxy at all, the environment's included.
  if (proxy.scheme.empty()) {
    CurlShared::SetCheckedOption(handle, CURLOPT_PROXY, "", option);
    return;
  }
  // A proxy that cannot be used (a scheme or credentials without a host): never sent direct as if there
  // were no proxy.
  const std::string unusable = Network::Unusable(proxy);
  if (!unusable.empty()) throw Exception(CURLE_COULDNT_RESOLVE_PROXY, "The proxy text " + unusable);
  // libcurl speaks TLS to a proxy named with "https://", and another scheme's protocol to its proxy.
  CurlShared::SetCheckedOption(handle, CURLOPT_PROXY, (proxy.scheme + "://" + proxy.host).c_str(), option);
  if (proxy.port != 0)
    CurlShared::SetCheckedOption(handle, CURLOPT_PROXYPORT, proxy.port, "Perform::setopt::CURLOPT_PROXYPORT");
  if (!Network::SendsCredentials(proxy)) return;
  secrets.push_back(CurlShared::Base64Encode(proxy.login + ":" + proxy.password));
  // Encoded once: libcurl percent-decodes both.
  CurlShared::SetCheckedOption(handle, CURLOPT_PROXYUSERNAME, CurlShared::Escape(proxy.login).c_str(),
                               "Perform::setopt::CURLOPT_PROXYUSERNAME");
  CurlShared::SetCheckedOption(handle, CURLOPT_PROXYPASSWORD, CurlShared::Escape(proxy.password).c_str(),
                               "Perform::setopt::CURLOPT_PROXYPASSWORD");
}

// Request and response headers in the exchange's log line: content type and length in full, the
// authorization as its length, nothing else.
std::string HeadersForLog(const std::vector<std::string>& headers) {
  std::string out;
  for (const std::string& entry : headers) {
    if (entry.rfind("Content-Type", 0) == 0 || entry.rfind("Content-Length", 0) == 0)
      out += entry + "; ";
    else if (entry.rfind("Authorization", 0) == 0)
      out += "Authorization: " + std::to_string(entry.size()) + "; ";
  }
  return out;
}

}  // namespace

void AppendHeaderLine(HeaderList& list, const std::string& line, const char* callName) {
  if (!list.Append(line)) throw Exception(CURLE_OUT_OF_MEMORY, callName);
}

void SetResponseBodyReceiver(void* handle, ReplyBody& body) {
  CurlShared::SetCheckedOption(handle, CURLOPT_WRITEFUNCTION, ReceiveBody,
                               "SetResponseBodyReceiver::setopt::CURLOPT_WRITEFUNCTION");
  body = ReplyBody();
  CurlShared::SetCheckedOption(handle, CURLOPT_WRITEDATA, &body, "SetResponseBodyReceiver::setopt::CURLOPT_WRITEDATA");
}

void SetResponseHeadersReceiver(void* handle, std::vector<std::string>& headers) {
  CurlShared::SetCheckedOption(handle, CURLOPT_HEADERFUNCTION, ReceiveHeader,
                               "SetResponseHeadersReceiver::setopt::CURLOPT_HEADERFUNCTION");
  headers.clear();
  CurlShared::SetCheckedOption(handle, CURLOPT_HEADERDATA, &headers,
                               "SetResponseHeadersReceiver::setopt::CURLOPT_HEADERDATA");
}

QelResponse Perform(void* handle, const std::string& proxy, bool verifyHost, bool verifyPeer, const std::string& method,
                    const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                    const std::chrono::milliseconds& timeout) {
  CheckHeaderLines(headers);
  HeaderList list;
  for (const std::string& header : headers) AppendHeaderLine(list, header, "Perform::curl_slist_append");
  CurlShared::SetCheckedOption(handle, CURLOPT_HTTPHEADER, list.Get(), "Perform::setopt::CURLOPT_HTTPHEADER");
  CurlShared::SetCheckedOption(handle, CURLOPT_VERBOSE, 1L, "Perform::setopt::CURLOPT_VERBOSE");
  // Read by the trace during the transfer.
  std::vector<std::string> secrets;
  CurlShared::SetCheckedOption(handle, CURLOPT_DEBUGFUNCTION, TraceToStandardError,
                               "Perform::setopt::CURLOPT_DEBUGFUNCTION");
  CurlShared::SetCheckedOption(handle, CURLOPT_DEBUGDATA, &secrets, "Perform::setopt::CURLOPT_DEBUGDATA");
  CurlShared::SetCheckedOption(handle, CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L,
                               "Perform::setopt::CURLOPT_SSL_VERIFYHOST");
  CurlShared::SetCheckedOption(handle, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L,
                               "Perform::setopt::CURLOPT_SSL_VERIFYPEER");
  SetProxy(handle, proxy, secrets);
  CurlShared::SetCheckedOption(handle, CURLOPT_CUSTOMREQUEST, method.c_str(), "Perform::setopt::CURLOPT_CUSTOMREQUEST");
  CurlShared::SetCheckedOption(handle, CURLOPT_URL, url.c_str(), "Perform::setopt::CURLOPT_URL");

  const bool head = method == "HEAD";
  ReplyBody responseBody;
  std::vector<std::string> responseHeaders;
  if (head) {
    CurlShared::SetCheckedOption(handle, CURLOPT_NOBODY, 1L, "Perform::setopt::CURLOPT_NOBODY");
    CurlShared::SetCheckedOption(handle, CURLOPT_TIMEOUT, 5L, "Perform::setopt::CURLOPT_TIMEOUT");
  } else {
    CurlShared::SetCheckedOption(handle, CURLOPT_POSTFIELDS, body.data(), "Perform::setopt::CURLOPT_POSTFIELDS");
    CurlShared::SetCheckedOption(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()),
                                 "Perform::setopt::CURLOPT_POSTFIELDSIZE");
    SetResponseBodyReceiver(handle, responseBody);
    SetResponseHeadersReceiver(handle, responseHeaders);
    // A reply that announces more than the receiver takes is refused before its body.
    CurlShared::SetCheckedOption(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CurlShared::MaxReplyBody),
                                 "Perform::setopt::CURLOPT_MAXFILESIZE_LARGE");
  }
  long timeoutMs = head ? 5000 : 0;
  if (timeout.count() >= 1)
    timeoutMs = static_cast<long>(timeout.count());
  else if (GlobalSettings.requestTimeoutMs >= 1)
    timeoutMs = static_cast<long>(GlobalSettings.requestTimeoutMs);
  CurlShared::SetOption(handle, CURLOPT_TIMEOUT_MS, timeoutMs);  // a refused limit leaves the default

  // As the error text and the log line show it.
  const std::string request = CurlShared::MaskSecrets(method + " " + url, secrets);
  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) throw Exception(result, request, responseBody.overCap);
  long status = 0;
  CheckResult(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), "Perform::getinfo::CURLINFO_RESPONSE_CODE");
  curl_off_t retryAfter = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK) retryAfter = 0;

  QelResponse response(method, url, static_cast<unsigned>(status), std::move(responseBody.text), std::move(responseHeaders),
                       CurlShared::RetryAfterMilliseconds(retryAfter));
  Log(QEL_LOG_INFO, "> ", request, " [", HeadersForLog(headers), "] > ", status, " [ ", HeadersForLog(response.headers),
      "]");
  return response;
}

}  // namespace Curl
}  // namespace Qel
