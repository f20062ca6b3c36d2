#ifndef QEL_JWT_H
#define QEL_JWT_H

// The part of JSON Web Tokens the library uses: decoding a compact token, and verifying an RSA SHA-256
// signature with the time claims.

#include <picojson.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace Qel {
namespace Jwt {

// The signature does not verify with the key.
class SignatureVerificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A token that is refused for another reason: wrong algorithm, expired, not yet valid.
class TokenVerificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DecodedJwt {
 public:
  // Splits "header.payload.signature" and decodes the three base64url parts; header and payload must be
  // JSON objects. Fewer than two '.' throw std::invalid_argument("invalid token supplied"); bad base64url
  // the decoder's std::runtime_error; bad JSON std::runtime_error("invalid json").
  explicit DecodedJwt(const std::string& token);

  const picojson::object& Header() const { return header_; }
  const picojson::object& Payload() const { return payload_; }
  bool HasHeaderClaim(const std::string& name) const { return header_.count(name) != 0; }
  bool HasPayloadClaim(const std::string& name) const { return payload_.count(name) != 0; }
  // The two encoded parts the signature covers, with their '.' between them.
  const std::string& SignedPart() const { return signedPart_; }
  // The signature's bytes.
  const std::string& Signature() const { return signature_; }

 private:
  picojson::object header_;
  picojson::object payload_;
  std::string signedPart_;
  std::string signature_;
};

// Verifies, in this order: the header's "alg" equals `algorithm` (else TokenVerificationError "wrong
// algorithm"; a missing or non-text "alg" is a std::runtime_error); the signature with the PEM public
// key and SHA-256 (else SignatureVerificationError); the time claims present, without leeway: "exp" not
// in the past, "iat" and "nbf" not in the future (else TokenVerificationError; a claim that is not a
// number is a std::runtime_error). An unusable key throws RsaException.
void VerifyRsaSha256(const DecodedJwt& token, const std::string& publicKeyPem, const std::string& algorithm,
                     std::chrono::system_clock::time_point now);

}  // namespace Jwt
}  // namespace Qel

#endif
