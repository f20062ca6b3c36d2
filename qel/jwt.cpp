/*
 * Splits a compact token, decodes its parts and checks signature and times. DecodedJwt only
 * decodes, so its claims prove nothing until VerifyRsaSha256 has returned for it. That function
 * reports each refusal by throwing; a normal return is the only sign of success.
 */
#include "qel/jwt.h"

#include <cstdint>

#include "qel/base64.h"
#include "qel/json.h"
#include "qel/rsa.h"

namespace Qel {
namespace Jwt {

namespace {

picojson::object DecodeObject(const std::string& base64url) {
  picojson::value value;
  std::string error;
  if (!Json::Parse(Base64UrlDecode(base64url), value, error) || !value.is<picojson::object>())
    throw std::runtime_error("invalid json");
  return value.get<picojson::object>();
}

// A time claim in seconds since the epoch; long double keeps whole seconds and their fraction exact.
long double ClaimSeconds(const picojson::object& claims, const std::string& name) {
  const picojson::value& claim = Json::Member(claims, name);
  // The integer test comes first because picojson also answers yes to is<double> for an integer,
  // and a double loses whole seconds above 2^53.
  if (claim.is<std::int64_t>()) return static_cast<long double>(claim.get<std::int64_t>());
  if (claim.is<double>()) return static_cast<long double>(claim.get<double>());
  throw std::runtime_error("claim '" + name + "' is not a number");
}

}  // namespace

DecodedJwt::DecodedJwt(const std::string& token) {
  const std::size_t headerEnd = token.find('.');
  if (headerEnd == std::string::npos) throw std::invalid_argument("invalid token supplied");
  // For "aa.bb.cc" the dots are at 2 and 5: the header is "aa", the payload "bb", the signed part
  // "aa.bb" and the signature is decoded from "cc". Any further dot stays in the signature text.
  const std::size_t payloadEnd = token.find('.', headerEnd + 1);
  if (payloadEnd == std::string::npos) throw std::invalid_argument("invalid token supplied");
  header_ = DecodeObject(token.substr(0, headerEnd));
  payload_ = DecodeObject(token.substr(headerEnd + 1, payloadEnd - headerEnd - 1));
  signedPart_ = token.substr(0, payloadEnd);
  signature_ = Base64UrlDecode(token.substr(payloadEnd + 1));
}

void VerifyRsaSha256(const DecodedJwt& token, const std::string& publicKeyPem, const std::string& algorithm,
                     std::chrono::system_clock::time_point now) {
  const picojson::value& alg = Json::Member(token.Header(), "alg");
  if (!alg.is<std::string>()) throw std::runtime_error("the token's header has no algorithm");
  // The caller fixes the algorithm and the token must agree, so a token cannot choose how it is
  // verified. This is settled before the key is used.
  if (alg.get<std::string>() != algorithm) throw TokenVerificationError("wrong algorithm");

  if (!VerifyMessageWithPublicKey(publicKeyPem, token.SignedPart(), token.Signature()))
    throw SignatureVerificationError("failed to verify signature");

  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Keeps the fraction of a second for the comparisons below, which are strict: with "exp" 1000 a
  // token passes at 1000.0 and is expired at 1000.5, and with "nbf" 1000 it is valid from 1000.0
  // on.
  const long double current = static_cast<long double>(nanoseconds) / 1e9L;
  const picojson::object& claims = token.Payload();
  if (token.HasPayloadClaim("exp") && current > ClaimSeconds(claims, "exp"))
    throw TokenVerificationError("token expired");
  if (token.HasPayloadClaim("iat") && current < ClaimSeconds(claims, "iat"))
    throw TokenVerificationError("token issued in the future");
  if (token.HasPayloadClaim("nbf") && current < ClaimSeconds(claims, "nbf"))
    throw TokenVerificationError("token not yet valid");
}

}  // namespace Jwt
}  // namespace Qel
