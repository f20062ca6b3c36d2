#ifndef TESTS_QEL_JWT_MINT_H
#define TESTS_QEL_JWT_MINT_H

// Tokens minted by PyJWT (tests/qel/jwt_tool.py) with two RSA keys made by openssl, and key sets of
// their public numbers.

#include <picojson.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// A token for the minting tool.
struct TokenSpec {
  std::string alg;
  std::string key;      // "a" or "b"
  std::string headers;  // JSON object
  std::string payload;  // JSON object
};

class JwtMint {
 public:
  JwtMint() {
    for (const char* name : {"a", "b"}) {
      int status = 0;
      TestSupport::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                  TestSupport::ShellQuote(dir_ / (std::string(name) + ".pem")) + " 2>&1",
                              &status);
      EXPECT_EQ(status, 0);
    }
  }

  // The tokens in order; `jwk` gets the public numbers of both keys.
  std::vector<std::string> Mint(const std::vector<TokenSpec>& specs, picojson::object* jwk = nullptr) const {
    std::string tokens;
    for (const TokenSpec& spec : specs) {
      tokens += std::string(tokens.empty() ? "" : ", ") + R"({"alg": ")" + spec.alg + R"(", "key": ")" + spec.key +
                R"(", "headers": )" + spec.headers + R"(, "payload": )" + spec.payload + "}";
    }
    TestSupport::WriteFile(dir_ / "spec.json", R"({"keys": {"a": ")" + (dir_ / "a.pem") + R"(", "b": ")" +
                                                   (dir_ / "b.pem") + R"("}, "tokens": [)" + tokens + "]}");
    int status = 0;
    const std::string out = TestSupport::RunCommand(
        TestSupport::Python(TestSupport::PythonImports::InstalledPackages) + " " +
            TestSupport::ShellQuote(TestSupport::SourcePath("tests/qel/jwt_tool.py")) + " " +
            TestSupport::ShellQuote(dir_ / "spec.json"),
        &status);
    EXPECT_EQ(status, 0) << out;
    picojson::value value;
    EXPECT_EQ(picojson::parse(value, out), "") << out;
    std::vector<std::string> minted;
    for (const picojson::value& token : value.get("tokens").get<picojson::array>())
      minted.push_back(token.get<std::string>());
    if (jwk) *jwk = value.get("jwk").get<picojson::object>();
    return minted;
  }

  // A key set of (kid, key name, alg) entries; an empty alg is left out.
  static std::string KeySet(const picojson::object& jwk, const std::vector<std::array<std::string, 3>>& entries) {
    picojson::array keys;
    for (const auto& [kid, name, alg] : entries) {
      picojson::object key = jwk.at(name).get<picojson::object>();
      key["kid"] = picojson::value(kid);
      if (!alg.empty()) key["alg"] = picojson::value(alg);
      keys.push_back(picojson::value(key));
    }
    picojson::object set;
    set["keys"] = picojson::value(keys);
    return picojson::value(set).serialize();
  }

 private:
  TestSupport::TempDir dir_;
};

#endif
