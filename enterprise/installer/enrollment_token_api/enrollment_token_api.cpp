/*
 * Looks up the tenant of an enrollment token with one request and keeps its UUID and name.
 * CreateEnrollmentTokenApi builds an EnrollmentTokenApiImpl, whose constructor sends the request,
 * checks status and body, parses the JSON and reads two text members; the first failure throws, so
 * a caller gets a complete object or none. The getters return copies of the stored values and make
 * no further request.
 */
#include "enterprise/installer/enrollment_token_api/enrollment_token_api.h"

#include <json/value.h>

#include "core/common/message_texts.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/service_request.h"
#include "inst_supp/common/messages/services_texts.h"
#include "inst_supp/common/json_text.h"

namespace EnterpriseInstaller {

namespace {

class EnrollmentTokenApiImpl : public EnrollmentTokenApi {
 public:
  EnrollmentTokenApiImpl(const std::string& server, const std::string& caBundlePath,
                         const Network::HttpProxySettings& proxy, const std::string& token) {
    Http::TransportRequest request;
    // The token becomes one path segment; unescaped, a '/' or '?' in it would change the address
    // asked.
    request.path = "api/agent_manager/v2/enrollment_tokens/" + Http::Curl::EscapePathSegment(token);
    // The path carries the token: the transport masks it in its log lines and error fields.
    request.secrets = {token};
    const Http::TransportResult result = Http::Curl::GetFromService(server, caBundlePath, proxy, request);
    if (result.status < 200 || result.status > 299)
      throw InstSupp::MessageError(COMMON_LINE_TAG, EnrollmentTokenErrors::ReceiveDataFromServer,
                                   TEXT_ENROLLMENT_TOKEN_ERROR_RECEIVE_DATA_FROM_SERVER, std::to_string(result.status));
    if (result.body.empty())
      throw Common::Error(COMMON_LINE_TAG, EnrollmentTokenErrors::EmptyResponse,
                          GetTextFromMessageFile(TEXT_ENROLLMENT_TOKEN_ERROR_EMPTY_RESPONSE));
    const Json::Value root = InstSupp::ParseJson(std::string(result.body.begin(), result.body.end()), COMMON_LINE_TAG);
    // An array or a bare value is valid JSON but has no named members, so it is refused before any
    // lookup. An object that lacks a member fails later, with OptionNotFound.
    if (!root.isObject())
      throw Common::Error(COMMON_LINE_TAG, EnrollmentTokenErrors::UnexpectedJsonFormat,
                          GetTextFromMessageFile(TEXT_ENROLLMENT_TOKEN_ERROR_UNEXPECTED_JSON_FORMAT));
    tenantUuid_ = Common::FromUtf8(GetStringOption(root, "tenant_uuid"));
    tenantName_ = Common::FromUtf8(GetStringOption(root, "tenant_name"));
  }

  std::u16string GetTenantUUID() const override { return tenantUuid_; }
  std::u16string GetTenantName() const override { return tenantName_; }

  // Uses no member of this object, so the constructor may call it before both texts are set. The
  // error table is built on the first call and shared by the later ones.
  std::string GetStringOption(const Json::Value& object, const std::string& name) const {
    static const InstSupp::TextMemberErrors errors = {
        EnrollmentTokenErrors::OptionNotFound, TEXT_ENROLLMENT_TOKEN_ERROR_OPTION_NOT_FOUND,
        EnrollmentTokenErrors::OptionIsNotString, TEXT_ENROLLMENT_TOKEN_ERROR_OPTION_IS_NOT_STRING};
    return InstSupp::TextMember(object, name, errors, COMMON_LINE_TAG);
  }

 private:
  std::u16string tenantUuid_;
  std::u16string tenantName_;
};

}  // namespace

std::unique_ptr<EnrollmentTokenApi> CreateEnrollmentTokenApi(const std::string& server,
                                                             const std::string& caBundlePath,
                                                             const Network::HttpProxySettings& proxy,
                                                             const std::string& token) {
  return std::make_unique<EnrollmentTokenApiImpl>(server, caBundlePath, proxy, token);
}

}  // namespace EnterpriseInstaller
