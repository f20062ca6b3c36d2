#ifndef TESTS_QEL_SIGNED_STATEMENT_H
#define TESTS_QEL_SIGNED_STATEMENT_H

// The statement of a key-pair authorization, "<Base64(unit:N)>.<Base64(signature)>", checked from
// outside: Python's standard Base64 decodes both parts, openssl verifies the signature.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

// Runs the command; a failure is a failed expectation with its output.
inline std::string ShellOk(const std::string& command) {
  int status = 0;
  const std::string out = TestSupport::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// N of the unit's statement, signed with the key whose public half is in `publicKey`; -1 (after a
// failed expectation) for anything else. Leaves the decoded parts in `dir` as "message" and "sig".
inline long CheckSignedStatement(const std::string& statement, const std::string& unit, const std::string& publicKey,
                                 const std::string& dir) {
  const std::size_t dot = statement.find('.');
  EXPECT_NE(dot, std::string::npos) << statement;
  EXPECT_EQ(statement.find('.', dot + 1), std::string::npos) << statement;
  if (dot == std::string::npos) return -1;
  const std::string decode =
      TestSupport::Python() +
      " -c 'import base64,sys; open(sys.argv[2], \"wb\").write(base64.b64decode(sys.argv[1], validate=True))' ";
  ShellOk(decode + TestSupport::ShellQuote(statement.substr(0, dot)) + " " + TestSupport::ShellQuote(dir + "/message"));
  ShellOk(decode + TestSupport::ShellQuote(statement.substr(dot + 1)) + " " + TestSupport::ShellQuote(dir + "/sig"));
  EXPECT_EQ(ShellOk("openssl dgst -sha256 -verify " + TestSupport::ShellQuote(publicKey) + " -signature " +
                    TestSupport::ShellQuote(dir + "/sig") + " " + TestSupport::ShellQuote(dir + "/message")),
            "Verified OK\n");

  // "unit:N", N a decimal number without leading zeros.
  const std::string message = TestSupport::ReadFile(dir + "/message");
  const std::string prefix = unit + ":";
  const std::string number = message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : "";
  const bool decimal = !number.empty() && number.size() <= 9 && number[0] != '0' &&
                       number.find_first_not_of("0123456789") == std::string::npos;
  EXPECT_TRUE(decimal) << message;
  return decimal ? std::stol(number) : -1;
}

#endif
