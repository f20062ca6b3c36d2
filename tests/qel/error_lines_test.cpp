// The registration library's error lines on standard output, where the installer's console is, hold
// no raw line break or control of a reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"
#include "tests/qel/agent_core_rig.h"
#include "tests/qel/log_capture.h"

namespace {

// The lines with a raw CR, ESC, U+0085, U+2028 or U+2029, or a line the reply forged.
std::vector<std::string> Forged(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    for (const char* mark : {"\r", "\x1B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n2026-01-01"})
      if (line.find(mark) != std::string::npos) found.push_back(line);
  }
  return found;
}

// An error made of a code and a message (the agent core's status reply, when it is not JSON) keeps
// the message's controls out of what() as HandleErrors logs it.
TEST(ErrorLines, ErrorLineOfAnUnparsableReplyIsEscaped) {
  const std::string body = "x\r\n2026-01-01 00:00:00 FORGED-QEL-STATUS\x1B[2J\xE2\x80\xA8Y";
  LogCapture log(QEL_LOG_ERR);
  qel_error_t* error = Qel::HandleErrors([&] { (void)Qel::Json::ParseReplyObject(body, "can't parse json '", body); });
  ASSERT_NE(error, nullptr);
  qel_error_free(error);
  EXPECT_EQ(Forged(log.Lines()), std::vector<std::string>{});
}

// The same through the connection: Onramp's qel_connect_sso_unit asks the agent core for its status.
TEST(ErrorLines, ErrorLineOfTheAgentCoresStatusReplyIsEscaped) {
  AgentCoreRig rig(
      R"([{"method": "GET", "path": "/api/agent/v1/status", "sequence": [{"raw": "x\r\n2026-01-01 00:00:00 FORGED-STATUS\u001b[2J"}]}])");
  LogCapture log(QEL_LOG_ERR);
  qel_error_t* error = Qel::HandleErrors([&] { (void)rig.Connect(); });
  ASSERT_NE(error, nullptr);
  qel_error_free(error);
  EXPECT_EQ(Forged(log.Lines()), std::vector<std::string>{});
}

// A character, or a pointer to unsigned characters, is outside text like any other.
TEST(ErrorLines, CharacterArgumentsAreEscaped) {
  LogCapture log(QEL_LOG_ERR);
  const char c = '\x1B';
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>("a\r\n2026-01-01 FORGED");
  Qel::Log(QEL_LOG_ERR, "char ", c, " bytes ", bytes);
  EXPECT_EQ(Forged(log.Lines()), std::vector<std::string>{});
}

}  // namespace
