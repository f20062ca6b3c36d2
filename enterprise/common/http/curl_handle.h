#ifndef ENTERPRISE_COMMON_HTTP_CURL_HANDLE_H
#define ENTERPRISE_COMMON_HTTP_CURL_HANDLE_H

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"

namespace Http {
namespace Curl {

// Owns one libcurl easy handle. While channel "curl" is enabled at the debug level, libcurl's
// transfer trace goes there, with credentials left out.
class Handle : private Common::NonCopyable {
 public:
  // Throws 0x2470007 "Failed to initialize curl handle".
  Handle();
  ~Handle();

  CURL* Get() const { return handle_; }
  // Hands the handle over to a shared owner that cleans it up, and forgets it.
  std::shared_ptr<void> ToShared();

 private:
  CURL* handle_;
};

// The debug trace callback. `userData` is null or a `const std::vector<std::string>*` of secrets to
// mask in every line.
int DebugTraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* userData);

}  // namespace Curl
}  // namespace Http

#endif
