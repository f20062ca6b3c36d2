/*
 * Decides whether a failed download attempt is repeated, counting failures per URL and pausing
 * before a yes; a refusal returns without a pause.
 */
#include "enterprise/installer/installation_files/query_retry.h"

#include <utility>

#include "core/common/posixex.h"

namespace EnterpriseInstaller {

UnattendedRetry::UnattendedRetry(std::uint32_t maxRetries, std::uint32_t delayMs)
    : UnattendedRetry(maxRetries, delayMs, Common::Sleep) {}

UnattendedRetry::UnattendedRetry(std::uint32_t maxRetries, std::uint32_t delayMs, SleepFunction sleep)
    : maxRetries_(maxRetries), delayMs_(delayMs), sleep_(std::move(sleep)) {}

bool UnattendedRetry::RetryOnError(const std::string& url, const Common::Error&) const {
  if (url != lastUrl_) {
    lastUrl_ = url;
    attempts_ = 0;
  }
  ++attempts_;
  if (attempts_ > maxRetries_) return false;
  // Widened before doubling: in 32 bits a maximum of 0x80000000 would wrap to 0 and refuse every
  // retry.
  if (totalRetries_ >= 2 * std::uint64_t{maxRetries_}) return false;
  ++totalRetries_;
  sleep_(delayMs_);
  return true;
}

}  // namespace EnterpriseInstaller
