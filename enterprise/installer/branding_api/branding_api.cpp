/*
 * Fetches one brand's settings with a single request and keeps them as plain members.
 * CreateBrandingApi builds a BrandingApiImpl, whose constructor does the work in order: request,
 * status and body checks, JSON parsing, then "branding_info" for the colour and help address, and
 * the one "branding_settings" element for the product name and logo. The first check that fails
 * throws, so no half-filled object reaches a caller. Afterwards the getters only copy out what the
 * constructor stored.
 */
#include "enterprise/installer/branding_api/branding_api.h"

#include <json/value.h>

#include "core/common/format_string.h"
#include "core/common/message_texts.h"
#include "core/common/text_conversion.h"
#include "core/include/common/registry/base64.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/service_request.h"
#include "inst_supp/common/messages/services_texts.h"
#include "inst_supp/common/json_text.h"

namespace EnterpriseInstaller {

// The header's extern declaration gives this const map external linkage; without that include it
// would be private to this file and other users would not link. Each value is fully opaque:
// "pinky" is 0xFFE20074, so red E2, green 00, blue 74. Five names share 0xFF262626, so a colour
// does not lead back to its name.
const std::map<std::string, std::uint32_t> ColorMap = {
    {"blue_and_yellow", 0xFF0D2F53}, {"dark", 0xFF171721},        {"dark_and_light_blue", 0xFF003E5E},
    {"deep_purple", 0xFF570066},     {"deep_sky_blue", 0xFF00698E}, {"default", 0xFF00204D},
    {"green", 0xFF262626},           {"light_blue", 0xFF262626},    {"magenta", 0xFFFFFFFF},
    {"orange", 0xFF262626},          {"pinky", 0xFFE20074},         {"purple", 0xFF262626},
    {"red", 0xFF262626},             {"red_fire_brick", 0xFF73060F}, {"scheme_2", 0xFF1E275B},
    {"scheme_3", 0xFF601800},        {"scheme_4", 0xFF2D3F51},      {"scheme_5", 0xFF372A26},
    {"scheme_7", 0xFFFFFFFF},        {"scheme_8", 0xFF243143},      {"yellow", 0xFFFADB1F},
};

namespace {

Common::Error TextError(const Common::LineTag& where, unsigned code, TextFromMessageFile text) {
  return Common::Error(where, code, GetTextFromMessageFile(text));
}

class BrandingApiImpl : public BrandingApi {
 public:
  BrandingApiImpl(const std::string& server, const std::string& caBundlePath, const Network::HttpProxySettings& proxy,
                  const std::string& brandId) {
    Http::TransportRequest request;
    // Escaped because the id has to stay one path segment: a raw '/' or '?' would change which
    // resource is asked for.
    request.path = Core::FormatString("api/presentation/v1/branding-settings/{0}", Http::Curl::EscapePathSegment(brandId));
    const Http::TransportResult result = Http::Curl::GetFromService(server, caBundlePath, proxy, request);
    // A 204 passes this test and, having no body, ends as EmptyResponse below.
    if (result.status < 200 || result.status > 299)
      throw InstSupp::MessageError(COMMON_LINE_TAG, BrandingErrors::ReceiveDataFromServer,
                                   TEXT_BRANDING_ERROR_RECEIVE_DATA_FROM_SERVER, std::to_string(result.status));
    if (result.body.empty())
      throw TextError(COMMON_LINE_TAG, BrandingErrors::EmptyResponse, TEXT_BRANDING_ERROR_EMPTY_RESPONSE);
    const Json::Value root = InstSupp::ParseJson(std::string(result.body.begin(), result.body.end()), COMMON_LINE_TAG);

    if (!root.isObject() || !root.isMember("branding_info") || !root["branding_info"].isObject())
      throw UnexpectedFormat(COMMON_LINE_TAG);
    const Json::Value& info = root["branding_info"];
    const std::string scheme = GetStringOption(info, "color_scheme");
    // There is no fallback: an unknown scheme is an error, and "default" is a key like the others.
    const auto color = ColorMap.find(scheme);
    if (color == ColorMap.end())
      throw InstSupp::MessageError(COMMON_LINE_TAG, BrandingErrors::ColorSchemeNotFound,
                                   TEXT_BRANDING_ERROR_COLOR_SCHEME_NOT_FOUND, scheme);
    mainBrandColor_ = color->second;
    webHelpUrl_ = Common::FromUtf8(GetStringOption(info, "help_url"));

    // Exactly one element is accepted, so index 0 below exists; an empty array or a second element
    // fails.
    if (!root.isMember("branding_settings") || !root["branding_settings"].isArray() ||
        root["branding_settings"].size() != 1)
      throw UnexpectedFormat(COMMON_LINE_TAG);
    // A null element or "data" is an object without members.
    const Json::Value& element = root["branding_settings"][0];
    if (!element.isObject() || !element.isMember("data")) throw UnexpectedFormat(COMMON_LINE_TAG);
    const Json::Value& data = element["data"];
    if (!data.isObject() && !data.isNull()) throw UnexpectedFormat(COMMON_LINE_TAG);
    productName_ = Common::FromUtf8(GetStringOption(data, "agent_name"));

    const std::string logo = GetStringOption(data, "logo");
    // Room for the decoded bytes with some to spare: "QUJD" (4 characters) gets (12 + 6) / 4 = 4
    // bytes and decodes to 3, and the last resize cuts the rest. An empty logo still gets 1 byte,
    // so data() points at real storage.
    logoData_.resize((3 * logo.size() + 6) / 4);
    const unsigned char* end =
        Base64::_Decode(logoData_.data(), logo.data(), logo.data() + logo.size(), Base64::_DecodeTable, true);
    if (!end) throw TextError(COMMON_LINE_TAG, BrandingErrors::InvalidLogoData, TEXT_BRANDING_ERROR_INVALID_LOGO_DATA);
    logoData_.resize(static_cast<std::size_t>(end - logoData_.data()));
  }

  std::u16string GetProductName() const override { return productName_; }
  std::uint32_t GetMainBrandColor() const override { return mainBrandColor_; }
  std::vector<unsigned char> GetLogoData() const override { return logoData_; }
  std::u16string GetWebHelpUrl() const override { return webHelpUrl_; }

  // Reads no member of this object, so the constructor can call it while the members are still
  // being filled.
  std::string GetStringOption(const Json::Value& object, const std::string& name) const {
    static const InstSupp::TextMemberErrors errors = {
        BrandingErrors::OptionNotFound, TEXT_BRANDING_ERROR_OPTION_NOT_FOUND, BrandingErrors::OptionIsNotString,
        TEXT_BRANDING_ERROR_OPTION_IS_NOT_STRING};
    return InstSupp::TextMember(object, name, errors, COMMON_LINE_TAG);
  }

 private:
  static Common::Error UnexpectedFormat(const Common::LineTag& where) {
    return TextError(where, BrandingErrors::UnexpectedJsonFormat, TEXT_BRANDING_ERROR_UNEXPECTED_JSON_FORMAT);
  }

  std::u16string productName_;
  std::uint32_t mainBrandColor_ = 0;
  std::vector<unsigned char> logoData_;
  std::u16string webHelpUrl_;
};

}  // namespace

std::unique_ptr<BrandingApi> CreateBrandingApi(const std::string& server, const std::string& caBundlePath,
                                               const Network::HttpProxySettings& proxy, const std::string& brandId) {
  return std::make_unique<BrandingApiImpl>(server, caBundlePath, proxy, brandId);
}

}  // namespace EnterpriseInstaller
