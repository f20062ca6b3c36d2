#include "qel/token_check.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "qel/error.h"
#include "qel/json.h"
#include "tests/qel/jwt_mint.h"
#include "tests/qel/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;

// Two RSA keys made by openssl, and tokens minted with PyJWT.
class TokenChecks : public testing::Test {
 protected:
  static void SetUpTestSuite() { mint_ = std::make_unique<JwtMint>(); }
  static void TearDownTestSuite() { mint_.reset(); }

  static std::vector<std::string> Mint(const std::vector<TokenSpec>& specs, picojson::object* jwk = nullptr) {
    return mint_->Mint(specs, jwk);
  }
  static std::string KeySet(const picojson::object& jwk, const std::vector<std::array<std::string, 3>>& entries) {
    return JwtMint::KeySet(jwk, entries);
  }

  // Decodes the token and checks it with the key its "kid" names, as a verification does; null when it
  // passes, else the error object the flat interface would return.
  static Qel::QelErrorPtr Verify(const std::string& token, const std::string& keySet) {
    return Qel::QelErrorPtr(Qel::HandleErrors([&] {
      const Qel::Jwt::DecodedJwt decoded(token);
      const picojson::value& kid = Qel::Json::Member(decoded.Header(), "kid");
      Qel::ValidateToken(decoded, Qel::GetKey(keySet, kid.is<std::string>() ? kid.get<std::string>() : ""));
    }));
  }

  static unsigned Code(const Qel::QelErrorPtr& error) { return error ? error->code : 0; }

  static std::unique_ptr<JwtMint> mint_;
};

std::unique_ptr<JwtMint> TokenChecks::mint_;

TEST_F(TokenChecks, SignatureAlgorithmAndTimeClaims) {
  const long long now = std::time(nullptr);
  const auto times = [&](const std::string& claims) { return "{\"sub\": \"unit\"" + claims + "}"; };
  const std::string fresh = times(", \"exp\": " + std::to_string(now + 60) + ", \"iat\": " + std::to_string(now - 10) +
                                  ", \"nbf\": " + std::to_string(now - 10));
  struct Case {
    std::string name;
    TokenSpec spec;
    unsigned code;
  };
  const std::vector<Case> cases = {
      {"valid", {"RS256", "a", R"({"kid": "k1"})", fresh}, 0},
      {"issuer and audience are not checked",
       {"RS256", "a", R"({"kid": "k1"})", R"({"iss": "https://elsewhere.test", "aud": "someone-else"})"},
       0},
      {"no kid: the first key", {"RS256", "a", "{}", fresh}, 0},
      {"no kid, signed by the second key", {"RS256", "b", "{}", fresh}, 9},
      {"another key", {"RS256", "b", R"({"kid": "k1"})", fresh}, 9},
      {"the key set's own algorithm", {"RS256", "b", R"({"kid": "k2"})", fresh}, 0},
      {"unsigned", {"none", "a", R"({"kid": "k1"})", fresh}, 7},
      {"HS256 with the public key as secret", {"HS256", "a", R"({"kid": "k1"})", fresh}, 7},
      {"HS256 against a key that claims HS256", {"HS256", "a", R"({"kid": "khs"})", fresh}, 9},
      {"RS384 against a key without alg", {"RS384", "a", R"({"kid": "k1"})", fresh}, 7},
      {"RS256 against a key that claims PS256", {"RS256", "a", R"({"kid": "kps"})", fresh}, 7},
      {"expired a second ago", {"RS256", "a", R"({"kid": "k1"})", times(", \"exp\": " + std::to_string(now - 1))}, 7},
      {"expiry with a fraction",
       {"RS256", "a", R"({"kid": "k1"})", times(", \"exp\": " + std::to_string(now + 60) + ".5")},
       0},
      {"not yet valid", {"RS256", "a", R"({"kid": "k1"})", times(", \"nbf\": " + std::to_string(now + 60))}, 7},
      {"issued in the future", {"RS256", "a", R"({"kid": "k1"})", times(", \"iat\": " + std::to_string(now + 60))}, 7},
      {"expiry that is no number", {"RS256", "a", R"({"kid": "k1"})", times(", \"exp\": \"soon\"")}, 7},
      {"unknown kid", {"RS256", "a", R"({"kid": "nope"})", fresh}, 10},
  };
  std::vector<TokenSpec> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  picojson::object jwk;
  const std::vector<std::string> tokens = Mint(specs, &jwk);
  ASSERT_EQ(tokens.size(), cases.size());
  const std::string keySet =
      KeySet(jwk, {{"k1", "a", ""}, {"k2", "b", "RS256"}, {"khs", "a", "HS256"}, {"kps", "a", "PS256"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LogCapture log(QEL_LOG_ERR);
    const Qel::QelErrorPtr error = Verify(tokens[i], keySet);
    EXPECT_EQ(Code(error), cases[i].code) << cases[i].name << (error && error->message ? error->message : "");
    if (cases[i].code == 9) {
      EXPECT_STREQ(error->message, "Token signature is invalid");
      EXPECT_EQ(log.Lines().front(), "level=err; message=failed to verify signature");
    }
    if (cases[i].code == 10) {
      EXPECT_EQ(log.Lines().front(), "level=err; message=Key for token with kid nope not found in keys");
    }
    const std::string payload = tokens[i].substr(tokens[i].find('.'));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(payload), std::string::npos) << "no token logged";
  }

  // Changed after signing: the payload of another token, or one character of the signature.
  LogCapture log(QEL_LOG_ERR);
  const std::string& valid = tokens[0];
  const std::size_t firstDot = valid.find('.');
  const std::size_t lastDot = valid.rfind('.');
  const std::string& other = tokens[1];
  const std::string otherPayload = other.substr(other.find('.'), other.rfind('.') - other.find('.'));
  EXPECT_EQ(Code(Verify(valid.substr(0, firstDot) + otherPayload + valid.substr(lastDot), keySet)), 9u);
  std::string signature = valid;
  char& c = signature[lastDot + 20];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_EQ(Code(Verify(signature, keySet)), 9u);
}

TEST(TokenDecoding, MalformedTokens) {
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"", 6},           // fewer than two dots: an invalid argument
      {"abc", 6},        //
      {"e30.e30", 6},    //
      {"!!!.e30.", 7},   // not base64url
      {"e30.e30.", 7},   // a header without "alg"
      {"W10.e30.", 7},   // a header that is no object
      {"e30.bm90.", 7},  // a payload that is no JSON
      {"e30.e30.a", 7},  // a signature of impossible length
  };
  const std::string keySet = R"({"keys": [{"kty": "RSA", "n": "AQAB", "e": "AQAB"}]})";
  for (const auto& [token, code] : cases) {
    LogCapture log(QEL_LOG_ERR);
    const Qel::QelErrorPtr error(Qel::HandleErrors([&] {
      const Qel::Jwt::DecodedJwt decoded(token);
      Qel::ValidateToken(decoded, Qel::GetKey(keySet, ""));
    }));
    ASSERT_NE(error, nullptr) << token;
    EXPECT_EQ(error->code, code) << token;
  }
}

TEST(TokenKeys, KeyFromTheKeySet) {
  const std::string two = R"({"keys": [{"kid": "k1", "kty": "RSA", "n": "bjE", "e": "AQAB"},
                                       {"kid": "k2", "kty": "RSA", "n": "bjI", "e": "AQAB", "alg": "PS256"}]})";
  struct Case {
    std::string body;
    std::string kid;
    unsigned code;    // 0: found
    std::string n;    // of the key found
    std::string alg;  // of the key found
    std::string log;  // the error line, when checked
  };
  const std::vector<Case> cases = {
      {two, "", 0, "bjE", "RS256", ""},
      {two, "k2", 0, "bjI", "PS256", ""},
      {two, "k", 10, "", "", "Key for token with kid k not found in keys"},
      {two, "k22", 10, "", "", ""},
      {"not json", "", 4, "", "", "can't parse json 'not json': syntax error at line 1 near: ot json"},
      {"[]", "", 4, "", "", "can't parse json '[]': "},
      {R"({"keys": {}})", "", 4, "", "", R"(can't parse keys part in json '{"keys": {}})"},
      {R"({"keys": []})", "", 4, "", "", R"(There are no any key in response: {"keys": []})"},
      {R"({"keys": [{"kty": "RSA", "n": "bjE", "e": 65537}]})", "", 4, "", "",
       R"(can't parse keys json '{"keys": [{"kty": "RSA", "n": "bjE", "e": 65537}]})"},
      {R"({"keys": [{"kty": "RSA", "e": "AQAB"}]})", "", 4, "", "", ""},
      {R"({"keys": [5]})", "", 7, "", "", ""},
      {R"({"keys": [5, {"kid": "k1", "kty": "RSA", "n": "bjE", "e": "AQAB"}]})", "k1", 7, "", "", ""},
      {R"({"keys": [{"kid": 1}, {"kid": "1", "kty": "RSA", "n": "bjE", "e": "AQAB"}]})", "1", 0, "bjE", "RS256", ""},
  };
  for (const Case& c : cases) {
    LogCapture log(QEL_LOG_ERR);
    Qel::PublicKey key;
    const Qel::QelErrorPtr error(Qel::HandleErrors([&] { key = Qel::GetKey(c.body, c.kid); }));
    EXPECT_EQ(error ? error->code : 0, c.code) << c.body << " / " << c.kid;
    if (c.code == 0) {
      EXPECT_EQ(key.kty, "RSA");
      EXPECT_EQ(key.n, c.n);
      EXPECT_EQ(key.e, "AQAB");
      EXPECT_EQ(key.alg, c.alg);
    }
    if (!c.log.empty()) {
      EXPECT_EQ(log.Lines().front(), "level=err; message=" + c.log) << c.body;
    }
  }
  EXPECT_STREQ(Qel::DEFAULT_SIGN_ALG, "RS256");
}

// Records every scope entry it is given; grants entries whose role is "admin".
struct Decisions {
  static unsigned char Decide(const char* tid, const char* rn, const char* rp, const char* role, void* self) {
    auto* decisions = static_cast<Decisions*>(self);
    decisions->calls.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    return std::string(role) == "admin";
  }
  std::vector<std::string> calls;
};

TEST_F(TokenChecks, ScopeEntriesGoToTheDecision) {
  struct Case {
    std::string payload;
    unsigned code;  // 0: accepted
    std::string message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {R"({"scope": [{"tid": "t1", "rn": "n", "rp": "p", "role": "admin"}]})", 0, "", {"t1|n|p|admin"}},
      {R"({"scope": [{"tid": "t1", "role": "user"}, {"tid": "t2", "rn": 5, "role": "admin"}]})",
       0,
       "",
       {"t1|||user", "t2|||admin"}},
      {R"({"sub": "x"})", 6, "Token doesn't contain scope claim", {}},
      {R"({"scope": null})", 7, "invalid type", {}},
      {R"({"scope": true})", 6, "Token's scope claim is malformed", {}},
      {R"({"scope": 5})", 6, "Token's scope claim is malformed", {}},
      {R"({"scope": "admin"})", 6, "Token's scope claim is malformed", {}},
      {R"({"scope": {"tid": "t", "role": "admin"}})", 6, "Token's scope claim is malformed", {}},
      {R"({"scope": []})", 6, "Token's scope is empty", {}},
      {R"({"scope": [{"tid": "t1", "role": "admin"}, {"tid": "t2", "rn": "n"}]})",
       6,
       "Can't parse jwt's scope",
       {"t1|||admin"}},
      {R"({"scope": [{"tid": 1, "role": "admin"}]})", 6, "Can't parse jwt's scope", {}},
      {R"({"scope": [5]})", 7, "", {}},
      {R"({"scope": [{"tid": "t1", "role": "user"}, {"tid": "t2", "role": "guest"}]})",
       10,
       "Token's scope verification failed",
       {"t1|||user", "t2|||guest"}},
  };
  std::vector<TokenSpec> specs;
  for (const Case& c : cases) specs.push_back({"RS256", "a", "{}", c.payload});
  const std::vector<std::string> tokens = Mint(specs);
  ASSERT_EQ(tokens.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LogCapture log(QEL_LOG_ERR);
    Decisions decisions;
    const Qel::Jwt::DecodedJwt token(tokens[i]);
    const Qel::QelErrorPtr error(Qel::HandleErrors([&] { Qel::VerifyToken(token, Decisions::Decide, &decisions); }));
    EXPECT_EQ(Code(error), cases[i].code) << cases[i].payload;
    EXPECT_EQ(decisions.calls, cases[i].calls) << cases[i].payload;
    if (!cases[i].message.empty()) {
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error->message, cases[i].message.c_str());
    }
    if (cases[i].code == 6 || cases[i].code == 10) {
      EXPECT_EQ(log.Lines().front(), "level=err; message=" + cases[i].message);
    }
  }
}

}  // namespace
