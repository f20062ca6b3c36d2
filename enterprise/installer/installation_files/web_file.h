#ifndef ENTERPRISE_INSTALLER_INSTALLATION_FILES_WEB_FILE_H
#define ENTERPRISE_INSTALLER_INSTALLATION_FILES_WEB_FILE_H

// One file on an HTTP(S) server as a read-only random-access file, and above all its download into a
// local file: resumed from what the target already holds, retried as the policy allows, cancellable
// from another thread, with progress. One object serves one URL over one libcurl handle, whose
// connection serves every request of the object; everything runs on the calling thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "core/common/unix/event.h"
#include "core/file/file.h"
#include "enterprise/installer/installation_files/curl_file.h"
#include "enterprise/installer/installation_files/progress_callback.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "network/http_proxy_settings.h"

namespace EnterpriseInstaller {

// Codes of the remote installer file.
namespace WebFileError {
constexpr unsigned Internal = 0x1760001;        // the target already holds the whole remote file
constexpr unsigned Transport = 0x1760005;       // libcurl's text
constexpr unsigned Canceled = 0x1760006;        // the cancel event was signalled
constexpr unsigned CantGetFile = 0x176001C;     // every failed attempt; kind CurlError, field "Url"
constexpr unsigned ResponseCode = 0x176001D;    // an HTTP status the download cannot use
}  // namespace WebFileError

// Told about transfer progress by libcurl; true aborts the transfer.
class ProgressReporter : public Common::NonCopyable {
 public:
  virtual ~ProgressReporter() = default;
  virtual bool Report(double dlTotal, double dlNow, double ulTotal, double ulNow) = 0;

  // Report threw during the current transfer, which therefore ended.
  bool failed = false;
};

// For tests of stalled transfers: a transfer slower than 1 byte per second for this many seconds fails
// (20; a shorter time makes such a test wait less). Read when a remote file is made.
namespace WebFileDetail {
extern std::atomic<long> LowSpeedTimeSeconds;
}  // namespace WebFileDetail

class WebFile : public ri_file {
 public:

  // Probes the size (HEAD, then a one-byte range request when the reply is encoded). Never throws for
  // network trouble: a probe that finally fails is the file's last error, and the size stays 0.
  WebFile(const std::string& url, const std::string& caBundlePath, std::shared_ptr<Network::HttpProxySettings> proxy,
          std::shared_ptr<QueryRetry> retry);
  ~WebFile() override;

  using i_file::Read;
  void Read(void* buffer, std::size_t length, std::size_t& done) override;
  long long Seek(long long position) override;
  long long SeekRel(long long delta) override;
  long long SeekEnd(long long delta) override;
  long long Size() override { return size_; }

  // Downloads what `target` (open for writing; its size is what is already held) lacks of the remote
  // file. `counter` grows by the bytes accounted for, `progress` gets counter × 100 / total. A refused
  // retry becomes this object's last error and the call returns; cancellation and a target that
  // cannot be positioned, or that already holds the whole file, are thrown.
  void Download(ProgressCallback& progress, const std::u16string& text, ro_file* target, long long total,
                long long& counter, Event& cancel);

  // libcurl callbacks.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* file);
  static std::size_t WriteToDiskCallback(char* data, std::size_t size, std::size_t count, void* attempt);
  static std::size_t WriteToMemoryCallback(char* data, std::size_t size, std::size_t count, void* buffer);
  static std::size_t DiscardCallback(char* data, std::size_t size, std::size_t count, void* unused);
  static int InternalProgressCallback(void* reporter, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                      curl_off_t ulNow);
  static CURLcode SslCtxCallback(CURL* curl, void* sslContext, void* userData);

  struct DownloadAttempt;

 private:
  void InitHttpProxySettings();
  Common::Error Perform();
  // The reason of a failed transfer; one that failed with an HTTPS proxy names the proxy.
  Common::Error ProxyOrTransportReason(CURLcode code);
  // The attempt loop of the probes: false when the policy gave up (the last error is then set).
  bool PerformWithRetries(bool rangeProbe);
  void ResolveSize();
  // The failure of an attempt whose transfer succeeded but whose reply cannot be used; success when
  // it can.
  Common::Error CheckReply(long long position, bool wholeFileAllowed);
  // Whether the probe's reply gives a size that can be used (a decimal number up to 4 GiB).
  Common::Error CheckProbedSize(bool rangeProbe);
  // Whether the reply of a download attempt is written to the target, on its first byte (or at its
  // end, when it has none).
  void Decide(DownloadAttempt& attempt);
  // What is known of the current response: nothing yet.
  void ForgetReply();
  Common::Error AttemptError(const Common::LineTag& tag, const Common::Error& reason);
  void RecordRefusal(const Common::Error& attemptError);

  std::unique_ptr<CurlFile::CurlEasy> easy_;
  // The progress reporter of the transfer under way, if any.
  ProgressReporter* activeReporter_ = nullptr;
  std::shared_ptr<Network::HttpProxySettings> proxy_;
  std::shared_ptr<QueryRetry> retry_;
  long long position_ = 0;
  long long size_ = 0;
  Event cancel_;
  std::vector<char> readBuffer_;
  // From the headers of the current response; reset at each status line.
  bool identity_ = true;
  long long announcedLength_ = 0;
  long long rangeTotal_ = 0;
  long long rangeStart_ = -1;  // -1: no "Content-Range"
  long long replyLength_ = -1;       // "Content-Length": -1 none, -2 not a decimal number
  long long rangeTotalNumber_ = 0;   // the total of "Content-Range": -2 not a decimal number
  long status_ = 0;
  std::string url_;
};

}  // namespace EnterpriseInstaller

#endif
