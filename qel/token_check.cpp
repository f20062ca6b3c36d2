/*
 * Picks a key from a key set, checks a decoded token against it, and lets a callback judge the
 * token's scope. GetKey yields the PublicKey that ValidateToken turns into PEM text for the
 * signature check. VerifyToken reads only the scope claim and does not look at the signature, so a
 * caller who needs both checks must make both calls.
 */
#include "qel/token_check.h"

#include <chrono>
#include <stdexcept>

#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"
#include "qel/rsa.h"

namespace Qel {

const char DEFAULT_SIGN_ALG[] = "RS256";

namespace {

[[noreturn]] void Fail(unsigned code, const std::string& message) {
  Log(QEL_LOG_ERR, message);
  throw QelErrorException(code, message);
}

}  // namespace

picojson::value FindKeyByKid(const std::vector<picojson::value>& keys, const std::string& kid) {
  for (const picojson::value& key : keys) {
    const picojson::value& id = Json::Member(key.get<picojson::object>(), "kid");
    // A `kid` of another type is passed over and does not end the search.
    if (id.is<std::string>() && id.get<std::string>() == kid) return key;
  }
  Log(QEL_LOG_ERR, "Key for token with kid ", kid, " not found in keys");
  throw QelErrorException(QEL_ERROR_TOKEN_VERIFICATION, "");
}

PublicKey GetKey(const std::string& keySetBody, const std::string& kid) {
  const picojson::object keySet = Json::ParseReplyObject(keySetBody);
  const picojson::value& keys = Json::Member(keySet, "keys");
  if (!keys.is<picojson::array>()) {
    Log(QEL_LOG_ERR, "can't parse keys part in json '", keySetBody);
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  const picojson::array& list = keys.get<picojson::array>();
  if (list.empty()) {
    Log(QEL_LOG_ERR, "There are no any key in response: ", keySetBody);
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  // Held by value, so the references below lead into this copy, which must live until the
  // PublicKey is built.
  const picojson::value key = kid.empty() ? list.front() : FindKeyByKid(list, kid);
  const picojson::object& members = key.get<picojson::object>();
  const picojson::value& kty = Json::Member(members, "kty");
  const picojson::value& n = Json::Member(members, "n");
  const picojson::value& e = Json::Member(members, "e");
  if (!kty.is<std::string>() || !n.is<std::string>() || !e.is<std::string>()) {
    Log(QEL_LOG_ERR, "can't parse keys json '", keySetBody);
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  // `alg` is optional: when it is no string, the key counts as RS256.
  const picojson::value& alg = Json::Member(members, "alg");
  return PublicKey{kty.get<std::string>(), n.get<std::string>(), e.get<std::string>(),
                   alg.is<std::string>() ? alg.get<std::string>() : std::string(DEFAULT_SIGN_ALG)};
}

void ValidateToken(const Jwt::DecodedJwt& token, const PublicKey& key) {
  // Done outside the try block, so numbers that make no key end in the exceptions of
  // MakeRsaPublicKey and not in code 9.
  const std::string pem = MakeRsaPublicKey(key.n, key.e);
  try {
    Jwt::VerifyRsaSha256(token, pem, key.alg, std::chrono::system_clock::now());
  } catch (const Jwt::SignatureVerificationError& e) {
    Log(QEL_LOG_ERR, e.what());
    throw QelErrorException(QEL_ERROR_TOKEN_SIGNATURE, "");
  }
}

void VerifyToken(const Jwt::DecodedJwt& token, ScopeDecision decide, void* userData) {
  if (!decide) throw std::invalid_argument("no scope decision is given");
  if (!token.HasPayloadClaim("scope")) Fail(QEL_ERROR_INVALID_ARGUMENT, "Token doesn't contain scope claim");
  const picojson::value& scope = Json::Member(token.Payload(), "scope");
  // A null claim ends in std::logic_error without a log line; other types that are no array are
  // logged and end in code 6.
  if (scope.is<picojson::null>()) throw std::logic_error("invalid type");
  if (!scope.is<picojson::array>()) Fail(QEL_ERROR_INVALID_ARGUMENT, "Token's scope claim is malformed");
  const picojson::array& entries = scope.get<picojson::array>();
  if (entries.empty()) Fail(QEL_ERROR_INVALID_ARGUMENT, "Token's scope is empty");

  // The loop goes on after an entry was accepted: the decision sees the later ones too, and a
  // malformed one still fails the token. With an accepted first entry and a second one without
  // `role`, the result is code 6.
  bool accepted = false;
  for (const picojson::value& entry : entries) {
    const picojson::object& members = entry.get<picojson::object>();
    const picojson::value& tid = Json::Member(members, "tid");
    const picojson::value& role = Json::Member(members, "role");
    if (!tid.is<std::string>() || !role.is<std::string>()) Fail(QEL_ERROR_INVALID_ARGUMENT, "Can't parse jwt's scope");
    // `rn` and `rp` need not be strings in the entry, unlike `tid` and `role`, which are checked
    // above.
    const std::string rn = Json::StringOrEmpty(members, "rn");
    const std::string rp = Json::StringOrEmpty(members, "rp");
    if (decide(tid.get<std::string>().c_str(), rn.c_str(), rp.c_str(), role.get<std::string>().c_str(), userData))
      accepted = true;
  }
  if (!accepted) Fail(QEL_ERROR_TOKEN_VERIFICATION, "Token's scope verification failed");
}

}  // namespace Qel
