// The gate back end against a log gate written in Python: the datagrams it sends, the gate filter it
// receives, and what it refuses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logging/gate_backend.h"
#include "logging/manager.h"
#include "logging/os_services.h"
#include "tests/logging/helpers/channels.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Send;

// The Python gate and what it prints.
class PythonGate {
 public:
  PythonGate() : child_({TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/log_gate.py")}) {
    std::istringstream ports(child_.ReadLine());
    std::string word;
    ports >> word >> port_ >> other_;
  }

  unsigned Port() const { return port_; }
  // The next datagram as the gate describes it.
  std::string Receive() {
    child_.Send("recv");
    return child_.ReadLine();
  }
  void SendList(const char* from, const std::string& parts) {
    child_.Send(std::string("list ") + from + " " + parts);
    EXPECT_EQ(child_.ReadLine(), "sent");
  }

 private:
  TestSupport::ChildProcess child_;
  unsigned port_ = 0;
  unsigned other_ = 0;
};

// The fields of one line of the gate, "key=value" separated by blanks.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  std::string word;
  words >> fields["kind"];
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

std::string Text(const std::map<std::string, std::string>& fields, const char* key) {
  return TestSupport::FromHex(fields.at(key));
}

class GateTest : public testing::Test {
 protected:
  PythonGate gate;

  void SetUp() override { LoggingTest::ResetLogger(); }
  void TearDown() override { LoggingTest::ResetLogger(); }

  unsigned Tune(bool filter, unsigned flags = DefaultOutputFlags, const char* prefix = "") {
    GateConfig config;
    config.server = "127.0.0.1";
    config.port = gate.Port();
    config.filter = filter;
    config.flags = flags;
    config.level = 1;
    config.msgprefix = prefix;
    return Logger.TuneChannel("gate", config);
  }
  // Null channels whose events go to the gate under their own names.
  void RedirectedToGate(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      ASSERT_EQ(Logger.TuneChannel(name, NullConfig()), 0u) << name;
      ASSERT_EQ(Logger.RedirectChannel(name, "gate"), 0u) << name;
    }
  }
  // Text and name of the next event datagram, as "text@name".
  std::string NextEvent() {
    const auto fields = Fields(gate.Receive());
    if (fields.at("kind") != "event") return fields.at("kind");
    EXPECT_EQ(fields.at("wellformed"), "1");
    return Text(fields, "text") + "@" + Text(fields, "name");
  }
};

TEST_F(GateTest, EventsTravelInTheDatagramLayout) {
  // The gate keeps only the line-end and error flags: no timestamp or signature in the text.
  ASSERT_EQ(Tune(false, OF_TIMESTAMP | OF_SIGNATURE | OF_DUMPERROR | OF_NATIVE_EOL, "p:"), 0u);
  ChannelConfig* config = nullptr;
  ASSERT_EQ(Logger.GetChannel("gate", &config), 0u);
  EXPECT_EQ(config->flags, static_cast<unsigned>(OF_NOLF | OF_DUMPERROR));
  delete config;

  Logger.Trace("gate", 3, 7, 9, u"hello");
  Send(Logger, "gate#hive", 5, "n=%d", 5);

  auto first = Fields(gate.Receive());
  EXPECT_EQ(first.at("kind"), "event");
  EXPECT_EQ(first.at("wellformed"), "1");
  EXPECT_EQ(first.at("serial"), "1");
  EXPECT_EQ(first.at("level"), "3");
  EXPECT_EQ(first.at("module"), "7");
  EXPECT_EQ(first.at("code"), "9");
  EXPECT_EQ(first.at("tid"), std::to_string(GetCurrentThreadId()));
  EXPECT_EQ(first.at("timestamp"), "1");
  EXPECT_EQ(Text(first, "text"), "p:hello");
  EXPECT_EQ(Text(first, "name"), "gate");

  auto second = Fields(gate.Receive());
  EXPECT_EQ(second.at("wellformed"), "1");
  EXPECT_EQ(second.at("serial"), "2");
  EXPECT_EQ(second.at("level"), "5");
  EXPECT_EQ(Text(second, "text"), "p:n=5");
  EXPECT_EQ(Text(second, "name"), "gate#hive");

  std::string serial;
  EXPECT_EQ(Logger.GetProperty("gate", "serial", serial), 0u);
  EXPECT_EQ(serial, "2");

  // The default channel travels without a name, whether named or not.
  ASSERT_EQ(Logger.SetDefaultChannel("gate"), 0u);
  Send(Logger, "gate", 2, "named");
  Send(Logger, nullptr, 2, "unnamed");
  EXPECT_EQ(NextEvent(), "p:named@");
  EXPECT_EQ(NextEvent(), "p:unnamed@");
}

TEST_F(GateTest, LongTextsAndNamesAreCutToOneDatagram) {
  ASSERT_EQ(Tune(false), 0u);
  // A text longer than the room: cut, and the datagram is exactly the largest.
  const std::string text(20000, 't');
  Send(Logger, "gate", 2, "%s", text.c_str());
  auto fields = Fields(gate.Receive());
  EXPECT_EQ(fields.at("wellformed"), "1");
  EXPECT_EQ(fields.at("size"), "16384");
  EXPECT_EQ(Text(fields, "text"), std::string(16384 - 70 - 4, 't'));

  // A channel id of 20,000 bytes: the name is bounded, never the buffer.
  const std::string id = "gate#" + std::string(19995, 'h');
  Send(Logger, id.c_str(), 2, "short");
  fields = Fields(gate.Receive());
  EXPECT_EQ(fields.at("wellformed"), "1");
  EXPECT_EQ(fields.at("size"), "16384");
  EXPECT_EQ(Text(fields, "name"), id.substr(0, 16384 - 70));
  EXPECT_EQ(Text(fields, "text"), "");

  // A name that leaves room keeps the text whole.
  const std::string mid = "gate#" + std::string(8000, 'm');
  Send(Logger, mid.c_str(), 2, "kept");
  EXPECT_EQ(NextEvent(), "kept@" + mid);
}

TEST_F(GateTest, TheGateFilterDecidesWhatIsForwarded) {
  ASSERT_EQ(Tune(true), 0u);
  RedirectedToGate({"A", "B", "C"});
  EXPECT_EQ(gate.Receive(), "request length=8 size=8");
  // Two parts: A (level 3) and then B (level 1), the default-channel entry D (level 2), a disabled E
  // and R, a channel only the gate has.
  gate.SendList("gate",
                R"([{"last": false, "entries": [{"name": "A", "level": 3, "type": 2}]},)"
                R"( {"last": true, "entries": [{"name": "B", "level": 1}, {"name": "D", "flags": 1, "level": 2},)"
                R"( {"name": "E", "enabled": false, "level": 1}, {"name": "R", "level": 3, "type": 2}]}])");
  ASSERT_EQ(Logger.SetDefaultChannel("gate"), 0u);

  Send(Logger, "A", 2, "A below its level");
  Send(Logger, "A", 3, "A at its level");
  Send(Logger, "B", 1, "B");
  Send(Logger, "C", 6, "C is not wanted");
  Send(Logger, "E", 6, "E is disabled");
  Send(Logger, nullptr, 1, "default below");
  Send(Logger, nullptr, 2, "default at");
  EXPECT_EQ(NextEvent(), "A at its level@A");
  EXPECT_EQ(NextEvent(), "B@B");
  EXPECT_EQ(NextEvent(), "default at@");

  // Channels held only at the gate count as channels of the process.
  EXPECT_FALSE(Logger.ChannelExists("R", true));
  EXPECT_TRUE(Logger.ChannelExists("R", false));
  EXPECT_FALSE(Logger.ChannelExists("Z", false));
  EXPECT_TRUE(Logger.CheckLevel("R", 3));
  EXPECT_FALSE(Logger.CheckLevel("R", 2));
  ChannelConfig* config = nullptr;
  ASSERT_EQ(Logger.GetChannel("R", &config), 0u);
  EXPECT_EQ(config->GetType(), ChannelTypeConsole);
  EXPECT_EQ(config->level, 3);
  delete config;
}

TEST_F(GateTest, AListFromAnotherPortIsIgnored) {
  ASSERT_EQ(Tune(true), 0u);
  RedirectedToGate({"A", "X"});
  EXPECT_EQ(gate.Receive(), "request length=8 size=8");
  gate.SendList("other", R"([{"last": true, "entries": [{"name": "X", "level": 1}]}])");
  gate.SendList("gate", R"([{"last": true, "entries": [{"name": "A", "level": 1}]}])");
  Send(Logger, "X", 5, "from the injected list");
  Send(Logger, "A", 5, "from the gate's list");
  EXPECT_EQ(NextEvent(), "from the gate's list@A");
}

TEST_F(GateTest, AGateThatNeverAnswersLetsEverythingThrough) {
  // The programs wait 5 s; the test waits a little.
  struct ShortWait {
    ShortWait() { GateDetail::ChannelListWaitMs = 200; }
    ~ShortWait() { GateDetail::ChannelListWaitMs = 5000; }
  } shortWait;
  ASSERT_EQ(Tune(true), 0u);
  RedirectedToGate({"A"});
  EXPECT_EQ(gate.Receive(), "request length=8 size=8");
  // The first event waits for the list until the wait ends; then all pass.
  const std::uint32_t start = GetTimeInMillisec();
  Send(Logger, "A", 1, "first");
  EXPECT_GE(GetTimeInMillisec() - start, 200u);
  Send(Logger, "A", 1, "second");
  EXPECT_EQ(NextEvent(), "first@A");
  EXPECT_EQ(NextEvent(), "second@A");
}

// A UDP socket of the test on loopback; `port` 0 takes a free one.
class UdpSocket {
 public:
  explicit UdpSocket(unsigned port = 0) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    timeval wait = {10, 0};
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~UdpSocket() { close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Bound() const { return bound_; }
  unsigned Port() const {
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    return getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
  }
  // The text of the next event datagram; "timeout" when none comes.
  std::string ReceiveText() {
    char data[GateBackend::MaxDatagram];
    const ssize_t got = recv(fd_, data, sizeof data, 0);
    if (got < 70) return "timeout";
    return std::string(data + 68);
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(GateTest, TheFirstEventAfterTheGateWasAwayArrives) {
  unsigned port = 0;
  {
    UdpSocket reserved;
    port = reserved.Port();
  }
  ASSERT_NE(port, 0u);
  GateConfig config;
  config.server = "127.0.0.1";
  config.port = port;
  config.filter = false;
  config.flags = 0;
  ASSERT_EQ(Logger.TuneChannel("gate", config), 0u);
  Send(Logger, "gate", 2, "one");  // nobody listens: refused
  UdpSocket gateBack(port);
  ASSERT_TRUE(gateBack.Bound());
  Send(Logger, "gate", 2, "two");
  Send(Logger, "gate", 2, "three");
  EXPECT_EQ(gateBack.ReceiveText(), "two");
  EXPECT_EQ(gateBack.ReceiveText(), "three");
}

TEST_F(GateTest, PropertiesAreReadOnly) {
  ASSERT_EQ(Tune(false), 0u);
  const std::vector<std::string> names = Logger.GetPropertyName("gate", false);
  EXPECT_EQ(names, (std::vector<std::string>{"server", "port", "serial", "minPort", "maxPort", "filter"}));
  std::map<std::string, std::string> values;
  for (const std::string& name : names) {
    EXPECT_EQ(Logger.GetProperty("gate", name.c_str(), values[name]), 0u) << name;
    EXPECT_EQ(Logger.SetProperty("gate", name.c_str(), "1"), static_cast<unsigned>(LOGGING_RC_READ_ONLY)) << name;
  }
  EXPECT_EQ(values["server"], "127.0.0.1");
  EXPECT_EQ(values["port"], std::to_string(gate.Port()));
  EXPECT_EQ(values["serial"], "0");
  EXPECT_EQ(values["minPort"], "24100");
  EXPECT_EQ(values["maxPort"], "24300");
  EXPECT_EQ(values["filter"], "0");
}

int BindLoopback(unsigned port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// Two neighbouring ports held on loopback by this test.
struct HeldPorts {
  int sockets[2] = {-1, -1};
  unsigned first = 0;

  HeldPorts() {
    for (unsigned port = 40000; port < 60000 && first == 0; port += 7) {
      sockets[0] = BindLoopback(port);
      sockets[1] = sockets[0] < 0 ? -1 : BindLoopback(port + 1);
      if (sockets[1] >= 0) {
        first = port;
      } else if (sockets[0] >= 0) {
        close(sockets[0]);
      }
    }
  }
  ~HeldPorts() {
    for (int s : sockets) {
      if (s >= 0) close(s);
    }
  }
};

TEST_F(GateTest, BadConfigurationsAreRefused) {
  struct Case {
    const char* server;
    unsigned port;
    unsigned expected;
  };
  const Case cases[] = {
      {"127.0.0.1", 0, LOGGING_RC_INVALID_PARAM},
      {"", 5000, LOGGING_RC_INVALID_PARAM},
      {"gate.example", 5000, LOGGING_RC_INVALID_PARAM},
      {"127.0.0.1", 0x10000, LOGGING_RC_INVALID_PARAM},  // only the low 16 bits name the port
  };
  for (const Case& c : cases) {
    GateConfig config;
    config.server = c.server;
    config.port = c.port;
    EXPECT_EQ(Logger.TuneChannel("gate", config), c.expected) << c.server << ":" << c.port;
    EXPECT_FALSE(Logger.ChannelExists("gate", true)) << c.server << ":" << c.port;
  }

  // Every port of the range taken.
  HeldPorts held;
  ASSERT_NE(held.first, 0u);
  GateConfig config;
  config.server = "127.0.0.1";
  config.port = gate.Port();
  GateBackend crowded(held.first, held.first + 2);
  EXPECT_EQ(crowded.SetConfig("gate", config), static_cast<unsigned>(LOGGING_RC_INTERNAL));
  GateBackend empty(held.first, held.first);
  EXPECT_EQ(empty.SetConfig("gate", config), static_cast<unsigned>(LOGGING_RC_INTERNAL));

  // A disabled gate channel exists and sends nothing, not even the request.
  config.enabled = false;
  EXPECT_EQ(Logger.TuneChannel("gate", config), 0u);
  Send(Logger, "gate", 6, "not sent");
  config.enabled = true;
  config.filter = false;
  EXPECT_EQ(Logger.TuneChannel("gate", config), 0u);
  Send(Logger, "gate", 6, "sent");
  EXPECT_EQ(NextEvent(), "sent@gate");
}

// Two gates that cannot send, both receiving the self-trace: each failure line reaches the other gate,
// whose failure would again reach the first. The loopback-bound socket cannot reach 192.0.2.1, so
// every send fails.
TEST(GateFailureTest, FailureLinesOfGatesThatReceiveEachOthersLinesEnd) {
  LoggingTest::Journal journal;
  LoggingTest::ResetLogger();
  NullConfig trace;
  trace.level = 1;
  ASSERT_EQ(Logger.TuneChannel(LoggingTrace, trace), 0u);
  for (const char* name : {"g0", "g1"}) {
    GateConfig config;
    config.server = "192.0.2.1";
    config.port = 9;
    config.filter = false;
    config.level = 1;
    ASSERT_EQ(Logger.TuneChannel(name, config), 0u) << name;
    ASSERT_EQ(Logger.LinkChannel(name, LoggingTrace), 0u) << name;
  }
  ASSERT_EQ(journal.Add(Logger, "seen"), 0u);
  ASSERT_EQ(Logger.LinkChannel("seen", LoggingTrace), 0u);
  (void)journal.Take();
  LoggingTest::RunWithWatchdog([] { Send(Logger, "g0", 2, "one"); });
  // g0's failure, once; what the gates then report about it is not traced again.
  EXPECT_EQ(journal.TakeTextsOf("seen"), LoggingTest::Lines{"GateBackend: unable to send packet to 192.0.2.1:9 error\n"});
  LoggingTest::ResetLogger();
}

}  // namespace
}  // namespace Logging
