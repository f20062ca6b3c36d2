// The text command protocol on the process's manager: replies through a real pipe, the environment
// commands, and malformed command lines and channel-list datagrams.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logging/commands.h"
#include "logging/gate_backend.h"
#include "logging/manager.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/describe_config.h"
#include "tests/logging/helpers/reply_pipe.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Journal;
using LoggingTest::ReplyPipe;
using LoggingTest::Send;
using Lines = std::vector<std::string>;

// A UDP socket on loopback, for a gate channel that never sends here.
class Peer {
 public:
  // Binding with port 0 lets the system pick a free port, which getsockname then reads back. If
  // either call fails, port_ stays 0.
  Peer() : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Peer() { close(socket_); }
  unsigned Port() const { return port_; }

 private:
  // Kept open for the object's whole life so that the port stays taken while a gate channel points
  // at it.
  int socket_;
  unsigned port_ = 0;
};

// Runs command lines against the process-wide Logger and reads two results: the reply, through
// Run, and the self-trace lines, through Traces. Both SetUp and TearDown reset the manager, so
// channels, defaults and levels set by one test do not reach the next.
class CommandTest : public testing::Test {
 protected:
  Journal journal;

  void SetUp() override {
    LoggingTest::ResetLogger();
    ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  }
  void TearDown() override {
    // One test registers a table that is local to its body and gone once the body returns.
    // Clearing the pointer keeps later commands from reaching it.
    Logger.SetTracePoints(nullptr);
    LoggingTest::ResetLogger();
  }

  // Runs the command; its reply as read from the pipe, checked against the caller's reply text.
  std::string Run(const std::string& line) {
    // A new pipe for each command, so a reply left unread cannot be taken for the next one.
    ReplyPipe pipe;
    // Filled beforehand to show that HandleCommand replaces the caller's text and does not append
    // to it or leave it as it was.
    std::string reply = "stale";
    Logger.HandleCommand(&pipe, reply, line.c_str());
    const std::string sent = pipe.Reply();
    // The text in the pipe and the text given back to the caller must be the same; Run returns the
    // one that travelled through the pipe.
    EXPECT_EQ(sent, reply) << line;
    return sent;
  }
  Lines Traces() { return journal.TakeTextsOf(LoggingTrace); }
};

// One step of a command sequence. The reply is compared exactly, while the trace line only has to
// be among those written.
struct CommandCase {
  std::string line;
  std::string reply;
  const char* trace;  // a self-trace line the command must write; null: not checked
};

// Plays one long session on a single manager, so the cases depend on the ones before them and
// cannot be reordered freely. For example, con is made by the second command, becomes the default
// in the third and stays so until "delete <default>" removes it, after which the default is
// debugger.
TEST_F(CommandTest, CommandsAndTheirReplies) {
  Peer peer;
  GateConfig gate;
  gate.server = "127.0.0.1";
  gate.port = peer.Port();
  gate.filter = false;
  // Made directly because the tune command refuses the gate type, as two cases further down show
  // with "tune net gate" and "tune net custom".
  ASSERT_EQ(Logger.TuneChannel("g", gate), 0u);

  // The flags of a newly tuned console channel; used again later to show that tuning net as a
  // console starts from these defaults.
  const std::string consoleFlags =
      "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_HIGHLIGHT | OF_NATIVE_EOL";
  // The list command writes enabled as 1 or 0, while config writes yes or no, so the two kinds of
  // reply need separate expected texts.
  const std::string gEntry = "name=g,type=gate,enabled=1,level=INFORMATION,default=0";
  const std::string traceEntry = "name=logging-trace,type=custom,enabled=1,level=DEBUG_TRACE,default=0";
  // What config prints for a channel with neither a redirection nor links from others.
  const std::string noGraph = ",redirect=<not redirected>,links=<no links>";
  // Command words ignore case but channel names do not: LIST works, "config Con" fails. Some
  // errors come from earlier steps: "link net <default>" fails because <default> is con and net is
  // already linked to it, and "unlink net con" fails because "unlink net <default>" has just
  // removed that link. Tuning net as a console drops its WARNING level and its earlier settings,
  // so config shows INFORMATION again. An empty value, as in "prop net limit=", removes the
  // property.
  const CommandCase cases[] = {
      {"list", gEntry + ";" + traceEntry, nullptr},
      {"tune con console", "ok", "CreateChannel: con (console)"},
      {"default con", "ok", "SetDefaultChannel: con"},
      {"LIST", "name=con,type=console,enabled=1,level=INFORMATION,default=1;" + gEntry + ";" + traceEntry, nullptr},
      {"config con", "name=con,type=console,enabled=yes,level=INFORMATION,flags=" + consoleFlags + ",msgprefix=" +
                         noGraph + ";",
       nullptr},
      {"CONFIG <default>", "name=<default>,type=console,enabled=yes,level=INFORMATION,flags=" + consoleFlags +
                               ",msgprefix=" + noGraph + ";",
       nullptr},
      {"config g", "name=g,type=gate,enabled=yes,level=INFORMATION,flags=OF_DUMPERROR | OF_NOLF,msgprefix=" + noGraph +
                       ",server=127.0.0.1,port=" + std::to_string(peer.Port()) +
                       ",serial=0,minPort=24100,maxPort=24300,filter=0;",
       nullptr},
      {"config Con", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      // Levels: words in any case, no numbers.
      {"tune net null", "ok", nullptr},
      {"level net Warn", "ok", nullptr},
      {"level net", "WARNING", nullptr},
      {"level net 3", "Error: invalid level identifier", nullptr},
      {"level Net warn", "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      // Flags: replaced as a whole, or not at all.
      {"flags net", "flags=<none>", nullptr},
      {"flags con timestamp nosuch", "Error: invalid flag: nosuch", nullptr},
      {"flags con", "flags=" + consoleFlags, nullptr},
      {"flags <default> timestamp PID 0x3", "ok", nullptr},
      {"flags con", "flags=OF_TIMESTAMP | OF_PID", nullptr},
      {"disable net", "ok", nullptr},
      {"config net", "name=net,type=null,enabled=no,level=WARNING,flags=<none>,msgprefix=" + noGraph + ";", nullptr},
      {"enable net", "ok", nullptr},
      {"level net", "WARNING", nullptr},
      // Links and redirections.
      {"link net con", "ok", "LinkChannel: net linked to con"},
      {"link net <default>", "Error: unable to link channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      {"config con", "name=con,type=console,enabled=yes,level=INFORMATION,flags=OF_TIMESTAMP | OF_PID,msgprefix="
                     ",redirect=<not redirected>,links=net;",
       nullptr},
      {"unlink net <default>", "ok", nullptr},
      {"unlink net con", "Error: unable to unlink channels: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      {"redirect net con", "ok", "RedirectChannel: net->con"},
      {"config net", "name=net,type=null,enabled=yes,level=WARNING,flags=<none>,msgprefix=,redirect=con,"
                     "links=<no links>;",
       nullptr},
      {"redirect net <self>", "ok", "RedirectChannel: Remove redirection of channel net"},
      {"redirect con con", "Error: unable to set redirection: LOGGING_RC_ENDLESS_LOOP", nullptr},
      {"redirect net nosuch", "Error: unable to set redirection: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      {"redirect net <default>", "ok", "RedirectChannel: net->con"},
      {"redirect net <self>", "ok", nullptr},
      // Properties: extra ones are numbers; the gate's own are read-only.
      {"prop net limit=42", "ok", "SetProp: channel=net limit=42"},
      {"prop net limit", "props=1limit=42", nullptr},
      {"prop net nosuch", "Error: unable to get property: LOGGING_RC_NO_SUCH_PROPERTY", nullptr},
      {"config net", "name=net,type=null,enabled=yes,level=WARNING,flags=<none>,msgprefix=" + noGraph +
                         ",props=1,limit=42;",
       nullptr},
      {"prop g server", "server=127.0.0.1", nullptr},
      {"prop g port=5", "Error: unable to set property: LOGGING_RC_READ_ONLY", nullptr},
      {"prop net a=b  c", "Error: unable to set property: LOGGING_RC_PROPERTY_TYPE_MISMATCH",
       "SetProp: channel=net a=b  c. Failed rc=9"},
      {"prop net limit=", "ok", nullptr},
      {"prop net limit", "Error: unable to get property: LOGGING_RC_NO_SUCH_PROPERTY", nullptr},
      {"prop net =1", "Error: unable to set property: LOGGING_RC_INVALID_PARAM", nullptr},
      // A channel name holding '=' does not move where the value starts.
      {"tune a=b null", "ok", nullptr},
      {"prop a=b n=5", "ok", "SetProp: channel=a=b n=5"},
      {"prop a=b n", "props=1n=5", nullptr},
      {"delete a=b", "ok", nullptr},
      // The default channel.
      {"default", "name=con", nullptr},
      {"default a b", "Error: invalid parameters", nullptr},
      {"default nosuch", "Error: unable to set default channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      {"default <default>", "Error: unable to set default channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      // Tuning builds a fresh configuration of the type.
      {"tune net file", "Error: invalid file name", nullptr},
      {"tune net file maxSize=10", "Error: invalid file name", nullptr},
      {"tune net sharedfile timeout=5", "Error: invalid file name", nullptr},
      {"tune net FileFolder maxFiles=3", "Error: invalid file name", nullptr},
      {"tune net gate", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM", nullptr},
      {"tune net custom", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM", nullptr},
      {"tune net#hive null", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM", nullptr},
      {"tune net Console ignored words", "ok", nullptr},
      {"config net", "name=net,type=console,enabled=yes,level=INFORMATION,flags=" + consoleFlags + ",msgprefix=" +
                         noGraph + ";",
       nullptr},
      // Removal.
      {"delete nosuch", "Error: unable to delete channel: LOGGING_RC_CHANNEL_DOES_NOT_EXIST", nullptr},
      {"delete net", "ok", "RemoveChannel: net"},
      {"delete <default>", "ok", "RemoveChannel: con"},
      {"default", "name=debugger", nullptr},
      // Trace points: none registered.
      {"trace", "Error: tracepoint with specified id is not registered", nullptr},
      {"trace 1", "Error: tracepoint with specified id is not registered", nullptr},
      {"trace 1 1", "Error: tracepoint with specified id is not registered", nullptr},
      {"trace 1 2 3", "Error: invalid parameters", nullptr},
      // Lines that name no command, or too few words.
      {"bogus", "Error: unsupported command", nullptr},
      {"", "Error: unsupported command", nullptr},
      {"    ", "Error: unsupported command", nullptr},
      {"enable", "Error: invalid parameters", nullptr},
      {"link a", "Error: invalid parameters", nullptr},
      {"prop g", "Error: invalid parameters", nullptr},
      {"tune g", "Error: invalid parameters", nullptr},
  };
  // Drops the lines about the channels made above, so that the first case sees only its own.
  Traces();
  for (const CommandCase& c : cases) {
    EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // Read for each case, even when no trace is expected, so that old lines cannot satisfy a later
    // check.
    const Lines traces = Traces();
    if (c.trace) {
      // A search and not a comparison of lists, because a command may write other self-trace lines
      // besides the one named.
      EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end()) << c.line;
    }
  }
}

// The result is either a description of the configuration or the refusal text, so one column
// covers both outcomes.
struct TuneCase {
  std::string type;    // as typed
  std::string params;  // the fourth word
  std::string result;  // the configuration built, or the refusal
};

// Checks the parsing first on its own, by calling MakeTuneConfig, and then through real commands,
// where the built configuration has to reach a channel.
TEST_F(CommandTest, TuneBuildsAFreshConfigurationOfTheType) {
  // Ends with a blank because more fields usually follow. The debugger case has none and cuts that
  // last character off.
  const std::string head = "enabled=1 level=2 flags=0x1000f4 prefix= ";
  // Written out in full since a sharedfile configuration has other default flags than the types
  // built on head.
  const std::string shared = "type=sharedfile enabled=1 level=2 flags=0x1030f4 prefix= ";
  const std::string folder = "type=filefolder " + head;
  const std::string scope = "type=logscope " + head + "folder= ";
  // Worked values: maxSize=0x10 becomes 0 because reading stops at the x, maxSize=12 becomes 0xc,
  // and -1 becomes 0xffffffff in an unsigned field. MAXSIZE=5 is ignored, so the 12 given before
  // it stands. The word old for compress gives 2, where no gives 0 and the default is 1. File
  // types without a file name, and filefolder without a folder, are refused.
  const TuneCase cases[] = {
      {"Console", "", "type=console enabled=1 level=2 flags=0x1008f4 prefix="},
      {"debugger", "file=ignored", "type=debugger " + head.substr(0, head.size() - 1)},
      {"FILE", "file=a.log", "type=file " + head + "append=1 oneday=0 maxSize=0x100000 file=a.log"},
      // Numbers are read as atoi reads them; parameter names are case-sensitive.
      {"file", "file=a.log,append=no,maxSize=0x10", "type=file " + head + "append=0 oneday=0 maxSize=0x0 file=a.log"},
      {"file", "append=YES,maxSize=12,file=b,MAXSIZE=5", "type=file " + head + "append=1 oneday=0 maxSize=0xc file=b"},
      {"file", "File=a.log", "Error: invalid file name"},
      {"sharedfile", "file=s.log", shared + "maxSize=0x2000000 timeout=3000 file=s.log oneday=0"},
      {"sharedfile", "file=s.log,timeout=abc,maxSize=-1", shared + "maxSize=0xffffffff timeout=0 file=s.log oneday=0"},
      {"sharedfile", "maxSize=1", "Error: invalid file name"},
      {"filefolder", "folder=logs,file=x",
       folder + "maxSize=0xffffffff maxFiles=0xffffffff maxAge=168 scanPeriod=1800000 folder=logs file= prefix= "
                "extension="},
      {"filefolder", "folder=f,prefix=p,extension=txt,maxFiles=3,maxAge=0,maxSize=100",
       folder + "maxSize=0x64 maxFiles=0x3 maxAge=0 scanPeriod=1800000 folder=f file= prefix=p extension=txt"},
      {"filefolder", "prefix=p", "Error: invalid file name"},
      // Made by a command, a logscope channel compresses unless told otherwise.
      {"logscope", "", scope + "prefix= extension=log maxSize=0x100000 maxFiles=10 compress=1 oneday=0"},
      {"LogScope", "compress=old,prefix=x,maxFiles=2,maxSize=7",
       scope + "prefix=x extension=log maxSize=0x7 maxFiles=2 compress=2 oneday=0"},
      {"logscope", "compress=no", scope + "prefix= extension=log maxSize=0x100000 maxFiles=10 compress=0 oneday=0"},
      {"gate", "server=127.0.0.1,port=5", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
      {"custom", "", "Error: unable to tune channel: LOGGING_RC_INVALID_PARAM"},
  };
  for (const TuneCase& c : cases) {
    std::string refusal;
    // The type is lower-cased before the call, so FILE and LogScope work, while the parameters are
    // passed as typed.
    const std::unique_ptr<ChannelConfig> config = MakeTuneConfig(ToLower(c.type), ParseParams(c.params), refusal);
    // A null configuration means refusal, and then the message is compared instead of a
    // description.
    EXPECT_EQ(config ? LoggingTest::Describe(*config) : refusal, c.result) << c.type << " " << c.params;
    // Exactly one of the two must be present: a configuration with an empty refusal, or no
    // configuration and a message.
    EXPECT_EQ(!config, !refusal.empty()) << c.type << " " << c.params;
  }

  // Through the manager: a file channel is made with what the command gave, and tuning it again
  // resets what the command does not name.
  TestSupport::TempDir logs;
  const std::string file = logs / "t.log";
  // The size is given in decimal; 4096 appears as 0x1000 in the description below.
  ASSERT_EQ(Run("tune t file file=" + file + ",append=0,maxSize=4096"), "ok");
  // Sets level 4, a value that the tune command cannot have given, so its return to 2 after the
  // next tuning is visible.
  ASSERT_EQ(Run("level t error"), "ok");
  ChannelConfig* read = nullptr;
  // Stops the test on failure, because the pointer is dereferenced on the next line.
  ASSERT_EQ(Logger.GetChannel("t", &read), 0u);
  EXPECT_EQ(LoggingTest::Describe(*read), "type=file enabled=1 level=4 flags=0x1000f4 prefix= append=0 oneday=0 "
                                          "maxSize=0x1000 file=" + file);
  // The caller owns the configuration from GetChannel, and the pointer is about to be used for
  // another one.
  delete read;
  ASSERT_EQ(Run("tune t sharedfile file=" + file), "ok");
  ASSERT_EQ(Logger.GetChannel("t", &read), 0u);
  // The file is the same, but the level is back to 2 and maxSize is the sharedfile default, not
  // the 4096 given earlier.
  EXPECT_EQ(LoggingTest::Describe(*read), shared + "maxSize=0x2000000 timeout=3000 file=" + file + " oneday=0");
  delete read;
}

TEST_F(CommandTest, ARepliesFrameIsTagLengthAndText) {
  ReplyPipe pipe;
  std::string reply;
  Logger.HandleCommand(&pipe, reply, "tune a null");
  // 8 bytes of tag, 4 bytes of length with the lowest byte first, and the text. The length is 3
  // because the terminating zero after ok is counted, so the frame has 8 + 4 + 3 = 15 bytes. The
  // explicit 15 is needed since the literal contains zeros, and hexadecimal keeps them visible in
  // a failure message.
  EXPECT_EQ(TestSupport::ToHex(pipe.Drain()), TestSupport::ToHex(std::string("Log-mcsg\x03\0\0\0ok\0", 15)));
  // Without a pipe the reply text is made and nothing is sent.
  Logger.HandleCommand(nullptr, reply, "level a");
  // INFORMATION is the level of a channel just tuned, and it has replaced the ok of the previous
  // command.
  EXPECT_EQ(reply, "INFORMATION");
  // The pipe was emptied above, so anything found here would have come from the command that was
  // given no pipe.
  EXPECT_EQ(pipe.Drain(), "");
}

TEST_F(CommandTest, TracePointsAreListedAndSwitched) {
  // Field order is id, count, enabled, function, file and line, as the replies show. The negative
  // count and line check that both are printed with their sign.
  TracePointTable table = {{7, 12, false, "f", "a.cpp", 10}, {9, -1, true, "g", "b.cpp", -3}};
  // The manager works on this table through the pointer, so it must stay alive while the commands
  // below run.
  Logger.SetTracePoints(&table);
  const std::string first = "name=7,count=12,enabled=0,function=f,file=a.cpp,line=10";
  // Order matters: 7 starts disabled and 9 enabled, each is switched, and the query after it shows
  // the new state with the count unchanged. Without an id the entries are joined by semicolons. An
  // id that is not a number gets the same error as an unknown one.
  const CommandCase cases[] = {
      {"trace", first + ";name=9,count=-1,enabled=1,function=g,file=b.cpp,line=-3", nullptr},
      {"trace 9", "name=9,count=-1,enabled=1,function=g,file=b.cpp,line=-3", nullptr},
      {"trace 7 1", "ok", nullptr},
      {"trace 7", "name=7,count=12,enabled=1,function=f,file=a.cpp,line=10", nullptr},
      {"trace 9 0", "ok", nullptr},
      {"trace 9", "name=9,count=-1,enabled=0,function=g,file=b.cpp,line=-3", nullptr},
      {"trace 8", "Error: tracepoint with specified id is not registered", nullptr},
      {"trace 8 1", "Error: tracepoint with specified id is not registered", nullptr},
      {"trace x", "Error: tracepoint with specified id is not registered", nullptr},
  };
  for (const CommandCase& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

TEST_F(CommandTest, StatCountsDeliveriesAndUse) {
  ASSERT_EQ(Run("tune statprobe null"), "ok");
  for (int i = 0; i < 3; ++i) Send(Logger, "statprobe", 2, "e");
  // Sent to a channel that was never made, to show that events are counted by name whether or not
  // a channel exists.
  Send(Logger, "statmissing", 2, "e");
  const std::string stat = Run("stat");
  // Searched for inside the reply, so entries for other names do not matter. Three sends give
  // count 3 and usage 3.
  EXPECT_NE(stat.find("name=statprobe,count=3,exists=1,usageCount=3"), std::string::npos) << stat;
  // The single event is counted, but with no channel to deliver it the usage stays 0.
  EXPECT_NE(stat.find("name=statmissing,count=1,exists=0,usageCount=0"), std::string::npos) << stat;
}

TEST_F(CommandTest, EnvironmentCommandsRunInOrderAndABlankPieceIsRejected) {
  // Semicolons separate the commands. The middle piece holds only blanks, and the last semicolon
  // is followed by nothing.
  TestSupport::ScopedVariable init("LOGGING_INIT_CMD", std::string("tune a console;   ;level a warn;"));
  TestSupport::ScopedVariable post("LOGGING_POST_INIT_CMD", std::string("tune b null"));
  Traces();
  // With false only LOGGING_INIT_CMD is run; channel b, named in the other variable, is still
  // missing when it is queried below.
  Logger.ProcessEnvironment(false);
  // The two commands ran, in order; the blank piece touched nothing.
  EXPECT_EQ(Traces(), Lines{"CreateChannel: a (console)"});
  // The level could only be set on an existing channel, so this also proves that the tune command
  // ran first and that the blank piece did not stop the rest.
  EXPECT_EQ(Run("level a"), "WARNING");
  EXPECT_EQ(Run("config b"), "Error: unable to retrieve channel config: LOGGING_RC_CHANNEL_DOES_NOT_EXIST");
  // With true the commands of LOGGING_POST_INIT_CMD run, and b exists from then on.
  Logger.ProcessEnvironment(true);
  EXPECT_EQ(Run("level b"), "INFORMATION");
}

}  // namespace
}  // namespace Logging
