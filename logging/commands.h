#ifndef LOGGING_COMMANDS_H
#define LOGGING_COMMANDS_H

// The text command protocol: one-line commands that inspect and change the channels of the manager
// (LoggingManager::HandleCommand, LoggingManager::ProcessEnvironment), and the framing of their replies.

#include <memory>
#include <string>

#include "logging/channel_config.h"
#include "logging/value_names.h"

namespace Logging {

// Where replies go. The host that reads commands provides it.
class Pipe {
 public:
  virtual ~Pipe() = default;
  // Writes `size` bytes within `timeout` milliseconds; non-zero when all were written.
  virtual int TimedWrite(const void* data, unsigned size, unsigned timeout) = 0;
};

// Milliseconds each part of a reply may take.
constexpr unsigned ReplyTimeout = 3000;

// Sends one reply: "Log-mcsg", the length of the text plus 1 (four bytes in host order), the text and
// its NUL; stops at the first part that cannot be written. Nothing without a pipe.
void SendResponse(Pipe* pipe, const char* text);

// The configuration that "tune" builds for a type word (lower case) and its parameters, or none with
// the reply that refuses it in `refusal`.
std::unique_ptr<ChannelConfig> MakeTuneConfig(const std::string& type, const ParamMap& params, std::string& refusal);

}  // namespace Logging

#endif
