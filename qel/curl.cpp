#include "qel/curl.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/log.h"

namespace Qel {
namespace Curl {

Exception::Exception(CURLcode code, std::string callName)
    : text_(std::move(callName) + ": " +
            // Only the body receiver refuses data: a reply above the cap, at its length or at its bytes.
            (code == CURLE_WRITE_ERROR || code == CURLE_FILESIZE_EXCEEDED ? CurlShared::ReplyTooLargeText()
                                                                            : std::string(curl_easy_strerror(code)))) {}

void CheckResult(CURLcode code, const char* callName) {
  if (code != CURLE_OK) throw Exception(code, callName);
}

std::string Escape(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

namespace {

size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (size * count > CurlShared::MaxReplyBody - body->size()) return 0;  // ends the transfer
  body->append(data, size * count);
  return size * count;
}

size_t ReceiveHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  const std::size_t end = line.find("\r\n");
  if (end != std::string::npos) line.erase(end);
  static_cast<std::vector<std::string>*>(user)->push_back(std::move(line));
  return size * count;
}

// Writes libcurl's trace as its default verbose output does (text and headers only), masked: over
// HTTP/2 the information lines echo every request header.
int TraceToStandardError(CURL*, curl_infotype type, char* data, size_t size, void*) {
  const char* prefix = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_OUT ? "> "
                       : type == CURLINFO_HEADER_IN  ? "< "
                                                     : nullptr;
  if (!prefix) return 0;
  std::string out;
  std::istringstream lines(std::string(data, size));
  for (std::string line; std::getline(lines, line);) {
    out += prefix;
    out += MaskHeaderLine(line);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
  return 0;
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
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw Exception(CURLE_OUT_OF_MEMORY, callName);
  (void)list.release();  // the longer list holds the old nodes
  list.reset(longer);
}

std::string MaskHeaderLine(const std::string& line) {
  return CurlShared::MaskSecretHeaders(line, CurlShared::MaskedValue::Length);
}

void SetResponseBodyReceiver(void* handle, std::string& body) {
  CheckResult(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ReceiveBody),
              "SetResponseBodyReceiver::setopt::CURLOPT_WRITEFUNCTION");
  body.clear();
  CheckResult(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body), "SetResponseBodyReceiver::setopt::CURLOPT_WRITEDATA");

}

void SetResponseHeadersReceiver(void* handle, std::vector<std::string>& headers) {
  CheckResult(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReceiveHeader),
              "SetResponseHeadersReceiver::setopt::CURLOPT_HEADERFUNCTION");
  headers.clear();
  CheckResult(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headers),
              "SetResponseHeadersReceiver::setopt::CURLOPT_HEADERDATA");
}

QelResponse Perform(void* handle, const std::string& proxy, bool verifyHost, bool verifyPeer, const std::string& method,
                    const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                    const std::chrono::milliseconds& timeout) {
  HeaderList list;
  for (const std::string& header : headers) AppendHeaderLine(list, header, "Perform::curl_slist_append");
  CheckResult(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get()), "Perform::setopt::CURLOPT_HTTPHEADER");
  CheckResult(curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L), "Perform::setopt::CURLOPT_VERBOSE");
  CheckResult(curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, TraceToStandardError),
              "Perform::setopt::CURLOPT_DEBUGFUNCTION");
  CheckResult(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L),
              "Perform::setopt::CURLOPT_SSL_VERIFYHOST");
  CheckResult(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L),
              "Perform::setopt::CURLOPT_SSL_VERIFYPEER");
  // Also when empty: no proxy at all, the environment's included.
  CheckResult(curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str()), "Perform::setopt::CURLOPT_PROXY");
  CheckResult(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str()),
              "Perform::setopt::CURLOPT_CUSTOMREQUEST");
  CheckResult(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), "Perform::setopt::CURLOPT_URL");

  const bool head = method == "HEAD";
  std::string responseBody;
  std::vector<std::string> responseHeaders;
  if (head) {
    CheckResult(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L), "Perform::setopt::CURLOPT_NOBODY");
    CheckResult(curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L), "Perform::setopt::CURLOPT_TIMEOUT");
  } else {
    CheckResult(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()), "Perform::setopt::CURLOPT_POSTFIELDS");
    CheckResult(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())),
                "Perform::setopt::CURLOPT_POSTFIELDSIZE");
    SetResponseBodyReceiver(handle, responseBody);
    SetResponseHeadersReceiver(handle, responseHeaders);
    // A reply that announces more than the receiver takes is refused before its body.
    CheckResult(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CurlShared::MaxReplyBody)),
                "Perform::setopt::CURLOPT_MAXFILESIZE_LARGE");
  }
  long timeoutMs = head ? 5000 : 0;
  if (timeout.count() >= 1)
    timeoutMs = static_cast<long>(timeout.count());
  else if (GlobalSettings.requestTimeoutMs >= 1)
    timeoutMs = static_cast<long>(GlobalSettings.requestTimeoutMs);
  (void)curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);  // a refused limit leaves the default

  const std::string request = method + " " + url;
  CheckResult(curl_easy_perform(handle), request.c_str());
  long status = 0;
  CheckResult(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), "Perform::getinfo::CURLINFO_RESPONSE_CODE");
  curl_off_t retryAfter = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK) retryAfter = 0;

  QelResponse response(method, url, static_cast<unsigned>(status), std::move(responseBody), std::move(responseHeaders),
                       CurlShared::RetryAfterMilliseconds(retryAfter));
  Log(QEL_LOG_INFO, "> ", request, " [", HeadersForLog(headers), "] > ", status, " [ ", HeadersForLog(response.headers),
      "]");
  return response;
}

}  // namespace Curl
}  // namespace Qel
