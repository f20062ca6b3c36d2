#ifndef ENTERPRISE_INSTALLER_ENROLLMENT_TOKEN_API_ENROLLMENT_TOKEN_API_H
#define ENTERPRISE_INSTALLER_ENROLLMENT_TOKEN_API_ENROLLMENT_TOKEN_API_H

// The tenant an enrollment token belongs to, from the registration server's enrollment-token
// service, asked once when the object is made. Any failure is thrown by the creating call. The token
// is a secret: it never appears in a log line or an error.

#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "network/http_proxy_settings.h"

namespace EnterpriseInstaller {

namespace EnrollmentTokenErrors {
constexpr unsigned ReceiveDataFromServer = 0x31A0001;
constexpr unsigned EmptyResponse = 0x31A0002;
constexpr unsigned UnexpectedJsonFormat = 0x31A0003;
constexpr unsigned OptionNotFound = 0x31A0004;
constexpr unsigned OptionIsNotString = 0x31A0005;
}  // namespace EnrollmentTokenErrors

class EnrollmentTokenApi : private Common::NonCopyable {
 public:
  virtual ~EnrollmentTokenApi() = default;
  virtual std::u16string GetTenantUUID() const = 0;
  virtual std::u16string GetTenantName() const = 0;
};

// Asks "api/agent_manager/v2/enrollment_tokens/<token>" of `server` (UTF-8 texts). Throws
// `Common::Error`: the transport's, 0x31A0001 for a status outside 200-299, 0x31A0002 for an empty
// reply, 0xAC0004 for one that is no JSON, 0x31A0003 to 0x31A0005 for replies of another form.
std::unique_ptr<EnrollmentTokenApi> CreateEnrollmentTokenApi(const std::string& server,
                                                             const std::string& caBundlePath,
                                                             const Network::HttpProxySettings& proxy,
                                                             const std::string& token);

}  // namespace EnterpriseInstaller

#endif
