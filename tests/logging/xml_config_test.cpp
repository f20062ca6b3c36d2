// XML configuration files read into the process's manager. The fixtures are checked with xmllint
// first, so that a well-formed file is known to be well-formed independently of our reader.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file/memfile.h"
#include "logging/value_names.h"
#include "logging/xml_config.h"
#include "tests/logging/helpers/channels.h"
#include "tests/logging/helpers/describe_config.h"
#include "tests/support/test_support.h"

namespace Logging {
namespace {

using LoggingTest::Describe;
using LoggingTest::Journal;
using LoggingTest::Send;
using Lines = std::vector<std::string>;

std::string Fixture(const std::string& name) { return TestSupport::SourcePath("tests/logging/fixtures/" + name); }

// xmllint's verdict: empty when the file is well-formed, else its first error line number.
std::string XmlLint(const std::string& path) {
  int status = 0;
  const std::string errors =
      TestSupport::RunCommand("xmllint --noout " + TestSupport::ShellQuote(path) + " 2>&1", &status);
  if (status == 0) return "";
  const std::size_t colon = errors.find(':');
  return errors.substr(colon + 1, errors.find(':', colon + 1) - colon - 1);
}

class XmlConfigTest : public testing::Test {
 protected:
  Journal journal;

  void SetUp() override {
    LoggingTest::ResetLogger();
    ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
    journal.Take();
  }
  void TearDown() override { LoggingTest::ResetLogger(); }

  Lines Traces() { return journal.TakeTextsOf(LoggingTrace); }
  static bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The channels of the manager (the trace channel aside) and the default channel, one line each.
  static Lines State() {
    Lines state;
    for (const std::string& name : Logger.GetChannels()) {
      if (name == LoggingTrace) continue;
      ChannelConfig* config = nullptr;
      if (Logger.GetChannel(name.c_str(), &config) != 0) continue;
      std::string line = name + ": " + Describe(*config);
      delete config;
      line += " redirect=" + Logger.GetRedirect(name.c_str()) + " links=";
      for (const std::string& link : Logger.GetLinks(name.c_str())) line += link + ",";
      line += " props=";
      for (const std::string& property : Logger.GetPropertyName(name.c_str(), true)) {
        std::string value;
        (void)Logger.GetProperty(name.c_str(), property.c_str(), value);  // listed, so readable
        line += property + "=" + value + ",";
      }
      state.push_back(line);
    }
    state.push_back("default=" + Logger.GetDefaultChannel());
    return state;
  }
};

TEST_F(XmlConfigTest, ChannelElementsBecomeConfigurations) {
  const std::string path = Fixture("channels.config");
  ASSERT_EQ(XmlLint(path), "");
  FileStream stream(path);
  xml_parser document;
  unsigned line = 0;
  unsigned column = 0;
  ASSERT_TRUE(document.read(&stream, line, column));
  const xml_parser::tag* logging = document.Root->Children.at(0);

  const std::string file = "type=file enabled=1 level=2 flags=0x1000f4 prefix= ";
  const std::map<std::string, std::string> expected = {
      {"net", "type=file enabled=1 level=3 flags=0x1010 prefix= append=1 oneday=0 maxSize=0x200000 file=net.log"},
      {"daily", file + "append=0 oneday=1 maxSize=0xffffffff file="},
      {"dailyCapped", file + "append=1 oneday=1 maxSize=0x3e8 file="},
      {"badSize", file + "append=1 oneday=0 maxSize=0x100000 file="},
      {"shared", "type=sharedfile enabled=1 level=2 flags=0x20 prefix= maxSize=0x2000000 timeout=250 file=s.log "
                 "oneday=0"},
      {"sharedDaily", "type=sharedfile enabled=1 level=2 flags=0x1030f4 prefix= maxSize=0xffffffff timeout=3000 "
                      "file= oneday=1"},
      {"folder", "type=filefolder enabled=1 level=2 flags=0x1000f4 prefix= maxSize=0x10 maxFiles=0x5 maxAge=16 "
                 "scanPeriod=1800000 folder=logs file=one.log prefix=p_ extension=log"},
      {"scope", "type=logscope enabled=1 level=2 flags=0x1000f4 prefix= folder= prefix=sc extension=log "
                "maxSize=0x100000 maxFiles=3 compress=0 oneday=0"},
      {"scopeOld", "type=logscope enabled=1 level=2 flags=0x1000f4 prefix= folder= prefix= extension=log "
                   "maxSize=0xffffffff maxFiles=10 compress=2 oneday=1"},
      {"scopeZipped", "type=logscope enabled=1 level=2 flags=0x1000f4 prefix= folder= prefix= extension=log "
                      "maxSize=0x100000 maxFiles=10 compress=1 oneday=0"},
      {"quiet", "type=null enabled=0 level=5 flags=0x1000f4 prefix="},
      {"loud", "type=console enabled=0 level=2 flags=0x201020 prefix=[{pid}]"},
      {"plain", "type=debugger enabled=1 level=2 flags=0x800 prefix="},
      {"remote", "none"},
      {"own", "none"},
      {"capital", "none"},
  };
  std::map<std::string, std::string> read;
  for (const xml_parser::tag* channel : logging->Children) {
    const XmlAccessor element(*channel);
    const std::unique_ptr<ChannelConfig> config = ReadChannelConfig(element);
    read[element.GetStringAttribute("id")] = config ? Describe(*config) : "none";
  }
  EXPECT_EQ(read, expected);
  const Lines traces = Traces();
  EXPECT_TRUE(Has(traces, "GetEventLevel: invalid event level value: bogus"));
  EXPECT_TRUE(Has(traces, "GetFlags: invalid flag value: bogus"));
}

struct FileCase {
  const char* fixture;
  Lines state;
  Lines traces;  // among the self-trace lines written
};

TEST_F(XmlConfigTest, FilesAreReadIntoChannels) {
  const FileCase cases[] = {
      {"routing.config",
       {"audit: type=debugger enabled=1 level=1 flags=0x1000f4 prefix= redirect= links= props=",
        "net: type=null enabled=1 level=4 flags=0x0 prefix= redirect= links=audit, props=",
        "web: type=console enabled=1 level=3 flags=0x1010 prefix=web: redirect=net links= "
        "props=depth=7,maxSize=4194304,retries=5,",
        "default=net"},
       {"PropReader: invalid dword property: abc", "PropReader: unsupported property type: qword",
        "LinkChannel: no such channel (from) audit", "LinkChannel: audit linked to net"}},
      {"nested.config", {"default=debugger"}, {}},
      {"other_root.config", {"default=debugger"}, {}},
      {"program_root.config",
       {"fromProgram: type=null enabled=1 level=2 flags=0x0 prefix= redirect= links= props=", "default=fromProgram"},
       {}},
      {"malformed.config", {"default=debugger"}, {}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    LoggingTest::ResetLogger();
    ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
    journal.Take();
    const std::string path = Fixture(c.fixture);
    const std::string lint = XmlLint(path);
    ParseConfig(TestSupport::SourcePath("tests/logging/fixtures"), c.fixture, InitConfigBase::XmlConfigFile);
    EXPECT_EQ(State(), c.state);
    const Lines traces = Traces();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front(), "Processing " + path);
    for (const std::string& trace : c.traces) EXPECT_TRUE(Has(traces, trace)) << trace;
    // A file that xmllint refuses is refused here too, at the line xmllint names.
    const bool refused = std::any_of(traces.begin(), traces.end(), [](const std::string& trace) {
      return trace.rfind("XML parser error. Line ", 0) == 0;
    });
    EXPECT_EQ(refused, !lint.empty());
    if (!lint.empty()) {
      EXPECT_EQ(traces.at(1).rfind("XML parser error. Line " + lint + ", Column ", 0), 0u) << traces.at(1);
    }
  }
}

TEST_F(XmlConfigTest, AMissingFileIsTracedAndChangesNothing) {
  TestSupport::TempDir folder;
  ParseConfig(folder.path(), "absent.config", InitConfigBase::XmlConfigFile);
  EXPECT_EQ(State(), Lines{"default=debugger"});
  const Lines traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "Processing " + folder.path() + "/absent.config");
  EXPECT_EQ(traces[1].rfind("XML parser error. Line ", 0), 0u) << traces[1];
}

TEST_F(XmlConfigTest, BinaryXmlIsReadAsWell) {
  FileStream stream(Fixture("routing.config"));
  xml_parser document;
  unsigned line = 0;
  unsigned column = 0;
  ASSERT_TRUE(document.read(&stream, line, column));
  TestSupport::TempDir folder;
  {
    std::FILE* out = std::fopen((folder / "binary.config").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::unique_ptr<Common::MemoryFile> memory(CreateMemoryFile());
    document.write(memory.get(), 8);
    const Common::MemoryFile::View view = memory->GetData();
    const std::string bytes(reinterpret_cast<const char*>(view.data), view.size);
    ASSERT_EQ(bytes.compare(0, 4, "BXML"), 0);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  ParseConfig(folder.path(), "binary.config", InitConfigBase::XmlConfigFile);
  const Lines state = State();
  ASSERT_EQ(state.size(), 4u);
  EXPECT_EQ(state.back(), "default=net");
}

// A folder of configuration files, each making one null channel, and entries that are not files or
// not configuration files.
class ConfigFolder {
 public:
  ConfigFolder() {
    for (const char* name : {"test_logging.config", "x-test_logging.config", "test_logging.config.config",
                             "other.config", "notes.conf", "config"}) {
      const std::string path = folder_ / name;
      const std::string channel = Channel(name);
      TestSupport::WriteFile(path, "<config><logging><channel id=\"" + channel +
                                       "\" type=\"null\"/></logging></config>\n");
      EXPECT_EQ(XmlLint(path), "") << name;
    }
    mkdir((folder_ / "dir.config").c_str(), 0755);
    // Left open: refused as a whole, whatever the files read before or after it made.
    TestSupport::WriteFile(folder_ / "broken.config", "<config><logging><channel id=\"broken\" type=\"null\"/>");
  }
  const std::string& Path() const { return folder_.path(); }
  // The channel a file makes: its name with the dots and dashes made underscores.
  static std::string Channel(std::string name) {
    std::replace(name.begin(), name.end(), '.', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
  }

 private:
  TestSupport::TempDir folder_;
};

Lines ChannelNames() {
  Lines names;
  for (const std::string& name : Logger.GetChannels()) {
    if (name != LoggingTrace) names.push_back(name);
  }
  return names;
}

TEST_F(XmlConfigTest, TheProgramsOwnFilesOrAllFilesOfTheFolder) {
  ConfigFolder folder;
  ParseConfig(folder.Path(), "", InitConfigBase::XmlConfigExecutable);
  EXPECT_EQ(ChannelNames(), (Lines{"test_logging_config", "x_test_logging_config"}));
  Lines traces = Traces();
  EXPECT_EQ(traces.front(), "Parsing configuration files: " + folder.Path() + "*.config");
  EXPECT_TRUE(Has(traces, "Skip " + folder.Path() + "/test_logging.config.config"));
  EXPECT_TRUE(Has(traces, "Skip " + folder.Path() + "/other.config"));
  EXPECT_TRUE(Has(traces, "Skip " + folder.Path() + "/broken.config"));

  LoggingTest::ResetLogger();
  ASSERT_EQ(journal.Add(Logger, LoggingTrace), 0u);
  journal.Take();
  ParseConfig(folder.Path() + "/", "", InitConfigBase::XmlConfigFolder);
  EXPECT_EQ(ChannelNames(), (Lines{"other_config", "test_logging_config", "test_logging_config_config",
                                   "x_test_logging_config"}));
  traces = Traces();
  EXPECT_TRUE(Has(traces, "Processing " + folder.Path() + "/broken.config"));
  EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                          [](const std::string& trace) { return trace.rfind("XML parser error. Line ", 0) == 0; }),
            1);
}

TEST_F(XmlConfigTest, APendingRequestIsReadByTheNextEventWithThePostInitCommands) {
  TestSupport::ScopedVariable post("LOGGING_POST_INIT_CMD", std::string("level net warn;  ;tune extra null"));
  Logger.RequestConfiguration(InitConfigBase::XmlConfigFile, TestSupport::SourcePath("tests/logging/fixtures").c_str(),
                              "routing.config");
  EXPECT_EQ(ChannelNames(), Lines{});
  Send(Logger, "anything", 2, "first event");
  // The file, then the commands: "net" has the level of the command, not the file's.
  EXPECT_EQ(ChannelNames(), (Lines{"audit", "extra", "net", "web"}));
  int level = 0;
  ChannelConfig* config = nullptr;
  ASSERT_EQ(Logger.GetChannel("net", &config), 0u);
  level = config->level;
  delete config;
  EXPECT_EQ(level, 3);

  // Read once.
  LoggingTest::ResetLogger();
  Send(Logger, "anything", 2, "second event");
  EXPECT_EQ(ChannelNames(), Lines{});
}

}  // namespace
}  // namespace Logging
