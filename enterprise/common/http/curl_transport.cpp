/*
 * Sends HTTP requests through libcurl and returns or delivers their replies. A verb method makes a
 * fresh easy handle and chooses the method; PrepareAndPerformRequest then gathers what the
 * transfer needs in a heap-held request scope, and PerformRequest either hands that scope to the
 * executor or runs Execute on the calling thread. libcurl holds raw pointers into the scope (body,
 * headers, secrets, result), so the scope has to stay alive until the transfer ends. Requests of
 * one transport meet in its share object, guarded by the mutex array that the lock callbacks
 * index. With a completion callback, the outcome goes there and the caller gets a placeholder;
 * without one, the result is returned or the error thrown.
 */
#include "enterprise/common/http/curl_transport.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "core/common/assert.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_handle.h"
#include "enterprise/common/http/curl_log.h"
#include "enterprise/common/http/http_errors.h"
#include "enterprise/common/http/shared/curl_shared.h"

namespace Http {

namespace Curl {

namespace {

// Shared by all transports of the process. It is incremented before use, so the first request is
// logged as [1], and the number ties a closing line to its opening line.
std::atomic<unsigned long long> RequestIdCounter{0};

using Clock = std::chrono::steady_clock;

// Base64 of "user:password", as a Basic authorization carries it.
std::string BasicCredentials(const std::string& user, const std::string& password) {
  // For user "a" and password "b" this encodes "a:b", giving "YTpi".
  return CurlShared::Base64Encode(user + ":" + password);
}

// Installed only when the request has a progress callback, so that callback is called without a
// check. A return of 1 makes libcurl abort the transfer.
int CurlProgressCallback(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  return CurlShared::GuardedProgress([&] {
    auto* scope = static_cast<CurlDetails::RequestScope*>(data);
    bool abort = false;
    scope->progressCallback(dlTotal, dlNow, ulTotal, ulNow, &abort);
    return abort ? 1 : 0;
  });
}

// The body collector, with the cap on replies: a larger reply ends the transfer.
std::size_t SafeWriteCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  return CurlShared::GuardedData([&]() -> std::size_t {
    auto* scope = static_cast<CurlDetails::RequestScope*>(userData);
    // Compares with the room left rather than adding to the stored size, so the sum cannot
    // overflow. With 10 bytes of room, a chunk of 10 is taken and one of 11 is refused.
    if (size * count > CurlShared::MaxReplyBody - scope->result.body.size()) {
      // Returning fewer bytes than offered ends the transfer, but libcurl reports that as a plain
      // write error; the flag keeps the real reason.
      scope->bodyTooLarge = true;
      return 0;
    }
    return CurlDetails::WriteCallback(data, size, count, &scope->result);
  });
}

// The user data here is the scope's result, not the scope as in SafeWriteCallback;
// SetGeneralOptions sets the two pointers accordingly.
std::size_t SafeHeaderCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  return CurlShared::GuardedData([&] { return CurlDetails::HeaderCallback(data, size, count, userData); });
}

// Steps of a synchronous or handed-on request after its preparation: log, perform, make the error and
// the result, deliver them.
TransportResult Execute(CurlDetails::RequestScope& scope) {
  CURL* easy = scope.Easy();
  const unsigned long long number = ++RequestIdCounter;
  const Clock::time_point start = Clock::now();
  // Must be declared before the closing object, which refers to it from its destructor.
  const std::string url = CurlDetails::MaskSecrets(scope.url, scope.secrets);
  HTTP_CURL_LOG(2, LogChannel, "[%llu] +%s %s", number, scope.method, url.c_str());
  struct ClosingLine {
    const CurlDetails::RequestScope& scope;
    unsigned long long number;
    Clock::time_point start;
    const std::string& url;
    long status = 0;
    // Runs on leaving Execute, so the elapsed time includes the completion callback. A status of
    // 0, as after a failed transfer, leaves the closing line out.
    ~ClosingLine() {
      if (status == 0) return;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      HTTP_CURL_LOG(2, LogChannel, "[%llu] -%s %s, code: %ld, elapsed time %llums", number, scope.method, url.c_str(),
                    status, static_cast<unsigned long long>(elapsed));
    }
  } closing{scope, number, start, url};

  const CURLcode code = curl_easy_perform(easy);
  // libcurl would otherwise keep the pointer after the transfer; the message it has written stays
  // in the scope's buffer.
  CurlShared::SetOption(easy, CURLOPT_ERRORBUFFER, nullptr);
  Common::Error error = scope.MakeError(code);
  if (error.IsSuccess()) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    scope.result.status = status;
    // A copy of its own, because the result may be moved into the completion callback before the
    // closing line is written.
    closing.status = status;
    double total = 0;
    if (curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total) != CURLE_OK) total = 0;
    scope.result.totalTime = total;
    if (scope.readPerformanceMeters) scope.result.performanceMeters = ReadPerformanceMeters(easy);
  }
  // Errors go to the callback too and are not thrown, even when the request ran on the caller's
  // thread. The result is moved out, so the scope's result must not be used afterwards.
  if (scope.completionCallback) {
    scope.completionCallback(error, std::move(scope.result));
    return TransportWithSharedCaches::AsyncResponse();
  }
  if (error.IsError()) {
    _log_tracer_t* tracer = Logging_GetTracer();
    tracer->TraceError(tracer, LogChannel, 4, reinterpret_cast<const _log_error_t*>(&error));
    throw error;
  }
  return scope.result;
}

}  // namespace

// Leaves the token empty, which is what later makes PrepareAndPerformRequest use the login and
// password.
TransportWithSharedCaches::TransportWithSharedCaches(const ServerAddress& address, const Common::Credentials& credentials,
                                                     const std::shared_ptr<GlobalOptions>& options, Executor executor)
    : options_(options),
      serverAddress_(address.address),
      port_(address.port),
      credentials_(credentials),
      executor_(std::move(executor)) {
  InitShare();
}

TransportWithSharedCaches::TransportWithSharedCaches(const ServerAddress& address, const IdpToken::TokenInfo& token,
                                                     const std::shared_ptr<GlobalOptions>& options, Executor executor)
    : options_(options),
      serverAddress_(address.address),
      port_(address.port),
      tokenInfo_(token),
      executor_(std::move(executor)) {
  InitShare();
}

// libcurl refuses to free a share that an easy handle still uses, and a destructor can only log
// that. The mutexes are members, so they still exist while the cleanup calls the lock callbacks.
TransportWithSharedCaches::~TransportWithSharedCaches() {
  const CURLSHcode code = curl_share_cleanup(share_);
  if (code != CURLSHE_OK) HTTP_CURL_LOG(4, nullptr, "Failed to release curl cache, error %d", static_cast<int>(code));
}

// Called from the constructor bodies, when the mutexes already exist. The share has to be set up
// before the first request attaches to it, since libcurl rejects changes to a share in use.
void TransportWithSharedCaches::InitShare() {
  CurlShared::EnsureGlobalInit();
  share_ = curl_share_init();
  if (!share_) throw Common::Error(COMMON_LINE_TAG, Errors::InitializeError, "Failed to initialize curl share");
  // Results unchecked: a kind libcurl cannot share is simply not shared.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockCurlCache);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockCurlCache);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, &shareLocks_);
}

TransportResult TransportWithSharedCaches::AsyncResponse() {
  TransportResult result;
  // 100 is HTTP's interim "Continue", which sets the placeholder apart from final codes such as
  // 200 or 404.
  result.status = 100;
  return result;
}

// The method text matters beyond logging: SetGeneralOptions compares it with "HEAD" to leave out
// the limit on the announced length.
TransportResult TransportWithSharedCaches::Head(const TransportRequest& request) {
  Handle handle;
  CurlShared::SetOption(handle.Get(), CURLOPT_NOBODY, 1L);
  return PrepareAndPerformRequest(handle.ToShared(), "HEAD", request, false);
}

// A body in the request is ignored here.
TransportResult TransportWithSharedCaches::Get(const TransportRequest& request) {
  Handle handle;
  CurlShared::SetOption(handle.Get(), CURLOPT_HTTPGET, 1L);
  return PrepareAndPerformRequest(handle.ToShared(), "GET", request, false);
}

TransportResult TransportWithSharedCaches::Post(const TransportRequest& request) {
  Handle handle;
  CurlShared::SetOption(handle.Get(), CURLOPT_POST, 1L);
  // Keeps the request a POST after a 301, 302 or 303 redirect; libcurl would otherwise go on with
  // a GET.
  CurlShared::SetOption(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  return PrepareAndPerformRequest(handle.ToShared(), "POST", request, true);
}

// Sends the file as a one-part multipart form; the request's own body is ignored, because setting
// post fields would displace the form. The form moves into the scope, since libcurl reads it
// during the transfer.
TransportResult TransportWithSharedCaches::PostFile(const TransportRequest& request, const FileToUpload& file) {
  Handle handle;
  std::shared_ptr<curl_mime> form(curl_mime_init(handle.Get()), curl_mime_free);
  curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
  if (!part) throw Common::Error(COMMON_LINE_TAG, Errors::InitializeError, "Failed to initialize curl form");
  // Copies of the texts and the data: the form owns them.
  curl_mime_name(part, file.partName.empty() ? "filepart" : file.partName.c_str());
  curl_mime_type(part, file.contentType.c_str());
  curl_mime_filename(part, file.fileName.c_str());
  // The explicit size keeps file data with zero bytes whole.
  curl_mime_data(part, file.data.data(), file.data.size());
  CurlShared::SetOption(handle.Get(), CURLOPT_MIMEPOST, form.get());
  CurlShared::SetOption(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  return PrepareAndPerformRequest(handle.ToShared(), "POST", request, false, std::move(form));
}

TransportResult TransportWithSharedCaches::Put(const TransportRequest& request) {
  Handle handle;
  // Replaces only the method word. Underneath, the post fields set later make it a POST to
  // libcurl, which is why the redirect option below applies.
  CurlShared::SetOption(handle.Get(), CURLOPT_CUSTOMREQUEST, "PUT");
  CurlShared::SetOption(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  return PrepareAndPerformRequest(handle.ToShared(), "PUT", request, true);
}

TransportResult TransportWithSharedCaches::Delete(const TransportRequest& request) {
  Handle handle;
  CurlShared::SetOption(handle.Get(), CURLOPT_CUSTOMREQUEST, "DELETE");
  CurlShared::SetOption(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  // An empty body sets no post fields, so the DELETE goes out without a body, whereas Put and
  // Patch send one of length 0.
  return PrepareAndPerformRequest(handle.ToShared(), "DELETE", request, !request.body.empty());
}

// Built like Put: a custom method word over a POST transfer.
TransportResult TransportWithSharedCaches::Patch(const TransportRequest& request) {
  Handle handle;
  CurlShared::SetOption(handle.Get(), CURLOPT_CUSTOMREQUEST, "PATCH");
  CurlShared::SetOption(handle.Get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  return PrepareAndPerformRequest(handle.ToShared(), "PATCH", request, true);
}

// Fills the scope in an order that matters: credentials and URL first, then the secrets drawn from
// them, then the general options, then the shared ones. A Common::Error on the way goes to the
// completion callback if there is one, otherwise to the caller.
TransportResult TransportWithSharedCaches::PrepareAndPerformRequest(std::shared_ptr<void> handle, const char* method,
                                                                     const TransportRequest& request, bool withBody,
                                                                     std::shared_ptr<curl_mime> form) {
  auto scope = std::make_shared<CurlDetails::RequestScope>();
  scope->handle = std::move(handle);
  scope->form = std::move(form);
  CURL* easy = scope->Easy();
  try {
    CurlShared::SetOption(easy, CURLOPT_SHARE, share_);
    scope->headers = std::make_shared<CurlDetails::CurlHeaders>();
    if (!tokenInfo_.token.empty())
      scope->headers->AddHeader({Headers::Authorization, tokenInfo_.tokenType + " " + tokenInfo_.token});
    // The request's headers follow the token's Authorization header. libcurl does not copy the
    // list, so the scope owns it.
    scope->headers->AddHeaders(request.headers);
    if (scope->headers->Get()) CurlShared::SetOption(easy, CURLOPT_HTTPHEADER, scope->headers->Get());
    if (withBody) {
      static const char NoData[] = "";
      // Copied because libcurl keeps only a pointer to post fields, and an executor may run the
      // request after the caller's object is gone.
      scope->body = request.body;
      // Never a null pointer: libcurl would then read the body from standard input.
      CurlShared::SetOption(easy, CURLOPT_POSTFIELDS, scope->body.empty() ? NoData : scope->body.data());
      // With the length given, a body containing zero bytes is sent whole rather than cut at the
      // first one.
      CurlShared::SetOption(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(scope->body.size()));
    }
    // A token takes precedence; login and password are used only without one.
    if (tokenInfo_.token.empty()) CurlDetails::SetCredentials(*scope, credentials_);
    scope->result.host = serverAddress_;
    scope->result.port = port_;
    scope->url = CurlDetails::ComposeUrl(easy, serverAddress_, request.path, request.queryParameters);
    scope->port = port_;
    scope->serverAddress = serverAddress_;
    scope->method = method;
    scope->readPerformanceMeters = request.readPerformanceMeters;
    scope->progressCallback = request.progressCallback;
    scope->secrets = request.secrets;
    // Needs SetCredentials to have run, as that fills the scope's password. With a token the
    // password stays empty and is skipped.
    for (const std::string& secret : {tokenInfo_.token, scope->password, CurlDetails::UserInfoPassword(serverAddress_)}) {
      if (!secret.empty()) scope->secrets.push_back(secret);
    }
    // The Basic forms too, which a trace of echoed or forwarded headers would show.
    if (!scope->user.empty()) scope->secrets.push_back(BasicCredentials(scope->user, scope->password));
    if (options_) {
      const std::vector<std::string> proxySecrets = options_->ProxySecrets();
      scope->secrets.insert(scope->secrets.end(), proxySecrets.begin(), proxySecrets.end());
    }
    // DebugTraceCallback reads this vector during the transfer. Its address holds because the
    // scope stays in place on the heap.
    CurlShared::SetOption(easy, CURLOPT_DEBUGDATA, &scope->secrets);
    CurlDetails::SetGeneralOptions(*scope);
    // Comes after the general options so that the shared ones win: a configured time-out of 300
    // replaces the 120 seconds, while 0 leaves them.
    if (options_) options_->Set(easy);
    scope->completionCallback = request.completionCallback;
  } catch (const Common::Error& error) {
    if (!request.completionCallback) throw;
    request.completionCallback(error, TransportResult());
    return AsyncResponse();
  }
  // Outside the try block on purpose: an error thrown by the completion callback during the
  // transfer would otherwise be caught above and the callback called a second time.
  return PerformRequest(std::move(scope));
}

TransportResult TransportWithSharedCaches::PerformRequest(std::shared_ptr<CurlDetails::RequestScope> scope) {
  CURL* easy = scope->Easy();
  scope->result.status = 0;
  // libcurl requires a buffer of at least this size. The zeros make it read as empty text if no
  // message is written.
  scope->errorBuffer.assign(CURL_ERROR_SIZE, 0);
  CurlShared::SetOption(easy, CURLOPT_ERRORBUFFER, scope->errorBuffer.data());
  if (scope->progressCallback) {
    // libcurl leaves progress reporting off by default, so the callback would not be called
    // without this.
    CurlShared::SetOption(easy, CURLOPT_NOPROGRESS, 0L);
    CurlShared::SetOption(easy, CURLOPT_XFERINFODATA, scope.get());
    CurlShared::SetOption(easy, CURLOPT_XFERINFOFUNCTION, &CurlProgressCallback);
  }
  // Handing on needs both an executor and a completion callback, since the callback is the only
  // way to deliver a later result. With just one of them the request runs here and blocks.
  if (executor_ && scope->completionCallback) {
    executor_(std::move(scope));
    return AsyncResponse();
  }
  return Execute(*scope);
}

std::unique_ptr<Transport> CreateTransportWithSharedCaches(const ServerAddress& address, const IdpToken::TokenInfo& token,
                                                           const std::shared_ptr<GlobalOptions>& options,
                                                           Executor executor) {
  return std::make_unique<TransportWithSharedCaches>(address, token, options, std::move(executor));
}

// libcurl numbers the lock kinds from 1, with 0 for none, hence the index data - 1: cookies, kind
// 2, use mutex 1. Separate mutexes let one thread use the cookies while another uses the DNS
// cache.
void LockCurlCache(CURL*, curl_lock_data data, curl_lock_access, void* userData) {
  if (!(data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST)) {
    AssertionFailed("data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST", __FILE__, __LINE__);
    return;
  }
  (*static_cast<std::array<std::mutex, 7>*>(userData))[data - 1].lock();
}

void UnlockCurlCache(CURL*, curl_lock_data data, void* userData) {
  // The same test as in LockCurlCache, so a kind that was not locked there is not unlocked here.
  if (!(data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST)) {
    AssertionFailed("data != CURL_LOCK_DATA_NONE && data < CURL_LOCK_DATA_LAST", __FILE__, __LINE__);
    return;
  }
  (*static_cast<std::array<std::mutex, 7>*>(userData))[data - 1].unlock();
}

// libcurl gives these times in microseconds. Apart from the redirect time, they count from the
// start of the transfer and not from the previous step: nameLookup 10000 and connect 30000 mean
// that connecting took 20 ms.
PerformanceMeters ReadPerformanceMeters(CURL* handle) {
  auto read = [handle](CURLINFO info) {
    curl_off_t value = 0;
    // A value that cannot be read becomes 0 and so looks the same as a step that took no time.
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? static_cast<std::int64_t>(value) : 0;
  };
  PerformanceMeters meters;
  meters.nameLookup = read(CURLINFO_NAMELOOKUP_TIME_T);
  meters.connect = read(CURLINFO_CONNECT_TIME_T);
  meters.tlsHandshake = read(CURLINFO_APPCONNECT_TIME_T);
  meters.preTransfer = read(CURLINFO_PRETRANSFER_TIME_T);
  meters.startTransfer = read(CURLINFO_STARTTRANSFER_TIME_T);
  meters.redirect = read(CURLINFO_REDIRECT_TIME_T);
  return meters;
}

std::unique_ptr<Transport> TransportFactory::Create(const ServerAddress& address,
                                                    const Common::Credentials& credentials) const {
  // The empty executor means that requests run on the caller's thread, even those with a
  // completion callback. Transports of one factory share its option record.
  return std::make_unique<TransportWithSharedCaches>(address, credentials, options_, Executor());
}

std::unique_ptr<Transport> TransportFactory::Create(const ServerAddress& address, const IdpToken::TokenInfo& token) const {
  return CreateTransportWithSharedCaches(address, token, options_, Executor());
}

namespace CurlDetails {

void SetGeneralOptions(RequestScope& scope) {
  CURL* easy = scope.Easy();
  CurlShared::SetOption(easy, CURLOPT_CONNECTTIMEOUT, 20L);
  // Covers the whole transfer, including the up to 20 seconds allowed for connecting.
  CurlShared::SetOption(easy, CURLOPT_TIMEOUT, 120L);
  CurlShared::SetOption(easy, CURLOPT_URL, scope.url.c_str());
  // Overrides a port written in the URL; 0 leaves the choice to the URL or its scheme.
  CurlShared::SetOption(easy, CURLOPT_PORT, static_cast<long>(scope.port));
  CurlShared::SetOption(easy, CURLOPT_WRITEFUNCTION, &SafeWriteCallback);
  // The write callback needs the scope itself for the body limit: a reply that does not announce
  // its length is caught by the count in SafeWriteCallback.
  CurlShared::SetOption(easy, CURLOPT_WRITEDATA, &scope);
  // Bounded replies: one that announces more than the cap is refused before its body (a HEAD reply
  // announces the length of a body it does not send), and redirects end after a few.
  if (std::strcmp(scope.method, "HEAD") != 0)
    CurlShared::SetOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CurlShared::MaxReplyBody));
  CurlShared::SetOption(easy, CURLOPT_MAXREDIRS, CurlShared::MaxRedirects);
  CurlShared::SetOption(easy, CURLOPT_HEADERFUNCTION, &SafeHeaderCallback);
  CurlShared::SetOption(easy, CURLOPT_HEADERDATA, &scope.result);
}

void SetCredentials(RequestScope& scope, const Common::Credentials& credentials) {
  // Without a login no authentication is set up, and a password given alone is ignored.
  if (credentials.login.empty()) return;
  scope.user = Common::ToUtf8(credentials.login);
  scope.password = Common::ToUtf8(credentials.password);
  CurlShared::SetOption(scope.Easy(), CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  // Name and password are set separately, so a colon in either is not taken for the separator. The
  // UTF-8 copies stay in the scope for masking.
  CurlShared::SetOption(scope.Easy(), CURLOPT_USERNAME, scope.user.c_str());
  CurlShared::SetOption(scope.Easy(), CURLOPT_PASSWORD, scope.password.c_str());
}

// The caller must hold the scope until this returns. PerformRequest hands on only scopes with a
// completion callback, so transfer errors go there and are not thrown on the executor's thread.
void RunRequestScope(const std::shared_ptr<RequestScope>& scope) { (void)Execute(*scope); }  // delivered to the callback

}  // namespace CurlDetails

}  // namespace Curl
}  // namespace Http
