/*
 * Registers the installed agent by running an external tool or application and turns the outcome
 * into text. A silent registration passes the address and token to the tool, repeats certain exit
 * codes and returns the last exit code with the masked output, which the error functions then
 * search for a message. Separate calls look up the token's tenant and open the approval page,
 * whose URL needs the agent id read from the local agent service. Output lines are masked before
 * they are logged or kept, because the tool may print its own arguments.
 */
#include "enterprise/installer/mac/onramp/registration.h"

#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <vector>

#include "core/common/error_message.h"
#include "core/common/message_texts.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "enterprise/installer/enrollment_token_api/enrollment_token_api.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/onramp_texts.h"
#include "platform/ui/application.h"
#include "platform/workspace.h"
#include "qel/qel.h"

namespace Onramp {

const char* const registerAgentPath = "/Library/Application Support/Morvalquinte/Orvelin/RegisterAgentTool/RegisterAgent";
const char* const registrationUIPath =
    "/Library/Application Support/Morvalquinte/Orvelin/Duvalent/Register Vexlo Protect Agent.app/Contents/MacOS/"
    "RegisterAgentUi";

namespace {

// At most 15 runs have 14 pauses between them, so waiting alone can block the caller for 14 * 10 =
// 140 seconds, on top of the time the runs take.
constexpr int MaxAttempts = 15;
constexpr unsigned RetryPauseSeconds = 10;
constexpr char HiddenToken[] = "******";

// Decides whether the loop goes round again. Other codes end it at once: 0, 7 and 8, and also -1
// and 127, where the tool did not run.
bool IsRetried(int code) { return code == 2 || code == 5; }

constexpr char HiddenPassword[] = "***";

// `text` with every occurrence of `secret` shown as `hidden`.
std::string HideSecret(std::string text, const std::string& secret, const std::string& hidden = HiddenToken) {
  // An empty secret is found at each position, so without this return the loop below would insert
  // masks without end. An address with no password relies on it.
  if (secret.empty()) return text;
  // The search resumes behind the inserted mask, so a secret that is itself part of the mask, such
  // as "*", cannot loop forever. With "ab" shown as "***", "xabab" becomes "x***ab", the search
  // goes on at 4, and the result is "x******".
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + hidden.size()))
    text.replace(at, secret.size(), hidden);
  return text;
}

// A member as text: strings as they are, numbers and booleans as their JSON text, anything else empty.
std::string MemberText(const Json::Value& object, const char* name) {
  // The object test comes first because isMember may only be asked of an object or null; a missing
  // member and an unusable one both give empty text.
  if (!object.isObject() || !object.isMember(name)) return {};
  const Json::Value& value = object[name];
  switch (value.type()) {
    case Json::stringValue: return value.asString();
    case Json::intValue: return std::to_string(value.asLargestInt());
    case Json::uintValue: return std::to_string(value.asLargestUInt());
    case Json::realValue: return Json::valueToString(value.asDouble());
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    default: return {};
  }
}

// The member `name` when it is an object; null otherwise.
const Json::Value* ObjectMember(const Json::Value& object, const char* name) {
  // The pointer refers into `object`, so it is valid only while the parsed document lives and is
  // not changed.
  if (!object.isObject() || !object.isMember(name) || !object[name].isObject()) return nullptr;
  return &object[name];
}

void OpenOnMainThread(const std::string& url) {
  if (url.empty()) {
    Log("Failed to create NSURL from enrollment status URL");
    return;
  }
  if (!Platform::Workspace::OpenURL(url)) Log("NSWorkspace openURL failed for enrollment status URL");
}

}  // namespace

namespace Detail {

// Keeps only the last run's code and output: each attempt overwrites both, and the loop leaves on
// the first code that is not retried or after the last attempt. The pause is a parameter, so a
// caller can supply its own waiting.
RegistrationResult RunRegistrationWithEnrollmentToken(const std::string& toolPath,
                                                      const std::string& registrationAddress,
                                                      const std::string& enrollmentToken,
                                                      const std::function<void(unsigned seconds)>& sleep) {
  Log("RunRegistrationWithEnrollmentToken: called with URL <%s>", LoggedAddress(registrationAddress).c_str());
  const std::vector<std::string> args{toolPath, "-o", "register", "-s", "kvr", "-t", "cloud", "-a",
                                      registrationAddress, "--enrollment-token", enrollmentToken, "--raw"};
  // Taken once before the loop, since the address does not change between attempts; the lambda
  // below masks it in each line.
  const std::string addressPassword = Http::Curl::CurlDetails::UserInfoPassword(registrationAddress);
  RegistrationResult result;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    if (attempt > 0) {
      Log("RunRegistrationWithEnrollmentToken: retry %d after 10s sleep", attempt);
      sleep(RetryPauseSeconds);
    }
    // Without this the error text would be searched in the output of several runs, and the first
    // ';' could belong to an earlier attempt.
    result.output.clear();
    result.exitCode = ExecuteWithOutputLines(
        args, true,
        [&](const char* output) {
          // A tool that echoes its arguments must not carry the token, or the password of the address,
          // into the log or an error text.
          const std::string line = HideSecret(HideSecret(output, enrollmentToken), addressPassword, HiddenPassword);
          result.output += line;
          const std::optional<std::string> text = ToNSStringTrimNL(line.c_str());
          Log("register_agent[%d]: %s", attempt, LoggedToolLine(text).c_str());
        },
        false);
    Log("RunRegistrationWithEnrollmentToken: attempt %d finished with code %d", attempt, result.exitCode);
    // Leaves `result` as this attempt set it. After a 15th retried code the loop simply ends, and
    // that code is what the caller sees.
    if (!IsRetried(result.exitCode)) break;
  }
  return result;
}

std::string EnrollmentStatusUrl(const std::string& registrationAddress, const std::string& enrollmentToken,
                                const std::string& agentId) {
  return registrationAddress + "/ui/approve_reg?enrollment_token=" + CurlShared::Escape(enrollmentToken) +
         "&agent_id=" + CurlShared::Escape(agentId);
}

std::string ApprovalPageRefusal(const std::string& address) {
  const std::size_t separator = address.find("://");
  std::string scheme = address.substr(0, separator);
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (separator == std::string::npos || scheme != "https") return "the registration address is not an https address";
  // An '@' anywhere before the path counts, also after a '\\' (which browsers read as '/', other
  // readers not).
  const std::size_t start = separator + 3;
  const std::string authority = address.substr(start, address.find_first_of("/?#", start) - start);
  if (authority.find('@') != std::string::npos) return "the registration address carries user information";
  if (authority.empty()) return "the registration address has no host";
  return {};
}

}  // namespace Detail

RegistrationResult RunRegistrationWithEnrollmentToken(const std::string& registrationAddress,
                                                      const std::string& enrollmentToken) {
  return Detail::RunRegistrationWithEnrollmentToken(registerAgentPath, registrationAddress, enrollmentToken,
                                                    [](unsigned seconds) { ::sleep(seconds); });
}

// Blocks until the application quits. Its output goes only to the log, with the address's password
// masked; the caller learns nothing but success or failure.
bool RunRegistrationUI(const std::string& registrationAddress) {
  Log("RunRegistrationUI: called with URL <%s>", LoggedAddress(registrationAddress).c_str());
  std::vector<std::string> args{registrationUIPath};
  if (!registrationAddress.empty()) {
    args.push_back("--reg-url");
    args.push_back(registrationAddress);
  }
  const std::string addressPassword = Http::Curl::CurlDetails::UserInfoPassword(registrationAddress);
  const int status = ExecuteWithOutputLines(
      args, true,
      [&addressPassword](const char* output) {
        const std::optional<std::string> text =
            ToNSStringTrimNL(HideSecret(output, addressPassword, HiddenPassword).c_str());
        Log("regui: %s", LoggedToolLine(text).c_str());
      },
      true);
  return status == 0;
}

// The exit code takes precedence: with 7 or 8 the output is not looked at, even if it holds an
// error text of its own.
std::u16string GetRegistrationErrorText(const RegistrationResult& result) {
  if (result.exitCode == 8) return GetTextFromMessageFile(TEXT_QJX_REGISTRATION_ERROR_ENROLLMENT_TOKEN_EXHAUSTED);
  if (result.exitCode == 7) return GetTextFromMessageFile(TEXT_QJX_REGISTRATION_ERROR_ENROLLMENT_TOKEN_EXPIRED);
  return Common::FromUtf8(GetErrorTextFromOutput(result.output));
}

// Tries three places in turn: the deepest "suberror" below "origin", then "error_description" in
// context.response.json, then "msg" in "debug". An empty text in one of the first two moves on to
// the next.
std::string GetErrorTextFromOutput(const std::string& output) {
  const std::size_t separator = output.find(';');
  // Nothing follows the ';' when it is the last character, so there is no JSON to parse.
  if (separator == std::string::npos || separator + 1 == output.size()) return {};
  const std::string json = output.substr(separator + 1);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return {};

  if (root.isMember("origin") && !root["origin"].isNull()) {
    // Walks down to the innermost cause. For {"origin":{"text":"a","suberror":{"text":"b"}}} it
    // stops at the inner object and the result is "b". If that object has no text, the outer "a"
    // is not used; the search goes on with "context".
    const Json::Value* current = &root["origin"];
    while (current->isObject() && current->isMember("suberror") && !(*current)["suberror"].isNull())
      current = &(*current)["suberror"];
    std::string text = MemberText(*current, "text");
    if (!text.empty()) return text;
  }
  if (const Json::Value* context = ObjectMember(root, "context")) {
    if (const Json::Value* response = ObjectMember(*context, "response")) {
      if (const Json::Value* body = ObjectMember(*response, "json")) {
        std::string text = MemberText(*body, "error_description");
        if (!text.empty()) return text;
      }
    }
  }
  if (const Json::Value* debug = ObjectMember(root, "debug")) return MemberText(*debug, "msg");
  return {};
}

bool ResolveEnrollmentTenant(const std::string& registrationAddress, const std::string& enrollmentToken,
                             std::string& tenantName, std::string& tenantUuid) {
  try {
    const std::unique_ptr<EnterpriseInstaller::EnrollmentTokenApi> api = EnterpriseInstaller::CreateEnrollmentTokenApi(
        registrationAddress, GetCABundlePath(), Network::HttpProxySettings(), enrollmentToken);
    // Both values are fetched into locals first, so an error in the second call leaves the
    // caller's strings untouched.
    std::string name = Common::ToUtf8(api->GetTenantName());
    std::string uuid = Common::ToUtf8(api->GetTenantUUID());
    Log("Enrollment token resolved: tenant <%s>, uuid <%s>", name,
        uuid);
    tenantName = std::move(name);
    tenantUuid = std::move(uuid);
    return true;
  } catch (const Common::Error& error) {
    Log("Failed to resolve enrollment token tenant info: %s", Common::OwnText(Common::ToUtf8(Common::FormatErrorMessage(error))));
    return false;
  }
}

// Each step that cannot go on logs its reason and returns, so the browser is reached only with a
// complete URL. The address is checked before the agent service is contacted.
void OpenEnrollmentStatusInBrowser(const std::string& registrationAddress, const std::string& enrollmentToken) {
  std::string url;
  try {
    // Only a web page is opened: the address comes from the disk image, which anyone may have edited.
    const std::string refusal = Detail::ApprovalPageRefusal(registrationAddress);
    if (!refusal.empty()) {
      Log("Cannot open enrollment status: %s", refusal.c_str());
      return;
    }
    qel_client_t* client = nullptr;
    if (qel_error_t* error = qel_connect_sso_unit("register_agent_tool", &client)) {
      Log("Cannot open enrollment status: failed to connect to vossik");
      (void)qel_error_free(error);  // only the log line reports it
      return;
    }
    char agentId[256] = {};
    size_t needed = 0;
    qel_error_t* error = qel_client_get_server_id(client, agentId, sizeof agentId, &needed);
    // The client is released before the id's error is examined, so both outcomes free it; a
    // failure to release is dropped without a log line.
    if (qel_error_t* destroyError = qel_client_destroy(client)) (void)qel_error_free(destroyError);
    if (error) {
      Log("Cannot open enrollment status: failed to get agent ID");
      (void)qel_error_free(error);
      return;
    }
    // Guarantees a terminated string whatever the call wrote; an id filling the buffer is cut to
    // 255 characters.
    agentId[sizeof agentId - 1] = '\0';
    if (agentId[0] == '\0') {
      Log("Cannot open enrollment status: agent ID not yet available");
      return;
    }
    url = Detail::EnrollmentStatusUrl(registrationAddress, enrollmentToken, agentId);
    // Built anew for the log with the mask in place of the token: the real URL holds the token
    // percent-encoded, which a search for its plain text could miss.
    const std::string shown = registrationAddress + "/ui/approve_reg?enrollment_token=" + HiddenToken +
                              "&agent_id=" + CurlShared::Escape(agentId);
    Log("Opening enrollment status URL in browser: %s", shown);
  } catch (...) {
    Log("Failed to open enrollment status in browser: unknown error");
    return;
  }
  // Without an application loop (no window) there is no main thread to hand it to: open it here.
  if (!Platform::UI::PostToMainThread([url] { OpenOnMainThread(url); })) OpenOnMainThread(url);
}

}  // namespace Onramp
