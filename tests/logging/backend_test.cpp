/*
 * Drives the logging back ends and the small operating-system layer beneath them through their
 * public calls, comparing numeric result codes, property values and delivered events. WithEvent
 * turns printf-style arguments into a LogEvent and lends it to a callback, which is how most tests
 * feed a back end. PropertyBackend records what its base class asks of it, while RecordingTracer
 * notes what CustomBackend passes on and how many references are held. A back end is normally
 * given its configuration through SetConfig first, because flags, prefix and tracer come from
 * there.
 */
#include "logging/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/os_services.h"
#include "logging/simple_backends.h"
#include "tests/logging/helpers/recording_tracer.h"
#include "tests/logging/helpers/shape.h"

namespace Logging {
namespace {

// The event is a local built on the open argument list, so it may be used only inside the
// callback. Keeping a reference to it after the callback returns would leave it dangling.
void WithEvent(const std::function<void(LogEvent&)>& use, const char* channel, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogEvent event(channel, level, nullptr, format, args);
  use(event);
  va_end(args);
}

// A back end with properties of every kind, as the file-writing back ends declare theirs.
class PropertyBackend : public BaseBackend<FileConfig, SerializeFlag> {
 public:
  std::string upper;
  bool active = true;
  std::vector<std::string> applied;

  void HandleEvent(LogEvent&) override {}
  void BuildPropertyArray() override {
    // The list is cleared first, so building it again replaces the entries instead of appending a
    // second set. The order of the calls below is the order in which GetPropertyName(false)
    // reports the names.
    ClearProperties();
    // The flag after the name marks a property as read-only: "append" has false and accepts "0",
    // while "file" has true and answers a write with code 11. These entries point straight at the
    // Config fields, so a successful write changes the configuration itself.
    AddProperty("append", false, &Config.append);
    AddProperty("maxSize", false, &Config.maxSize);
    AddProperty("file", true, &Config.file);
    // The kind decides what the handler's untyped pointer refers to: a bool here, a std::string
    // for "upper" and an unsigned for "even". Kind and cast must be changed together, or the
    // handler would write through a pointer of the wrong type.
    AddProperty("active", true, PropertyBool, &Active);
    AddProperty("upper", false, PropertyString, &Upper);
    AddProperty("even", false, PropertyDword, &Even);
    AddFixedProperty("number-of-logs", 2);
  }
  unsigned int ApplyConfig(const char* name) override {
    // Keeps each name it is called with, so a test can see both that SetConfig reached this hook
    // and how many times.
    applied.push_back(name);
    return 0;
  }
  void Report(int kind) { ReportEvent(kind, nullptr, 0); }
  void SetCallback(ChannelEventCallback callback, void* user) {
    eventCallback_ = callback;
    eventCallbackUser_ = user;
  }

 private:
  // Handlers are static and reach the object through self. This one ignores writes and would
  // return 0, so the code 11 that the test expects for writing "active" has to come from the
  // read-only flag, not from here.
  static unsigned Active(Backend* self, const char*, void* value, bool get) {
    if (get) *static_cast<bool*>(value) = static_cast<PropertyBackend*>(self)->active;
    return 0;
  }
  static unsigned Upper(Backend* self, const char*, void* value, bool get) {
    auto& text = *static_cast<std::string*>(value);
    auto& upper = static_cast<PropertyBackend*>(self)->upper;
    if (get) {
      text = upper;
    } else {
      upper.clear();
      // Subtracting 32 maps ASCII a-z to A-Z and leaves other characters alone, so "mixed Case" is
      // stored as "MIXED CASE". The read-back therefore shows that the handler ran and the text
      // was not simply stored.
      for (char c : text) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return 0;
  }
  static unsigned Even(Backend*, const char*, void* value, bool get) {
    if (get) {
      *static_cast<unsigned*>(value) = 4;
      return 0;
    }
    // Shows a handler vetoing a value: 3 is odd and its code reaches the caller of SetProperty,
    // while 8 passes. Nothing is stored, so a later read still gives the constant 4 and not 8.
    return *static_cast<unsigned*>(value) % 2 ? LOGGING_RC_INVALID_PARAM : 0;
  }
};

TEST(BackendTest, DeclaredProperties) {
  PropertyBackend backend;
  FileConfig config;
  config.file = "a.log";
  ASSERT_EQ(backend.SetConfig("files", config), 0u);
  EXPECT_EQ(backend.applied, std::vector<std::string>{"files"});
  EXPECT_EQ(backend.GetPropertyName(false),
            (std::vector<std::string>{"append", "maxSize", "file", "active", "upper", "even", "number-of-logs"}));

  struct Set {
    const char* name;
    const char* value;
    unsigned rc;
  };
  const Set sets[] = {
      {"maxSize", "0x10", 0},   {"maxSize", "abc", 9},   {"maxSize", "", 9},   {"append", "0", 0},
      {"file", "b.log", 11},    {"active", "1", 11},     {"number-of-logs", "3", 11},
      {"upper", "mixed Case", 0}, {"even", "3", 2},      {"even", "8", 0},     {nullptr, "1", 2},
      {"", "1", 2},
  };
  // The rows run in order against one back end. "0x10" sets maxSize to 16 and the refused "abc"
  // and "" after it must leave that value in place, which the read-back below confirms.
  for (const Set& set : sets) EXPECT_EQ(backend.SetProperty(set.name, set.value), set.rc) << (set.name ? set.name : "null");

  struct Get {
    const char* name;
    unsigned rc;
    std::string value;
  };
  const Get gets[] = {
      {"maxSize", 0, "16"}, {"append", 0, "0"},     {"file", 0, "a.log"},      {"active", 0, "1"},
      {"upper", 0, "MIXED CASE"}, {"even", 0, "4"}, {"number-of-logs", 0, "2"}, {"missing", 8, "?"},
      {nullptr, 2, "?"},
  };
  for (const Get& get : gets) {
    // The marker "?" shows whether the output was touched: for an unknown or null name the call
    // must fail and leave the caller's string as it was.
    std::string value = "?";
    EXPECT_EQ(backend.GetProperty(get.name, value), get.rc) << (get.name ? get.name : "null");
    EXPECT_EQ(value, get.value) << (get.name ? get.name : "null");
  }
  unsigned number = 0;
  EXPECT_EQ(backend.GetDWordProperty("maxSize", number), 0u);
  EXPECT_EQ(number, 16u);
  // "upper" exists but holds "MIXED CASE", which is no number, so the code is 9. An unknown name
  // gives 8, which keeps the two failures apart.
  EXPECT_EQ(backend.GetDWordProperty("upper", number), 9u);
  EXPECT_EQ(backend.GetDWordProperty("missing", number), 8u);
}

TEST(BackendTest, ExtraProperties) {
  PropertyBackend backend;
  ASSERT_EQ(backend.SetConfig("files", FileConfig()), 0u);
  // Names that BuildPropertyArray did not declare are kept as extra properties. Their values must
  // still read as numbers: "0x10" and "10h" are accepted, "abc" is refused with 9 and leaves no
  // entry behind.
  EXPECT_EQ(backend.SetProperty("zeta", "0x10"), 0u);
  EXPECT_EQ(backend.SetProperty("alpha", "10h"), 0u);
  EXPECT_EQ(backend.SetProperty("beta", "abc"), 9u);
  std::string value;
  EXPECT_EQ(backend.GetProperty("zeta", value), 0u);
  // The text comes back as it was written, not normalised to "16"; the conversion happens in
  // GetDWordProperty.
  EXPECT_EQ(value, "0x10");
  unsigned number = 0;
  EXPECT_EQ(backend.GetDWordProperty("zeta", number), 0u);
  EXPECT_EQ(number, 16u);
  // The extra names come back sorted: "zeta" was set first but "alpha" leads.
  EXPECT_EQ(backend.GetPropertyName(true), (std::vector<std::string>{"alpha", "zeta"}));
  // An empty value removes the extra property. The null value that follows finds nothing left to
  // remove and therefore gets 8, the code for an unknown name.
  EXPECT_EQ(backend.SetProperty("zeta", ""), 0u);
  EXPECT_EQ(backend.SetProperty("zeta", nullptr), 8u);
  EXPECT_EQ(backend.GetProperty("zeta", value), 8u);
  EXPECT_EQ(backend.GetPropertyName(true), std::vector<std::string>{"alpha"});
}

TEST(BackendTest, LinksRedirectionAndDefaults) {
  NullBackend backend;
  EXPECT_EQ(backend.AddLink("a"), 0u);
  EXPECT_EQ(backend.AddLink("b"), 0u);
  EXPECT_EQ(backend.AddLink("c"), 0u);
  // Links are unique: adding one that is present and removing one that is absent both give 6 and
  // change nothing, so "a" and "c" remain in the order they were added.
  EXPECT_EQ(backend.AddLink("a"), 6u);
  EXPECT_EQ(backend.RemoveLink("b"), 0u);
  EXPECT_EQ(backend.RemoveLink("b"), 6u);
  EXPECT_EQ(backend.GetLinks(), (std::vector<std::string>{"a", "c"}));

  EXPECT_EQ(backend.GetRedirection(), "");
  backend.SetRedirection("other");
  EXPECT_EQ(backend.GetRedirection(), "other");
  backend.SetRedirection("");
  EXPECT_EQ(backend.GetRedirection(), "");

  std::string text;
  EXPECT_EQ(backend.ReadLog(10, text, 0), 12u);
  EXPECT_EQ(backend.CreateSubchannel("a", "b", text), 7u);
  EXPECT_EQ(backend.GetUsageCount(), 0u);
  backend.IncreaseUsageCount();
  EXPECT_EQ(backend.GetUsageCount(), 1u);
  EXPECT_NE(backend.GetLock(), nullptr);

  PropertyBackend reporting;
  reporting.Report(1);  // no callback: nothing happens
  std::vector<int> kinds;
  // A lambda without captures converts to the plain function pointer the callback needs, so the
  // vector has to travel through the user pointer. It must outlive the last report.
  reporting.SetCallback([](void* user, _log_channel_event kind, void*, unsigned) {
    static_cast<std::vector<int>*>(user)->push_back(kind);
  }, &kinds);
  reporting.Report(5);
  EXPECT_EQ(kinds, std::vector<int>{5});
}

TEST(BackendTest, ConfigurationFlagsLevelAndPrefix) {
  ConsoleBackend console;
  ConsoleConfig config;
  config.flags = 0x80000003 | OF_TIMESTAMP;  // bits outside the mask are not output flags
  config.level = 3;
  ASSERT_EQ(console.SetConfig("console", config), 0u);
  // KeepEscapesFlag, SerializeFlag and PrefixResolvedFlag are added by the back end and were not
  // in the configuration. The prefix flag is set because an empty prefix leaves nothing to expand
  // per line.
  EXPECT_EQ(console.GetFlags(), SerializeFlag | KeepEscapesFlag | PrefixResolvedFlag | OF_TIMESTAMP);

  // The configured level is the lowest that passes: with level 3, an event of level 2 is skipped
  // and one of level 3 is not. A disabled channel skips even level 6.
  WithEvent([&](LogEvent& event) { EXPECT_TRUE(console.SkipEvent(event)); }, "c", 2, "x");
  WithEvent([&](LogEvent& event) { EXPECT_FALSE(console.SkipEvent(event)); }, "c", 3, "x");
  EXPECT_EQ(console.SetLevel(1), 0u);
  EXPECT_EQ(console.GetConfig().level, 1);
  config.enabled = false;
  ASSERT_EQ(console.SetConfig("console", config), 0u);
  WithEvent([&](LogEvent& event) { EXPECT_TRUE(console.SkipEvent(event)); }, "c", 6, "x");

  // "{pid}" and "{pname}" are expanded once; "{date}" and "{target}" at every line.
  const std::string pid = std::to_string(getpid());
  DebuggerBackend debugger;
  DebuggerConfig prefixed;
  prefixed.msgprefix = "{pid}-{pname}: ";
  ASSERT_EQ(debugger.SetConfig("dbg", prefixed), 0u);
  // The expected text contains the process name "test_logging", so running these tests from a
  // binary with another name would fail here.
  EXPECT_EQ(debugger.GetConfig().msgprefix, pid + "-test_logging: ");
  EXPECT_TRUE(debugger.GetFlags() & PrefixResolvedFlag);
  PrefixParams prefix = debugger.GetPrefix();
  EXPECT_TRUE(prefix.raw);
  EXPECT_EQ(std::string(prefix.text), pid + "-test_logging: ");

  prefixed.msgprefix = "{pid} {target} {date} ";
  ASSERT_EQ(debugger.SetConfig("dbg", prefixed), 0u);
  EXPECT_EQ(debugger.GetConfig().msgprefix, pid + " {target} {date} ");
  EXPECT_FALSE(debugger.GetFlags() & PrefixResolvedFlag);
  // One remaining per-line placeholder is enough to clear PrefixResolvedFlag, so the prefix is
  // completed for this event. The date differs from run to run, hence the comparison by shape
  // instead of by equality.
  WithEvent(
      [&](LogEvent& event) {
        std::size_t length = 0;
        const char* body = event.GetOutputBuffer(OF_NOLF, debugger.GetPrefix(), length);
        const std::string line(body, length);
        EXPECT_TRUE(LoggingTest::HasShape(line, pid + " dbg#h 9999-99-99-99-99-99 text")) << line;
      },
      "dbg#h", 2, "text");

  prefixed.msgprefix.clear();
  ASSERT_EQ(debugger.SetConfig("dbg", prefixed), 0u);
  EXPECT_TRUE(debugger.GetFlags() & PrefixResolvedFlag);
  EXPECT_EQ(debugger.GetPrefix().text, nullptr);

  // The null channel keeps no output flags.
  NullBackend null;
  ASSERT_EQ(null.SetConfig("null", NullConfig()), 0u);
  EXPECT_EQ(null.GetConfig().flags, 0u);
  EXPECT_EQ(null.GetFlags(), PrefixResolvedFlag);
}

using LoggingTest::RecordingTracer;

TEST(BackendTest, CustomBackendForwardsToItsTracer) {
  RecordingTracer tracer;
  {
    CustomBackend custom;
    CustomConfig config;
    EXPECT_EQ(custom.SetConfig("mine", config), 2u);  // no tracer: refused

    config.SetTracer(&tracer.table);
    config.flags = OF_SIGNATURE | OF_NATIVE_EOL | OF_TIMESTAMP;
    config.msgprefix = "P:";
    ASSERT_EQ(custom.SetConfig("mine", config), 0u);
    // One reference belongs to the tracer's owner, one to the local configuration and one to the
    // copy the back end holds. The inner scope destroys the last two before the final check
    // expects 1.
    EXPECT_EQ(tracer.references, 3);

    const _log_event_field field{"f", u"v"};
    LogEvent withText("mine#hive", 3, 4, 2, u"hello", nullptr, 0);
    LogEvent withFields("mine", 0, 0, 3, u"t", &field, 1);
    // The error object is only an opaque pointer to the back end. A string stands in for it, so
    // the recorded "broken" shows that the pointer was handed on unchanged.
    LogEvent withError("mine", 4, reinterpret_cast<const _log_error_t*>("broken"));
    custom.HandleEvent(withText);
    custom.HandleEvent(withFields);
    custom.HandleEvent(withError);
    // A printf event arrives rendered without line end, each byte one code unit.
    WithEvent([&](LogEvent& event) { custom.HandleEvent(event); }, "mine", 5, "caf\xc3\xa9 %d", 9);
    EXPECT_EQ(tracer.calls, (std::vector<std::string>{
                                "trace mine 2 3 4 [hello]",
                                "fields mine 3 f 1",
                                "error mine 4 broken",
                                "trace mine 5 0 0 [C00000000: P:caf\xc3\xa9 9]",
                            }));
  }
  EXPECT_EQ(tracer.references, 1);  // the back end and the configuration gave their references back
}

TEST(BackendTest, CustomBackendWithoutTracerDropsEvents) {
  CustomBackend custom;
  LogEvent event("mine", 0, 0, 2, u"lost", nullptr, 0);
  testing::internal::CaptureStderr();
  custom.HandleEvent(event);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("Config.TracerIf"), std::string::npos) << report;
}

TEST(BackendTest, ConcurrentDeliveryAndProperties) {
  // Declared before the back end and the configuration, so it is destroyed after them and still
  // exists when they release their references.
  RecordingTracer tracer;
  CustomBackend custom;
  CustomConfig config;
  config.SetTracer(&tracer.table);
  ASSERT_EQ(custom.SetConfig("mine", config), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        WithEvent([&](LogEvent& event) { custom.HandleEvent(event); }, "mine", 2, "%d/%d", t, i);
        // Each thread writes a property of its own, so the value it reads back is predictable
        // although all threads change the same map. The values "0" to "49" are numbers, as extra
        // properties require.
        const std::string name = "p" + std::to_string(t);
        EXPECT_EQ(custom.SetProperty(name.c_str(), std::to_string(i).c_str()), 0u);
        std::string value;
        EXPECT_EQ(custom.GetProperty(name.c_str(), value), 0u);
        EXPECT_EQ(value, std::to_string(i));
        (void)custom.GetPropertyName(true);  // reads the map while others write it
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads times 50 events make 200; a lost or repeated delivery would change the count.
  EXPECT_EQ(tracer.calls.size(), 200u);
  EXPECT_EQ(custom.GetPropertyName(true), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
}

unsigned CountUp(void* argument) {
  ++*static_cast<std::atomic<int>*>(argument);
  // The thread's own result must not show up in WaitForThreadTermination, which reports 0 for a
  // successful wait and not this 99.
  return 99;
}

TEST(OsServicesTest, ThreadsAndPipes) {
  std::atomic<int> runs{0};
  void* thread = CreateThread(&CountUp, &runs);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForThreadTermination(thread), 0);
  EXPECT_EQ(runs.load(), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(WaitForThreadTermination(nullptr), -1);
  char foreign[64] = "NotAThread";
  EXPECT_EQ(WaitForThreadTermination(foreign), -1);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("CheckThreadHandle(thread)"), std::string::npos) << report;

  SimplePipe pipe;
  PipeLineReset(pipe);
  EXPECT_EQ(pipe.descriptors[0], -1);
  EXPECT_EQ(pipe.descriptors[1], -1);
  ASSERT_EQ(::pipe(pipe.descriptors), 0);
  // The number is saved because PipeLineClose overwrites it with -1. Asking for the flags of the
  // saved descriptor must then fail with EBADF. Nothing may open a descriptor in between, since
  // the system hands out the lowest free number again.
  const int readEnd = pipe.descriptors[0];
  PipeLineClose(pipe);
  EXPECT_EQ(pipe.descriptors[0], -1);
  EXPECT_EQ(pipe.descriptors[1], -1);
  errno = 0;
  EXPECT_EQ(fcntl(readEnd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  PipeLineClose(pipe);  // closed ends are left alone
}

TEST(OsServicesTest, TimeAndIdentity) {
  auto wallMs = [] {
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000);
  };
  const std::uint32_t before = wallMs();
  const std::uint32_t value = GetTimeInMillisec();
  const std::uint32_t after = wallMs();
  // Modulo 2^32: within [before, after] even across a wrap.
  EXPECT_LE(static_cast<std::uint32_t>(value - before), static_cast<std::uint32_t>(after - before));

  const auto start = std::chrono::steady_clock::now();
  Sleep(20);
  // Only a lower bound is checked, because the scheduler may wake the thread later than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

  EXPECT_EQ(GetCurrentProcessId(), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<std::uint64_t>(pthread_self()));
}

TEST(OsServicesTest, SplitAndWiden) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {";a;;b;", {"a", "b"}}, {"", {}}, {";;;", {}}, {"one", {"one"}}, {"x;y", {"x", "y"}}};
  for (const auto& [text, pieces] : cases) {
    // The first element shows that Split appends to its output instead of replacing it. Empty
    // pieces are dropped, so ";a;;b;" adds just "a" and "b".
    std::vector<std::string> out = {"kept"};
    Split(text, ';', out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    EXPECT_EQ(out, expected) << text;
  }
  // Each byte becomes one code unit without UTF-8 decoding, so the three bytes give three units.
  // Sign extension of a char would show up here as 0xFFC3 instead of 0xC3.
  EXPECT_EQ(Common::ToString("A\xc3\xa9"), (std::u16string{u'A', 0xC3, 0xA9}));
  EXPECT_EQ(Common::ToString(nullptr), u"");
}

}  // namespace
}  // namespace Logging
