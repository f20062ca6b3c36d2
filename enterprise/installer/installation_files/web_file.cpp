#include "enterprise/installer/installation_files/web_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/number_text.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/common/trim.h"
#include "core/file/file_errors.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "inst_supp/common/messages/services_texts.h"
#include "inst_supp/common/string_format.h"
#include "network/proxy_text.h"

COMMON_ERROR_KIND(CurlError, "Url,$module", {"Url", ::Common::ErrorField::AString});

namespace EnterpriseInstaller {

namespace WebFileDetail {
std::atomic<long> LowSpeedTimeSeconds{20};
}  // namespace WebFileDetail

namespace {

long long Percent(long long counter, long long total) { return total > 0 ? counter * 100 / total : 0; }

// Used by `Download`: turns the bytes that reached the target into the caller's counter and
// percentages, and polls the cancel event.
class InternalProgressReporter : public ProgressReporter {
 public:
  InternalProgressReporter(ProgressCallback* sink, const std::u16string& text, long long total, long long& counter,
                           Event* cancel, const long long* received)
      : sink_(sink), text_(text), total_(total), counter_(counter), cancel_(cancel), received_(received) {}

  // `dlNow` stands for the bytes of this attempt that the target took: bodies that are not written
  // (error pages, replies that cannot be used) are not counted.
  bool Report(double, double dlNow, double, double) override {
    const double now = received_ ? static_cast<double>(*received_) : dlNow;
    if (now > largest_) {
      counter_ += static_cast<long long>(now - largest_);
      sink_->Set(static_cast<unsigned>(Percent(counter_, total_)), text_);
      largest_ = now;
    }
    return cancel_->Wait(0);
  }

  // A new attempt: its bytes are counted from its own first byte on (those of the failed attempts
  // stay counted: they are in the target).
  void NewAttempt() { largest_ = 0; }

  // The target was emptied to take the whole file from its first byte: what it held no longer counts.
  void Restart(long long counterAtStart) {
    counter_ = counterAtStart;
    largest_ = 0;
  }

 private:
  ProgressCallback* sink_;
  std::u16string text_;
  long long total_;
  long long& counter_;
  Event* cancel_;
  const long long* received_;
  double largest_ = 0;
};

// Used by `Read`: only polls the file's own cancel event.
class CancellableProgressReporter : public ProgressReporter {
 public:
  explicit CancellableProgressReporter(Event* cancel) : cancel_(cancel) {}
  bool Report(double, double, double, double) override { return cancel_->Wait(0); }

 private:
  Event* cancel_;
};

// The progress reporter and body writer of one call, for as long as it runs; afterwards the handle
// is left without callbacks into objects of the finished call.
class TransferCallbacks {
 public:
  using Writer = std::size_t (*)(char*, std::size_t, std::size_t, void*);
  TransferCallbacks(CurlFile::CurlEasy& easy, ProgressReporter* reporter, Writer writer, void* writeData,
                    ProgressReporter*& active)
      : easy_(easy), active_(active) {
    active_ = reporter;
    easy_.SetOpt(CURLOPT_NOPROGRESS, 0L);
    easy_.SetOpt(CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&WebFile::InternalProgressCallback));
    easy_.SetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(reporter));
    easy_.SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(writer));
    easy_.SetOpt(CURLOPT_WRITEDATA, writeData);
  }
  ~TransferCallbacks() {
    active_ = nullptr;
    easy_.SetOpt(CURLOPT_NOPROGRESS, 1L);
    easy_.SetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    easy_.SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&WebFile::DiscardCallback));
    easy_.SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  }
  TransferCallbacks(const TransferCallbacks&) = delete;
  TransferCallbacks& operator=(const TransferCallbacks&) = delete;

 private:
  CurlFile::CurlEasy& easy_;
  ProgressReporter*& active_;
};

Common::Error TransportReason(const Common::LineTag& tag, CURLcode code) {
  return Common::Error(tag, WebFileError::Transport, curl_easy_strerror(code));
}

// The proxy answered the CONNECT with 407: it is named, the credentials are not. The host is
// outside text (environment, registry, the proxy window); the text is UTF-8.
Common::Error ProxyAuthenticationReason(const Common::LineTag& tag, const Network::HttpProxySettings& proxy) {
  const Network::ProxyText use = Network::ProxyToUse(proxy);
  const bool sent = !use.login.empty() && !use.password.empty();
  const std::string source = proxy.variable.empty() ? std::string() : " (" + proxy.variable + ")";
  const std::string text = "The proxy " + Common::EscapeOutsideText(use.host) + ":" + std::to_string(use.port) + source +
                           (sent ? " refused the credentials" : " asks for credentials") + " (HTTP 407)";
  return Common::Error(tag, WebFileError::Transport, Common::FromUtf8(text).c_str());
}

// A proxy that cannot be used (Network::Unusable says why): refused rather than sent direct. Named as
// the proxy window shows its address, without a user part; the text is UTF-8.
Common::Error UnusableProxyReason(const Common::LineTag& tag, const Network::HttpProxySettings& proxy,
                                  const std::string& why) {
  const std::string shown = Common::Trim(Network::HostForDisplay(Network::ProxyAddress(proxy)));
  const std::string text = "The proxy's address " +
                           (shown.empty() ? std::string("(a user part alone)") : Common::EscapeOutsideText(shown)) +
                           " " + why;
  return Common::Error(tag, WebFileError::Transport, Common::FromUtf8(text).c_str());
}

Common::Error ResponseCodeReason(const Common::LineTag& tag, long status) {
  const std::u16string text = InstSupp::FormatString(
      GetTextFromMessageFile(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_RESPONSE_CODE_FROM_SERVER), status);
  return Common::Error(tag, WebFileError::ResponseCode, text.c_str());
}

[[noreturn]] void ThrowSeekError(const Common::LineTag& tag, ro_file* target) {
  Common::Error error = FileError::Make(tag, FileError::SeekError);
  error.SetReason(target->LastError);
  target->LastError = Common::Success;
  throw error;
}

std::string UrlOf(const Common::Error& error) {
  const char* url = error.GetAString("Url");
  return url ? url : "";
}

long long LeadingNumber(const std::string& text) {
  long long value = 0;
  Core::FromString(text.c_str(), value);
  return value;
}

// A header's decimal number: InvalidNumber when it holds anything but digits or does not fit.
constexpr long long InvalidNumber = -2;
long long DecimalNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return InvalidNumber;
  long long value = 0;
  for (const char digit : text) {
    if (value > (std::numeric_limits<long long>::max() - (digit - '0')) / 10) return InvalidNumber;
    value = value * 10 + (digit - '0');
  }
  return value;
}

// Larger than any package: a probed size above it is the server's mistake.
constexpr long long MaxFileSize = 4LL << 30;

// The reason of an attempt that failed because of what the server answered, not because of the
// transfer: what it answered against what the probe said.
Common::Error ReplyReason(const Common::LineTag& tag, long status, long long announced, long long received,
                          long long size) {
  const std::string length = announced >= 0 ? std::to_string(announced) : "none";
  const std::string text = "Unusable reply from the server: status " + std::to_string(status) + ", announced length " +
                           length + ", " + std::to_string(received) + " bytes received of the file's " +
                           std::to_string(size);
  return Common::Error(tag, WebFileError::Transport, text.c_str());
}

}  // namespace

// The state of one `Download` attempt, shared with the write callback.
struct WebFile::DownloadAttempt {
  WebFile* file;
  ro_file* target;
  InternalProgressReporter* reporter;
  long long counterAtStart;
  long long position = 0;  // where the reply's first byte belongs in the target
  long long written = 0;   // bytes of this attempt in the target
  long long received = 0;  // bytes of this attempt's reply, written or not
  bool decided = false;
  bool accepted = false;
  bool whole = false;     // a 200 reply: it counts only when it delivers the whole file
  bool stale = false;     // a file of another size: what the target holds belongs to another version
  bool tooLong = false;   // the reply ran past the probed size

  void Begin(long long at) {
    position = at;
    written = 0;
    received = 0;
    decided = false;
    accepted = false;
    whole = false;
    stale = false;
    tooLong = false;
  }
};

WebFile::WebFile(const std::string& url, const std::string& caBundlePath,
                 std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry)
    : easy_(std::make_unique<CurlFile::CurlEasyImpl>()),
      proxy_(std::move(proxy)),
      retry_(std::move(retry)),
      cancel_(false, false),
      url_(url) {
  easy_->SetOpt(CURLOPT_URL, url_.c_str());
  easy_->SetOpt(CURLOPT_SSL_VERIFYPEER, 1L);
  easy_->SetOpt(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundlePath.empty()) {
    easy_->SetOpt(CURLOPT_CAINFO, caBundlePath.c_str());
    easy_->SetOpt(CURLOPT_CERTINFO, 1L);
    easy_->SetOpt(CURLOPT_SSL_CTX_FUNCTION, reinterpret_cast<void*>(&SslCtxCallback));
    easy_->SetOpt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
  }
  easy_->SetOpt(CURLOPT_FOLLOWLOCATION, 1L);
  // HTTPS only: neither the address nor a redirect takes the transfer to plain HTTP or another
  // protocol, and an address without a scheme means https.
  easy_->SetOpt(CURLOPT_PROTOCOLS_STR, "https");
  easy_->SetOpt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  easy_->SetOpt(CURLOPT_DEFAULT_PROTOCOL, "https");
  easy_->SetOpt(CURLOPT_MAXREDIRS, CurlShared::MaxRedirects);
  easy_->SetOpt(CURLOPT_ACCEPT_ENCODING, "identity");
  easy_->SetOpt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  easy_->SetOpt(CURLOPT_LOW_SPEED_TIME, WebFileDetail::LowSpeedTimeSeconds.load(std::memory_order_relaxed));
  easy_->SetOpt(CURLOPT_NOPROGRESS, 1L);
  easy_->SetOpt(CURLOPT_HEADERFUNCTION, reinterpret_cast<void*>(&HeaderCallback));
  easy_->SetOpt(CURLOPT_HEADERDATA, static_cast<void*>(this));
  // The probes' bodies (one byte of the size request) are dropped, never written to standard output.
  easy_->SetOpt(CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&DiscardCallback));
  easy_->SetOpt(CURLOPT_NOBODY, 1L);

  // No attempt, and no retry, for an address that can never be used.
  const Common::Error address = Http::Curl::CheckHttpsAddress(url_);
  if (address.IsError()) {
    RecordRefusal(address);
    return;
  }
  if (!PerformWithRetries(false)) return;
  ResolveSize();
  if (!HasError()) easy_->SetOpt(CURLOPT_NOBODY, 0L);
}

WebFile::~WebFile() = default;

void WebFile::ResolveSize() {
  if (identity_) {
    size_ = announcedLength_;
    return;
  }
  easy_->SetOpt(CURLOPT_NOBODY, 0L);
  easy_->SetOpt(CURLOPT_RANGE, "0-0");
  if (PerformWithRetries(true)) size_ = rangeTotal_;
}

bool WebFile::PerformWithRetries(bool rangeProbe) {
  for (;;) {
    InitHttpProxySettings();
    Common::Error error = Perform();
    if (error.IsSuccess()) error = CheckProbedSize(rangeProbe);
    if (error.IsSuccess()) return true;
    if (!retry_->RetryOnError(UrlOf(error), error)) {
      RecordRefusal(error);
      return false;
    }
  }
}

void WebFile::ForgetReply() {
  status_ = 0;
  identity_ = true;
  announcedLength_ = 0;
  replyLength_ = -1;
  rangeTotal_ = 0;
  rangeTotalNumber_ = 0;
  rangeStart_ = -1;
}

Common::Error WebFile::CheckProbedSize(bool rangeProbe) {
  // The total of the one-byte range ('*' is 0); of the HEAD reply its length, unless it is encoded (the
  // size then comes from the range).
  const long long probed = rangeProbe ? rangeTotalNumber_ : identity_ ? replyLength_ : 0;
  if (probed != InvalidNumber && probed <= MaxFileSize) return Common::Success;
  return AttemptError(COMMON_LINE_TAG, Common::Error(COMMON_LINE_TAG, WebFileError::Transport,
                                                     ("The server announced a file size that is not a number or is "
                                                      "above " + std::to_string(MaxFileSize) + " bytes")
                                                         .c_str()));
}

void WebFile::InitHttpProxySettings() {
  const Network::ProxyText use = Network::ProxyToUse(*proxy_);
  // No proxy is no proxy: libcurl would otherwise take one from the environment on its own, also an
  // entry the record's loader refused. A proxy without a host is refused in Perform.
  if (use.host.empty()) {
    easy_->SetOpt(CURLOPT_PROXY, "");
    return;
  }
  // Parts of their own: libcurl reads neither credentials nor a port out of the host. The proxy's
  // certificate and name are checked as libcurl does by default, against the system's trust store:
  // the package's CA bundle is for the server only.
  easy_->SetOpt(CURLOPT_PROXY, (use.scheme + "://" + use.host).c_str());
  easy_->SetOpt(CURLOPT_PROXYPORT, use.port);
  easy_->SetOpt(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  if (!use.login.empty() && !use.password.empty()) {
    // Separate options: a ':' or a placeholder in either reaches the proxy as it is. libcurl
    // percent-decodes both, so they are given encoded once and arrive as typed ("%41" stays).
    easy_->SetOpt(CURLOPT_PROXYUSERNAME, CurlShared::Escape(use.login).c_str());
    easy_->SetOpt(CURLOPT_PROXYPASSWORD, CurlShared::Escape(use.password).c_str());
  } else {
    easy_->SetOpt(CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
    easy_->SetOpt(CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
  }
}

Common::Error WebFile::AttemptError(const Common::LineTag& tag, const Common::Error& reason) {
  char* effective = nullptr;
  std::string url;
  if (easy_->GetInfo(CURLINFO_EFFECTIVE_URL, effective) == CURLE_OK && effective) url = effective;
  // The address of the command line or of a redirect: its password hidden, its line breaks escaped.
  url = Common::EscapeOutsideText(
      Http::Curl::CurlDetails::MaskSecrets(url, {Http::Curl::CurlDetails::UserInfoPassword(url)}));
  Common::Error error = Common::MakeError(
      tag, WebFileError::CantGetFile, _ErrorMetaclass_CurlError,
      GetTextFromMessageFile(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_CANT_GET_FILE_BY_URL), url);
  error.SetReason(reason);
  return error;
}

void WebFile::RecordRefusal(const Common::Error& attemptError) {
  LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  LastError.SetReason(attemptError);
}

Common::Error WebFile::Perform() {
  if (activeReporter_) activeReporter_->failed = false;
  const std::string unusable = Network::Unusable(Network::ProxyToUse(*proxy_));
  if (!unusable.empty()) return AttemptError(COMMON_LINE_TAG, UnusableProxyReason(COMMON_LINE_TAG, *proxy_, unusable));
  const CURLcode code = easy_->Perform();
  if (code == CURLE_ABORTED_BY_CALLBACK && !(activeReporter_ && activeReporter_->failed)) {
    throw Common::Error(COMMON_LINE_TAG, WebFileError::Canceled,
                        GetTextFromMessageFile(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_CANCELED));
  }
  if (code != CURLE_OK) return AttemptError(COMMON_LINE_TAG, ProxyOrTransportReason(code));
  long status = 0;
  easy_->GetInfo(CURLINFO_RESPONSE_CODE, status);
  if (status < 400) return Common::Success;
  return AttemptError(COMMON_LINE_TAG, ResponseCodeReason(COMMON_LINE_TAG, status));
}

Common::Error WebFile::ProxyOrTransportReason(CURLcode code) {
  const Network::HttpProxySettings& proxy = *proxy_;
  long connectCode = 0;
  long port = 0;
  if (!proxy.host.empty() && easy_->GetInfo(CURLINFO_HTTP_CONNECTCODE, connectCode) == CURLE_OK && connectCode == 407)
    return ProxyAuthenticationReason(COMMON_LINE_TAG, proxy);
  // A failure on the proxy's own connection: no answer to CONNECT yet, and the connection was the proxy's.
  const Network::ProxyText use = Network::ProxyToUse(proxy);
  const bool withProxy = use.scheme == "https" && !use.host.empty() &&
                         easy_->GetInfo(CURLINFO_HTTP_CONNECTCODE, connectCode) == CURLE_OK && connectCode == 0 &&
                         easy_->GetInfo(CURLINFO_PRIMARY_PORT, port) == CURLE_OK && port == use.port;
  if (!withProxy) return TransportReason(COMMON_LINE_TAG, code);
  // Host and port only: the credentials stay out of the text. The host is the environment's.
  const std::string source = proxy.variable.empty() ? std::string() : " (" + proxy.variable + ")";
  const std::string text = "TLS with the HTTPS proxy " + Common::EscapeOutsideText(use.host) + ":" +
                           std::to_string(use.port) + source + " failed: " + curl_easy_strerror(code);
  // The text is UTF-8, which the narrow constructor would read as Latin-1.
  std::u16string wide;
  (void)Common::ConvertFromUtf8(wide, text.c_str());
  return Common::Error(COMMON_LINE_TAG, WebFileError::Transport, wide.c_str());
}

Common::Error WebFile::CheckReply(long long position, bool wholeFileAllowed) {
  long status = 0;
  easy_->GetInfo(CURLINFO_RESPONSE_CODE, status);
  if (status == 206 && rangeStart_ == position) return Common::Success;
  if (status == 200 && wholeFileAllowed) return Common::Success;
  if (status == 200 || status == 206) return AttemptError(COMMON_LINE_TAG, TransportReason(COMMON_LINE_TAG, CURLE_RANGE_ERROR));
  return AttemptError(COMMON_LINE_TAG, ResponseCodeReason(COMMON_LINE_TAG, status));
}

void WebFile::Download(ProgressCallback& progress, const std::u16string& text, ro_file* target, long long total,
                       long long& counter, Event& cancel) {
  DownloadAttempt attempt{this, target, nullptr, counter};
  InternalProgressReporter reporter(&progress, text, total, counter, &cancel, &attempt.written);
  attempt.reporter = &reporter;
  TransferCallbacks callbacks(*easy_, &reporter, &WriteToDiskCallback, &attempt, activeReporter_);

  const long long held = target->Size();
  if (held > size_) {
    target->Truncate(0);
    if (target->HasError()) ThrowSeekError(COMMON_LINE_TAG, target);
  } else if (held > 0) {
    counter += held;
    progress.Set(static_cast<unsigned>(Percent(counter, total)), text);
    if (held == size_) return;
  }

  for (;;) {
    const long long position = target->Size();
    if (!(position < size_)) {
      throw Common::Error(COMMON_LINE_TAG, WebFileError::Internal,
                          GetTextFromMessageFile(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_INTERNAL));
    }
    target->SeekEnd(0);
    if (target->HasError()) ThrowSeekError(COMMON_LINE_TAG, target);
    Seek(position);
    char range[64];
    std::snprintf(range, sizeof range, "%lli-%lli", position, size_ - 1);
    easy_->SetOpt(CURLOPT_RANGE, range);
    attempt.Begin(position);
    reporter.NewAttempt();
    ForgetReply();

    InitHttpProxySettings();
    Common::Error error = Perform();
    // A reply without a body is decided on at its end.
    if (!attempt.decided && (error.IsSuccess() || status_ == 200 || status_ == 206)) Decide(attempt);
    const bool complete = target->Size() == size_;
    // A reply that cannot be used is the server's fault, whatever libcurl made of it: one not written,
    // one that ran past the file's end, a whole file that is not whole.
    const bool unusable = attempt.tooLong || (attempt.decided && !attempt.accepted && status_ < 400) ||
                          (attempt.whole && attempt.accepted && error.IsSuccess() && !complete);
    if (unusable)
      error = AttemptError(COMMON_LINE_TAG, ReplyReason(COMMON_LINE_TAG, status_, replyLength_ >= 0 ? replyLength_ : -1,
                                                        attempt.received, size_));
    else if (error.IsSuccess() && !complete)
      error = AttemptError(COMMON_LINE_TAG, TransportReason(COMMON_LINE_TAG, CURLE_PARTIAL_FILE));
    if (error.IsSuccess()) return;
    // The bytes of a 200 reply count only when it brought the whole file, and those of another version
    // of the file never: the target starts again from its first byte.
    if ((attempt.whole || attempt.stale) && target->Size() > 0) {
      target->Truncate(0);
      if (target->HasError()) ThrowSeekError(COMMON_LINE_TAG, target);
      reporter.Restart(attempt.counterAtStart);
    }
    if (!retry_->RetryOnError(UrlOf(error), error)) {
      RecordRefusal(error);
      return;
    }
  }
}

void WebFile::Decide(DownloadAttempt& attempt) {
  attempt.decided = true;
  ro_file* target = attempt.target;
  if (status_ == 206 && rangeStart_ == attempt.position) {
    // The range asked for, of a file of another size: what the target holds is of another version.
    attempt.stale = rangeTotalNumber_ != size_;
    attempt.accepted = !attempt.stale;
    return;
  }
  // A 200 is the whole file from its first byte, whatever range was asked; one that announces another
  // length is not this file.
  if (status_ == 200 && replyLength_ != InvalidNumber && (replyLength_ < 0 || replyLength_ == size_)) {
    if (attempt.position > 0) {
      target->Truncate(0);
      if (!target->HasError()) target->SeekEnd(0);
      if (target->HasError()) return;  // the write callback then fails the attempt
      attempt.position = 0;
      position_ = 0;
      attempt.reporter->Restart(attempt.counterAtStart);
    }
    attempt.accepted = true;
    attempt.whole = true;
    return;
  }
  if (status_ == 200) attempt.whole = true;  // empties what the target holds
}

void WebFile::Read(void* buffer, std::size_t length, std::size_t& done) {
  done = 0;
  const long long end = std::min(position_ + static_cast<long long>(length), size_);
  if (length == 0 || HasError() || !(position_ < end)) return;
  if (static_cast<long long>(readBuffer_.size()) == size_) {
    std::memcpy(buffer, readBuffer_.data() + position_, static_cast<std::size_t>(end - position_));
    done = static_cast<std::size_t>(end - position_);
    position_ = end;
    return;
  }
  CancellableProgressReporter reporter(&cancel_);
  TransferCallbacks callbacks(*easy_, &reporter, &WriteToMemoryCallback, &readBuffer_, activeReporter_);
  char range[64];
  std::snprintf(range, sizeof range, "%lli-%lli", position_, end - 1);
  easy_->SetOpt(CURLOPT_RANGE, range);
  for (;;) {
    readBuffer_.clear();
    InitHttpProxySettings();
    Common::Error error = Perform();
    if (error.IsSuccess()) error = CheckReply(position_, true);
    if (error.IsSuccess()) {
      long status = 0;
      easy_->GetInfo(CURLINFO_RESPONSE_CODE, status);
      const long long start = status == 206 ? 0 : position_;
      const long long available = std::max(0LL, static_cast<long long>(readBuffer_.size()) - start);
      const long long n = std::min(end - position_, available);
      if (n > 0) std::memcpy(buffer, readBuffer_.data() + start, static_cast<std::size_t>(n));
      done = static_cast<std::size_t>(n);
      position_ += n;
      return;
    }
    if (!retry_->RetryOnError(UrlOf(error), error)) {
      RecordRefusal(error);
      return;
    }
  }
}

long long WebFile::Seek(long long position) { return position_ = position; }

long long WebFile::SeekRel(long long delta) { return position_ += delta; }

long long WebFile::SeekEnd(long long delta) { return position_ = Size() + delta; }

std::size_t WebFile::HeaderCallback(char* data, std::size_t size, std::size_t count, void* file) {
  return CurlShared::GuardedData([&]() -> std::size_t {
    WebFile& self = *static_cast<WebFile*>(file);
    std::string line(data, size * count);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    if (line.rfind("http/", 0) == 0) {
      // A new response (a redirect, an interim reply, the proxy's answer, the final one): nothing
      // of an earlier one applies to it.
      self.ForgetReply();
      const std::size_t blank = line.find(' ');
      self.status_ = blank == std::string::npos ? 0 : static_cast<long>(LeadingNumber(line.substr(blank)));
      return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return size * count;
    const std::string name = line.substr(0, colon);
    const std::string value = Common::Trim(line.substr(colon + 1));
    if (name == "content-encoding") {
      self.identity_ = value == "identity";
    } else if (name == "content-length") {
      self.announcedLength_ = LeadingNumber(value);
      self.replyLength_ = DecimalNumber(value);
    } else if (name == "content-range") {
      const std::size_t slash = value.rfind('/');
      const std::string totalText = slash == std::string::npos ? value : value.substr(slash + 1);
      self.rangeTotal_ = LeadingNumber(totalText);
      self.rangeTotalNumber_ = totalText == "*" ? 0 : DecimalNumber(totalText);
      // "bytes FIRST-LAST/TOTAL"; "bytes */TOTAL" has no first byte.
      const std::size_t digits = value.find_first_of("0123456789*/");
      self.rangeStart_ = digits != std::string::npos && std::isdigit(static_cast<unsigned char>(value[digits]))
                             ? LeadingNumber(value.substr(digits))
                             : -1;
    }
    return size * count;
  });
}

std::size_t WebFile::WriteToDiskCallback(char* data, std::size_t size, std::size_t count, void* attemptData) {
  const std::size_t bytes = size * count;
  return CurlShared::GuardedData([&]() -> std::size_t {
    DownloadAttempt& attempt = *static_cast<DownloadAttempt*>(attemptData);
    WebFile& self = *attempt.file;
    ro_file* target = attempt.target;
    if (!attempt.decided) self.Decide(attempt);
    attempt.received += static_cast<long long>(bytes);
    // Error pages and replies for another range are read and dropped; the checks after the transfer
    // turn them into the attempt's failure.
    if (!attempt.accepted) return bytes;
    if (attempt.position + attempt.written + static_cast<long long>(bytes) > self.size_) {
      attempt.tooLong = true;
      return 0;
    }
    target->o_file::Write(data, bytes);
    if (target->HasError()) return 0;
    attempt.written += static_cast<long long>(bytes);
    return bytes;
  });
}

std::size_t WebFile::WriteToMemoryCallback(char* data, std::size_t size, std::size_t count, void* buffer) {
  return CurlShared::GuardedData([&] {
    auto& bytes = *static_cast<std::vector<char>*>(buffer);
    bytes.insert(bytes.end(), data, data + size * count);
    return size * count;
  });
}

std::size_t WebFile::DiscardCallback(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int WebFile::InternalProgressCallback(void* reporter, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                      curl_off_t ulNow) {
  auto* self = static_cast<ProgressReporter*>(reporter);
  // A sink that throws ends the transfer, as any callback's exception does; the attempt then fails
  // as a transfer fault, not as a cancellation.
  return CurlShared::GuardedProgress(
      [&] {
        return self->Report(static_cast<double>(dlTotal), static_cast<double>(dlNow), static_cast<double>(ulTotal),
                            static_cast<double>(ulNow))
                   ? 1
                   : 0;
      },
      &self->failed);
}

CURLcode WebFile::SslCtxCallback(CURL*, void*, void*) { return CURLE_OK; }

}  // namespace EnterpriseInstaller
