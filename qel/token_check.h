#ifndef QEL_TOKEN_CHECK_H
#define QEL_TOKEN_CHECK_H

// Verifying an access token against the identity service's key set: pick the key, check algorithm,
// signature and time claims, and hand the scope entries to the caller's decision.

#include <picojson.h>

#include <string>
#include <vector>

#include "qel/jwt.h"

namespace Qel {

// The algorithm of a key that names none.
extern const char DEFAULT_SIGN_ALG[];

struct PublicKey {
  std::string kty;
  std::string n;  // modulus, base64url
  std::string e;  // public exponent, base64url
  std::string alg;
};

// Non-zero when the scope entry grants what the caller requires; the texts live for the call only.
using ScopeDecision = unsigned char (*)(const char* tid, const char* rn, const char* rp, const char* role,
                                        void* userData);

// The first key object whose "kid" is the text; code 10 when none. An element that is not an object is
// the JSON library's type error.
picojson::value FindKeyByKid(const std::vector<picojson::value>& keys, const std::string& kid);

// The key of that id (the first key for an empty id) from the key set's body; code 4 for a body that is
// no key set or a key without the string members "kty", "n" and "e".
PublicKey GetKey(const std::string& keySetBody, const std::string& kid);

// Checks algorithm, signature (code 9 when it does not verify) and time claims; other failures are the
// token library's exceptions.
void ValidateToken(const Jwt::DecodedJwt& token, const PublicKey& key);

// Hands every entry of the "scope" claim to the decision; code 6 for a claim of the wrong form, code 10
// when no entry is accepted.
void VerifyToken(const Jwt::DecodedJwt& token, ScopeDecision decide, void* userData);

}  // namespace Qel

#endif
