#include "qel/connection.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/common/unix/mutex.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/config_parser.h"
#include "qel/curl.h"
#include "qel/curl_pool.h"
#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"

namespace Qel {

std::string QelConnection::Perform(const QelRequest& request) {
  QelResponse response = PerformNoAnalyze(request);
  response.ThrowIfFailed();
  return std::move(response.body);
}

std::string CombineUrlParts(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (path.empty()) return base;
  const bool baseSlash = base.back() == '/';
  const bool pathSlash = path.front() == '/';
  if (baseSlash && pathSlash) return base + path.substr(1);
  if (!baseSlash && !pathSlash) return base + "/" + path;
  return base + path;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; empty when it has none.
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

bool IsLoopbackLocation(const std::string& location) {
  if (location.empty()) return true;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // A location without a scheme is taken as http, as the transfer would take it.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) return false;
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) return false;
  std::string host = UrlPart(url.get(), CURLUPART_HOST);
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address6);
  }
  in_addr address4{};
  return inet_pton(AF_INET, host.c_str(), &address4) == 1 && (ntohl(address4.s_addr) >> 24) == 127;
}

namespace {

const char StatusPath[] = "/api/agent/v1/status";
const char SocketBelowHome[] = "/var/run/vossik/vossik.sock";

// A variable that reads as a non-zero decimal number (leading digits, as atoi reads them).
bool EnvironmentNumberIsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) != 0;
}

// Options whose refusal changes nothing that matters: the transfer goes on with libcurl's default.
using CurlShared::SetOption;

struct ProgressRecord {
  const QelRequest* request;
  const CURLEasyHandlePool* pool;
};

int ProgressCallback(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  return CurlShared::GuardedProgress([&]() -> int {
    const auto* record = static_cast<const ProgressRecord*>(data);
    if (record->pool->Draining()) return 1;
    if (!record->request->progressCallback) return 0;
    std::uint8_t abort = 0;
    record->request->progressCallback(dlTotal, dlNow, ulTotal, ulNow, &abort, record->request->progressUserData);
    return abort;
  });
}

size_t ReadCallback(char* buffer, size_t size, size_t count, void* data) {
  auto* body = static_cast<std::string*>(data);
  if (!body || body->empty()) return 0;
  const size_t length = std::min(size * count, body->size());
  std::memcpy(buffer, body->data(), length);
  body->erase(0, length);
  return length;
}

// What libcurl's texts about a request must not show: the password it was handed.
std::vector<std::string> Secrets(const QelRequest& request) { return {request.password}; }

int DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* request) {
  return CurlShared::GuardedTrace([&] {
    if (type != CURLINFO_TEXT || size == 0) return;
    std::string text(data, size);
    if (text.back() == '\n') text.pop_back();
    // Over HTTP/2 libcurl echoes every request header here, the client's credentials included;
    // information lines quote addresses.
    text = CurlShared::MaskSecrets(text, Secrets(*static_cast<const QelRequest*>(request)),
                                   CurlShared::MaskedValue::Length);
    if (!text.empty()) Log(QEL_LOG_DEBUG, text, " (cURL handle ", static_cast<const void*>(handle), ")");
  });
}

class QelConnectionImpl : public QelConnection {
 public:
  QelConnectionImpl(const std::string& unit, const std::string& socketPath, unsigned short poolCapacity)
      : unit_(unit), socketPath_(socketPath), pool_(poolCapacity) {
    location_ = FetchLocation();
    Log(QEL_LOG_INFO, "vossik location: ", CurlShared::MaskUserInfoPassword(location_));
  }

  std::string GetUnitName() const override {
    if (!unit_.empty()) return unit_;
    const char* variable = std::getenv("VOSSIK_CONNECT_UNIT_NAME");
    if (variable && *variable) return variable;
    return GlobalSettings.unitName;
  }

  QelResponse PerformNoAnalyze(const QelRequest& request) override {
    CURLEasyHandlePool::BorrowedHandle handle = pool_.Borrow();
    return CurlRoundTrip(handle, request);
  }

  std::string GetQelLocation() const override {
    MutexLocker lock(mutex_);
    return location_;
  }

  void RefreshLocation() override {
    const std::string location = FetchLocation();
    Log(QEL_LOG_INFO, "Refreshed vossik location: ", CurlShared::MaskUserInfoPassword(location));
    MutexLocker lock(mutex_);
    location_ = location;
  }

  void AbortRunningRequests() override { pool_.RequestDrain(); }

 private:
  std::string FetchLocation() {
    QelRequest request;
    request.method = "GET";
    request.path = StatusPath;
    request.useUnixSocket = true;
    const std::string body = Perform(request);

    const picojson::object status = Json::ParseReplyObject(body, "can't parse json '", body);
    const picojson::value& location = Json::Member(status, "location");
    if (!location.is<std::string>()) {
      Log(QEL_LOG_ERR, "can't find 'location' field in json '", body, "'");
      throw QelErrorException(QEL_ERROR_BAD_RESPONSE, body);
    }
    // Credentials go to this address: a forged status reply must not send them elsewhere.
    if (!IsLoopbackLocation(location.get<std::string>())) {
      Log(QEL_LOG_ERR, "vossik location '", CurlShared::MaskUserInfoPassword(location.get<std::string>()),
          "' is not a loopback address");
      throw QelErrorException(QEL_ERROR_BAD_RESPONSE, body);
    }
    return location.get<std::string>();
  }

  std::string GetSocketPath() const {
    return socketPath_.empty() ? ConcatPath(GetHomePath(), SocketBelowHome) : socketPath_;
  }

  QelResponse CurlRoundTrip(void* handle, const QelRequest& request) {
    const std::string location = GetQelLocation();
    Log(QEL_LOG_DEBUG, "performing ", request.method, " request to ",
        CurlShared::MaskUserInfoPassword(CombineUrlParts(location, request.path)));

    std::string body = request.body;  // read by ReadCallback during the transfer
    SetMethodAndBody(handle, request, body);
    Curl::HeaderList headers;
    SetHeaders(handle, request, headers);
    SetTransport(handle, request, CombineUrlParts(location.empty() ? "http://localhost" : location, request.path));
    SetTimeouts(handle, request);

    Curl::ReplyBody responseBody;
    std::vector<std::string> responseHeaders;
    Curl::SetResponseBodyReceiver(handle, responseBody);
    Curl::SetResponseHeadersReceiver(handle, responseHeaders);
    // A reply that announces more than the receiver takes is refused before its body (a HEAD reply
    // announces the length of a body it does not send).
    if (request.method != "HEAD")
      SetOption(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CurlShared::MaxReplyBody));
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    SetOption(handle, CURLOPT_ERRORBUFFER, errorBuffer);

    ProgressRecord progress{&request, &pool_};
    CurlShared::SetCheckedOption(handle, CURLOPT_XFERINFODATA, &progress,
                                 "SetProgressCallback::setopt::CURLOPT_XFERINFODATA");
    CurlShared::SetCheckedOption(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback,
                                 "SetProgressCallback::setopt::CURLOPT_XFERINFOFUNCTION");
    CurlShared::SetCheckedOption(handle, CURLOPT_NOPROGRESS, 0L, "SetProgressCallback::setopt::CURLOPT_NOPROGRESS");

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) ThrowTransferFailure(request, result, errorBuffer, responseBody.overCap);

    long status = 0;
    (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);  // stays 0 when unknown
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK) retryAfter = 0;
    return QelResponse(request.method, request.path, static_cast<unsigned>(status), std::move(responseBody.text),
                       std::move(responseHeaders), CurlShared::RetryAfterMilliseconds(retryAfter));
  }

  // The method, and for every method but GET the body, which `body` holds during the transfer.
  static void SetMethodAndBody(void* handle, const QelRequest& request, std::string& body) {
    const std::string& method = request.method;
    if (method == "GET")
      SetOption(handle, CURLOPT_HTTPGET, 1L);
    else if (method == "POST")
      SetOption(handle, CURLOPT_POST, 1L);
    else if (method == "HEAD")
      SetOption(handle, CURLOPT_NOBODY, 1L);
    else if (method == "PUT" || method == "DELETE" || method == "PATCH")
      SetOption(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    else
      throw QelErrorException(QEL_ERROR_INVALID_ARGUMENT, "");
    if (method != "GET") {
      SetOption(handle, CURLOPT_READFUNCTION, ReadCallback);
      SetOption(handle, CURLOPT_READDATA, &body);
      SetOption(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
      SetOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }

  // The caller's header lines, the client's and the unit name's, into `headers`, which lives through
  // the transfer; refused before anything is sent when a value would split its line.
  void SetHeaders(void* handle, const QelRequest& request, Curl::HeaderList& headers) const {
    std::vector<std::string> lines = request.headers;
    lines.emplace_back("User-Agent: qel-c/1.0");
    const std::string unit = GetUnitName();
    if (!unit.empty()) lines.push_back("X-Unit-Name: " + unit);
    CheckHeaderLines(lines);
    for (const std::string& line : lines) Curl::AppendHeaderLine(headers, line, "CurlRoundTrip::headers");
    SetOption(handle, CURLOPT_HTTPHEADER, headers.Get());
  }

  // Where and how the request goes: the URL, its credentials, the socket, never a proxy, redirects,
  // the trace and the peer check.
  void SetTransport(void* handle, const QelRequest& request, const std::string& url) const {
    if (std::getenv("VOSSIK_FOLLOW_REDIRECT")) {
      SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
      SetOption(handle, CURLOPT_MAXREDIRS, CurlShared::MaxRedirects);
    }
    SetOption(handle, CURLOPT_URL, url.c_str());
    if (!request.user.empty()) SetOption(handle, CURLOPT_USERNAME, request.user.c_str());
    if (!request.password.empty()) SetOption(handle, CURLOPT_PASSWORD, request.password.c_str());
    // The agent core is on this machine: no request goes through a proxy, whatever the environment says
    // (a bypass list of names would miss 127.0.0.2 and the rest of the loopback network).
    SetOption(handle, CURLOPT_NOPROXY, "*");
    if (request.useUnixSocket) {
      SetOption(handle, CURLOPT_UNIX_SOCKET_PATH, GetSocketPath().c_str());
      if (!EnvironmentNumberIsSet("VOSSIK_REUSE_UNIX_SOCKETS")) SetOption(handle, CURLOPT_FORBID_REUSE, 1L);
    }
    SetOption(handle, CURLOPT_VERBOSE, GlobalSettings.logLevel == QEL_LOG_DEBUG ? 1L : 0L);
    SetOption(handle, CURLOPT_DEBUGFUNCTION, DebugCallback);
    SetOption(handle, CURLOPT_DEBUGDATA, &request);
    SetOption(handle, CURLOPT_SSL_VERIFYPEER, GlobalSettings.verifyPeer ? 1L : 0L);
    SetOption(handle, CURLOPT_HTTP09_ALLOWED, EnvironmentNumberIsSet("VOSSIK_CONNECT_HTTP09") ? 1L : 0L);
  }

  // The request's timeout, else the settings'; a hung agent core ends the request without limiting how
  // long a working one may take.
  static void SetTimeouts(void* handle, const QelRequest& request) {
    long timeoutMs = 0;
    if (request.timeoutMs > 0)
      timeoutMs = static_cast<long>(request.timeoutMs);
    else if (GlobalSettings.requestTimeoutMs > 0)
      timeoutMs = static_cast<long>(GlobalSettings.requestTimeoutMs);
    SetOption(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (GlobalSettings.agentCoreConnectTimeoutMs > 0)
      SetOption(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(GlobalSettings.agentCoreConnectTimeoutMs));
    if (GlobalSettings.agentCoreLowSpeedTimeS > 0) {
      SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
      SetOption(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(GlobalSettings.agentCoreLowSpeedTimeS));
    }
  }

  // A failed transfer as the library's error, logged: a reply above the cap (at its length or at its
  // bytes) names the cap; any other failure, a callback's included, keeps libcurl's text.
  [[noreturn]] static void ThrowTransferFailure(const QelRequest& request, CURLcode result, const char* errorBuffer,
                                                bool overCap) {
    const unsigned code = result == CURLE_UNSUPPORTED_PROTOCOL  ? QEL_ERROR_UNSUPPORTED_PROTOCOL
                          : result == CURLE_ABORTED_BY_CALLBACK ? QEL_ERROR_ABORTED
                                                                : QEL_ERROR_CONNECTION;
    const bool tooLarge = overCap || result == CURLE_FILESIZE_EXCEEDED;
    const std::string text = tooLarge         ? CurlShared::ReplyTooLargeText()
                             : errorBuffer[0] ? CurlShared::MaskSecrets(errorBuffer, Secrets(request))
                                              : curl_easy_strerror(result);
    const std::string timeout =
        request.timeoutMs > 0 ? " (with timeout " + std::to_string(request.timeoutMs) + "ms)" : std::string();
    Log(QEL_LOG_ERR, "failed to perform request ", request.method, " /", request.path, timeout, ": '", text, "'");
    throw QelErrorException(code, text);
  }

  const std::string unit_;
  const std::string socketPath_;
  std::string location_;
  CURLEasyHandlePool pool_;
  mutable std::mutex mutex_;
};

}  // namespace

std::shared_ptr<QelConnection> CreateQelConnection(const std::string& unit, const std::string& socket_path,
                                                   unsigned short pool_capacity) {
  return std::make_shared<QelConnectionImpl>(unit, socket_path, pool_capacity);
}

}  // namespace Qel
