// Input from outside the process that is cut short, too long or unknown: channel-list datagrams of a
// log gate and command lines. Each gets its defined result; none may crash (run under ASan too).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "logging/gate_backend.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/reply_pipe.h"

namespace Logging {
namespace {

// Stream items written by hand, little-endian.
std::string U32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}
std::string Dword(std::uint32_t value) { return "dwrd" + U32(value); }
std::string Bool(bool value) { return std::string("bool") + (value ? '\1' : '\0'); }
std::string Str(const std::string& text) { return "str " + U32(static_cast<std::uint32_t>(text.size())) + text; }
// A configuration as the gate sends it: the leading type, then the common items.
std::string Config(std::uint32_t type, const std::string& prefixItem = Str("")) {
  return Dword(type) + Dword(type) + Bool(true) + Dword(2) + Dword(0x1000f4) + prefixItem;
}
std::string Entry(const std::string& name, std::uint32_t type = 0) { return Str(name) + Dword(0) + Config(type); }
std::string Part(const char* tag, std::uint32_t count, const std::string& body) {
  return tag + U32(static_cast<std::uint32_t>(12 + body.size())) + U32(count) + body;
}

// "more=M entries=A,B" for a datagram; the reply text for a command line.
std::string Result(bool datagram, const std::string& input) {
  if (datagram) {
    GateBackend gate(0, 0);
    const bool more = gate.ProcessConfigPacket(input.data(), input.size());
    std::string names;
    for (const OwnerChannel& owner : gate.GetOwnerChannels()) names += (names.empty() ? "" : ",") + owner.GetName();
    return "more=" + std::to_string(more) + " entries=" + names;
  }
  LoggingTest::ReplyPipe pipe;
  std::string reply;
  Logger.HandleCommand(&pipe, reply, input.c_str());
  const std::string sent = pipe.Reply();
  EXPECT_EQ(sent, reply);
  return sent;
}

struct MalformedCase {
  const char* name;
  bool datagram;
  std::string input;
  std::string expected;
};

TEST(MalformedInput, EachGetsItsResultAndNoneCrashes) {
  LoggingTest::ResetLogger();
  ASSERT_EQ(Logger.TuneChannel("net", NullConfig()), 0u);
  const std::string gateEntry = Str("g") + Dword(1) + Dword(8) + Dword(8) + Bool(true) + Dword(2) + Dword(0x100) +
                                Str("") + Str("127.0.0.1") + Dword(5000) + Bool(true);
  const std::string huge(100000, 'z');
  const MalformedCase cases[] = {
      {"empty datagram", true, "", "more=0 entries="},
      {"11 bytes", true, std::string("LpSg") + U32(11) + "abc", "more=0 entries="},
      {"unknown tag", true, Part("XpSg", 1, Entry("a")), "more=0 entries="},
      {"the request tag", true, Part("GpSg", 1, Entry("a")), "more=0 entries="},
      {"header only", true, Part("CpSg", 1, ""), "more=1 entries="},
      {"two entries", true, Part("LpSg", 2, Entry("a") + Entry("b", 2)), "more=0 entries=a,b"},
      {"count beyond the entries", true, Part("LpSg", 0xFFFFFFFF, Entry("a")), "more=0 entries=a"},
      {"count below the entries", true, Part("LpSg", 1, Entry("a") + Entry("b")), "more=0 entries=a"},
      {"cut inside the second name", true, Part("CpSg", 2, Entry("a") + Entry("bbbb").substr(0, 10)),
       "more=1 entries=a"},
      {"cut inside a configuration", true, Part("LpSg", 2, Entry("a") + Entry("b").substr(0, 30)),
       "more=0 entries=a"},
      {"name length past the end", true, Part("LpSg", 1, "str " + U32(0xFFFFFFF0) + "ab"), "more=0 entries="},
      {"prefix length past the end", true,
       Part("LpSg", 1, Str("a") + Dword(0) + Config(0, "str " + U32(0x7FFFFFFF) + "x")), "more=0 entries="},
      {"wrong signature", true, Part("LpSg", 1, "strx" + Entry("a").substr(4)), "more=0 entries="},
      {"flags not a dword", true, Part("LpSg", 1, Str("a") + Bool(true) + Config(0)), "more=0 entries="},
      {"type without class", true, Part("LpSg", 2, Str("a") + Dword(0) + Dword(3) + Entry("b")), "more=0 entries="},
      {"inner type differs", true, Part("LpSg", 1, Str("a") + Dword(0) + Dword(0) + Config(2).substr(8)),
       "more=0 entries="},
      {"a gate entry", true, Part("LpSg", 1, gateEntry), "more=0 entries=g"},
      {"count 0 with entries", true, Part("CpSg", 0, Entry("a")), "more=1 entries="},

      {"no command word", false, " ", "Error: unsupported command"},
      {"unknown word", false, "remove net", "Error: unsupported command"},
      {"a tab is no separator", false, "list\tnet", "Error: unsupported command"},
      {"a huge word", false, huge, "Error: unsupported command"},
      {"prop without property", false, "prop net", "Error: invalid parameters"},
      {"prop of nothing", false, "prop net =", "Error: unable to set property: LOGGING_RC_INVALID_PARAM"},
      {"prop value of a huge name", false, "prop net " + huge + "=x",
       "Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH"},
      {"tune parameters of commas", false, "tune net file ,,=,=x,file", "Error: invalid file name"},
      {"tune of a huge type", false, "tune net " + huge, "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
      {"level of a huge word", false, "level net " + huge, "Error: invalid level identifier"},
      {"flag word of '='", false, "flags net =", "Error: invalid flag: ="},
      {"trace id past 32 bits", false, "trace 99999999999999999999 1",
       "Error: tracepoint with specified id is not registered"},
      {"redirect to a selector", false, "redirect net re:.*", "Error: unable to set redirection: LOGGING_RC_INVALID_PARAM"},
      {"delete a bad pattern", false, "delete re:(", "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST"},
  };
  for (const MalformedCase& c : cases) EXPECT_EQ(Result(c.datagram, c.input), c.expected) << c.name;
  LoggingTest::ResetLogger();
}

}  // namespace
}  // namespace Logging
