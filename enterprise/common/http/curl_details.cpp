/*
 * Assembles the address and header list of one request, collects the reply and turns a failed
 * transfer into an error. Only query names and values are escaped while an address is composed, so
 * a path segment taken from free text has to go through EscapePathSegment before it is joined in.
 * During the transfer libcurl hands header lines and body pieces to the two callbacks, which both
 * append to the same TransportResult. Afterwards MakeError reads the fields of the RequestScope,
 * masking secrets in every text it reports from them.
 */
#include "enterprise/common/http/curl_details.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/common/error_kind.h"
#include "core/common/format_string.h"
#include "core/common/message_texts.h"
#include "core/common/outside_text.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "inst_supp/common/messages/services_texts.h"

COMMON_ERROR_KIND(CurlExtendedError, "requestType,uri,host,port,curlResult,$module",
                  {"requestType", ::Common::ErrorField::AString}, {"uri", ::Common::ErrorField::AString},
                  {"host", ::Common::ErrorField::AString}, {"port", ::Common::ErrorField::Number},
                  {"curlResult", ::Common::ErrorField::Number});

namespace Http {
namespace Curl {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

}  // namespace

// The handle is not used; the parameter only keeps the call shape. Running out of memory surfaces
// as EscapeError, so callers have one error type to expect.
std::string Escape(CURL*, const std::string& text) {
  try {
    return CurlShared::Escape(text);
  } catch (const std::bad_alloc&) {
    throw Common::Error(COMMON_LINE_TAG, Errors::EscapeError, "Failed to escape url string");
  }
}

Common::Error CheckHttpsAddress(const std::string& address) {
  if (address.empty()) return Common::Error(COMMON_LINE_TAG, Errors::AddressError, "The server address is empty");
  // An address with a scheme parses without a default one; anything else has none and becomes https.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return Common::Success;
  char* scheme = nullptr;
  const bool https = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
                     strcasecmp(scheme, "https") == 0;
  // libcurl allocated the scheme, so it is released before either return; curl_free accepts null.
  curl_free(scheme);
  if (https) return Common::Success;
  return Common::Error(COMMON_LINE_TAG, Errors::AddressError, "The server address is not an HTTPS address");
}

std::string EscapePathSegment(const std::string& text) {
  // Only the whole segment counts: "..a" passes, and "a/b" becomes the single segment "a%2Fb".
  if (text == "." || text == "..") throw Common::Error(COMMON_LINE_TAG, Errors::EscapeError, "Failed to escape url string");
  return Escape(nullptr, text);
}

namespace CurlDetails {

std::string MakeParameter(CURL* handle, const std::pair<std::string, std::string>& parameter) {
  return Escape(handle, parameter.first) + "=" + Escape(handle, parameter.second);
}

std::string ComposeUrl(CURL* handle, const std::string& base, const std::string& path,
                       const std::multimap<std::string, std::string>& query) {
  std::string url = base;
  if (!base.empty() && !path.empty()) {
    const bool baseSlash = EndsWith(base, '/');
    const bool pathSlash = path.front() == '/';
    if (baseSlash && pathSlash)
      url += path.substr(1);
    else if (!baseSlash && !pathSlash)
      url += "/" + path;
    else
      url += path;
  } else {
    url += path;
  }
  // An empty query adds no "?". Repeated names are all written, since the multimap keeps each
  // entry.
  const char* separator = "?";
  for (const auto& parameter : query) {
    url += separator + MakeParameter(handle, parameter);
    separator = "&";
  }
  return url;
}

void CurlHeaders::AddHeader(const std::pair<std::string, std::string>& header) {
  (void)list_.Append(header.first + ": " + header.second);  // a line libcurl cannot copy is left out
}

void CurlHeaders::AddHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& header : headers) AddHeader(header);
}

// One body can arrive in many calls, so each piece is appended. Returning any other number than
// the bytes received would make libcurl fail the transfer.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  Bytes& body = static_cast<TransportResult*>(userData)->body;
  body.insert(body.end(), data, data + size * count);
  return size * count;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  const std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  // The status line and the blank line that ends the headers normally have no colon; they are
  // reported as consumed so that the transfer goes on.
  if (colon == std::string::npos) return size * count;
  const std::string name = line.substr(0, colon);
  std::string& value = static_cast<TransportResult*>(userData)->headers[name];
  value += TrimHeaderValue(line.substr(colon + 1));
  // The semicolon keeps repeated cookies apart: "a=1" followed by "b=2" is collected as
  // "a=1;b=2;".
  if (name == "Set-Cookie") value += ";";
  return size * count;
}

std::string TrimHeaderValue(const std::string& value) {
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = value.find_last_not_of(" \t\n");
  if (last == std::string::npos) return value.substr(first);
  // The character at last is left out on purpose, as it is the carriage return: in " a=1\r\n"
  // first is 1 and last is 4, which gives "a=1". The caller must therefore pass the value with its
  // line end still on.
  return last > first ? value.substr(first, last - first) : std::string();
}

Common::Error RequestScope::MakeError(int curlResult) const {
  if (curlResult == CURLE_OK) return Common::Success;
  const bool defaultPort =
      (port == 80 && StartsWith(serverAddress, "http://")) || (port == 443 && StartsWith(serverAddress, "https://"));
  // The address and libcurl's text may repeat a refused address's line breaks; libcurl's text quotes
  // addresses and the proxy.
  const std::string server = Common::EscapeOutsideText(
      MaskSecrets(defaultPort ? serverAddress : serverAddress + ":" + std::to_string(port), secrets));
  const bool tooLarge = bodyTooLarge || curlResult == CURLE_FILESIZE_EXCEEDED;
  // The error buffer is read up to its first zero byte, or to its full size if it has none.
  // Masking runs before escaping because an escape could change a secret's characters and keep it
  // from matching.
  const std::string detail =
      tooLarge
          ? CurlShared::ReplyTooLargeText()
          : Common::EscapeOutsideText(MaskSecrets(
                errorBuffer.empty() ? std::string()
                                    : std::string(errorBuffer.data(), strnlen(errorBuffer.data(), errorBuffer.size())),
                secrets));
  const std::u16string text = Core::FormatString(GetTextFromMessageFile(TEXT_ERROR_HTTP_COMMUNICATION), server, detail);
  // The result is added to the module's base code, so a refused connection (7) becomes 0x2260007.
  Common::Error reason(COMMON_LINE_TAG, Errors::CurlResultModule + static_cast<unsigned>(curlResult), text.c_str());
  Common::Error head = Common::MakeError(
      COMMON_LINE_TAG, Errors::TransferError, _ErrorMetaclass_CurlExtendedError,
      GetTextFromMessageFile(TEXT_ERROR_HTTP_TRANSFER), method, Common::EscapeOutsideText(MaskSecrets(url, secrets)),
      Common::EscapeOutsideText(MaskSecrets(serverAddress, secrets)), port, curlResult);
  head.SetReason(reason);
  return head;
}

}  // namespace CurlDetails
}  // namespace Curl
}  // namespace Http
