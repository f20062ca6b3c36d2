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

constexpr char Mask[] = "***";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

void ReplaceAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + sizeof Mask - 1))
    text.replace(at, what.size(), Mask);
}

}  // namespace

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
  curl_free(scheme);
  if (https) return Common::Success;
  return Common::Error(COMMON_LINE_TAG, Errors::AddressError, "The server address is not an HTTPS address");
}

std::string EscapePathSegment(const std::string& text) {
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

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  Bytes& body = static_cast<TransportResult*>(userData)->body;
  body.insert(body.end(), data, data + size * count);
  return size * count;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  const std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  const std::string name = line.substr(0, colon);
  std::string& value = static_cast<TransportResult*>(userData)->headers[name];
  value += TrimHeaderValue(line.substr(colon + 1));
  if (name == "Set-Cookie") value += ";";
  return size * count;
}

std::string TrimHeaderValue(const std::string& value) {
  const std::size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = value.find_last_not_of(" \t\n");
  if (last == std::string::npos) return value.substr(first);
  return last > first ? value.substr(first, last - first) : std::string();
}

std::string RedactText(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    ReplaceAll(text, secret);
    ReplaceAll(text, CurlShared::Escape(secret));
  }
  return text;
}

namespace {

// Where the password in the authority that starts at `start` lies ("user:password@host", up to the
// first '/', '?' or '#'): its first byte and length; length 0 when there is none.
std::pair<std::size_t, std::size_t> AuthorityPasswordSpan(const std::string& text, std::size_t start) {
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", start), text.size());
  if (authorityEnd == start) return {0, 0};
  const std::size_t at = text.rfind('@', authorityEnd - 1);
  if (at == std::string::npos || at < start) return {0, 0};
  const std::size_t colon = text.find(':', start);
  if (colon >= at) return {0, 0};
  return {colon + 1, at - colon - 1};
}

// Where the password of a URL's user part lies ("scheme://user:password@host", the scheme optional):
// its first byte and length; length 0 when there is none.
std::pair<std::size_t, std::size_t> UserInfoPasswordSpan(const std::string& url) {
  std::size_t start = url.find("://");
  // A "://" after the authority (in the path or the query) is no scheme's.
  start = start == std::string::npos || url.find_first_of("/?#@") < start ? 0 : start + 3;
  return AuthorityPasswordSpan(url, start);
}

}  // namespace

std::string UserInfoPassword(const std::string& url) {
  const auto [first, length] = UserInfoPasswordSpan(url);
  return url.substr(first, length);
}

std::string MaskUserInfoPassword(const std::string& url) {
  // The text's own user part, then that of every URL inside it (an option's value, a query's URL).
  std::vector<std::pair<std::size_t, std::size_t>> spans = {UserInfoPasswordSpan(url)};
  // libcurl reads a scheme's authority after one slash or three as well ("https:/u:PW@h").
  for (std::size_t scheme = url.find(":/"); scheme != std::string::npos; scheme = url.find(":/", scheme + 2)) {
    const std::size_t authority = url.find_first_not_of('/', scheme + 1);
    if (authority != std::string::npos) spans.push_back(AuthorityPasswordSpan(url, authority));
  }
  // Authorities do not overlap (each ends before the next "://"): replace from the end.
  std::sort(spans.begin(), spans.end());
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  std::string masked = url;
  for (auto span = spans.rbegin(); span != spans.rend(); ++span)
    if (span->second > 0) masked.replace(span->first, span->second, Mask);
  return masked;
}

Common::Error RequestScope::MakeError(int curlResult) const {
  if (curlResult == CURLE_OK) return Common::Success;
  const bool defaultPort =
      (port == 80 && StartsWith(serverAddress, "http://")) || (port == 443 && StartsWith(serverAddress, "https://"));
  // The address and libcurl's text may repeat a refused address's line breaks.
  const std::string server = Common::EscapeOutsideText(
      RedactText(defaultPort ? serverAddress : serverAddress + ":" + std::to_string(port), secrets));
  const bool tooLarge = bodyTooLarge || curlResult == CURLE_FILESIZE_EXCEEDED;
  const std::string detail =
      tooLarge
          ? CurlShared::ReplyTooLargeText()
          : Common::EscapeOutsideText(RedactText(
                errorBuffer.empty() ? std::string()
                                    : std::string(errorBuffer.data(), strnlen(errorBuffer.data(), errorBuffer.size())),
                secrets));
  const std::u16string text = Core::FormatString(GetTextFromMessageFile(TEXT_ERROR_HTTP_COMMUNICATION), server, detail);
  Common::Error reason(COMMON_LINE_TAG, Errors::CurlResultModule + static_cast<unsigned>(curlResult), text.c_str());
  Common::Error head = Common::MakeError(
      COMMON_LINE_TAG, Errors::TransferError, _ErrorMetaclass_CurlExtendedError,
      GetTextFromMessageFile(TEXT_ERROR_HTTP_TRANSFER), method, Common::EscapeOutsideText(RedactText(url, secrets)),
      Common::EscapeOutsideText(RedactText(serverAddress, secrets)), port, curlResult);
  head.SetReason(reason);
  return head;
}

}  // namespace CurlDetails
}  // namespace Curl
}  // namespace Http
