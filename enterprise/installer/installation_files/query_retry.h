#ifndef ENTERPRISE_INSTALLER_INSTALLATION_FILES_QUERY_RETRY_H
#define ENTERPRISE_INSTALLER_INSTALLATION_FILES_QUERY_RETRY_H

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace EnterpriseInstaller {

// Asked by a download after every failed network attempt, on the transferring thread: true repeats
// the request at once (any pause is the policy's to serve before it answers), false gives up.
// `url` is the one the failed attempt last used; `error` the attempt's whole error chain.
class QueryRetry : private Common::NonCopyable {
 public:
  virtual ~QueryRetry() = default;
  virtual bool RetryOnError(const std::string& url, const Common::Error& error) const = 0;
};

// A fixed number of retries per URL, each after a fixed pause. The count restarts only when a
// failure names another URL than the last one; a success does not reset it, so a policy shared by
// one remote file grants its retries over the file's whole life. The error is not consulted.
//
// Failures that alternate between URLs would restart the count without end: a policy object grants
// at most twice its maximum of retries in all.
class UnattendedRetry : public QueryRetry {
 public:
  using SleepFunction = std::function<void(unsigned milliseconds)>;

  UnattendedRetry(std::uint32_t maxRetries, std::uint32_t delayMs);
  // Pauses through `sleep` instead of sleeping the calling thread.
  UnattendedRetry(std::uint32_t maxRetries, std::uint32_t delayMs, SleepFunction sleep);

  bool RetryOnError(const std::string& url, const Common::Error& error) const override;

 private:
  std::uint32_t maxRetries_;
  std::uint32_t delayMs_;
  // The policy's own state, changed by every answer although asking is const for the caller.
  mutable std::uint32_t attempts_ = 0;
  mutable std::string lastUrl_;
  mutable std::uint64_t totalRetries_ = 0;
  SleepFunction sleep_;
};

}  // namespace EnterpriseInstaller

#endif
