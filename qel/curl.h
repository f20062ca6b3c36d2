#ifndef QEL_CURL_H
#define QEL_CURL_H

// One complete HTTP exchange on a libcurl easy handle, for the direct cloud client.

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/request.h"

namespace Qel {
namespace Curl {

// A failed libcurl call: its name, ": " and libcurl's text of the code.
using Exception = CurlShared::Exception;

// Throws Exception(code, callName) unless the code is CURLE_OK.
void CheckResult(CURLcode code, const char* callName);

using HeaderList = CurlShared::HeaderList;

// Appends a line; a failed allocation throws Exception(CURLE_OUT_OF_MEMORY, callName) and keeps the list.
void AppendHeaderLine(HeaderList& list, const std::string& line, const char* callName);

// A reply body as it arrives; `overCap` tells that the transfer ended because the body passed 8 MiB.
struct ReplyBody {
  std::string text;
  bool overCap = false;
};

// Empties `body` and makes the handle append every received body chunk to it; a reply above 8 MiB ends
// the transfer and sets `overCap`.
void SetResponseBodyReceiver(void* handle, ReplyBody& body);
// Empties `headers` and makes the handle append every received header line, cut at its first CR LF.
void SetResponseHeadersReceiver(void* handle, std::vector<std::string>& headers);

// Runs one exchange; HTTP error statuses are results, failures of libcurl throw Exception. `proxy` is
// read with Network::ProxyToUse: libcurl gets host, port and the scheme, and login and password in
// options of their own, encoded once (libcurl decodes them), so that they arrive as stored; a text of
// blanks means no proxy, one with a scheme or credentials but no host fails. A timeout below 1 ms
// takes the settings' request timeout, else none (HEAD: 5 seconds). libcurl's transfer trace goes to
// standard error with the values of credential and cookie headers replaced by their length; the
// trace, the error texts and the log line show neither the proxy's password nor that of a URL
// (CurlShared::MaskSecrets).
QelResponse Perform(void* handle, const std::string& proxy, bool verifyHost, bool verifyPeer, const std::string& method,
                    const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                    const std::chrono::milliseconds& timeout);

}  // namespace Curl
}  // namespace Qel

#endif
