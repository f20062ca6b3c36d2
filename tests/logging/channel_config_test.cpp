/*
 * Checks the channel configuration classes from three sides: the flat C record, the tagged byte
 * stream and copying through the base class. Describe turns a configuration's C record into one
 * line of text, and StreamOf and Restore carry a configuration to bytes and back. Most tests walk
 * AllDefaults, alter an object with Scramble and compare descriptions before and after. Others
 * feed in damaged streams, count tracer references and compare the record layout seen by C++ with
 * the one seen by C.
 */
#include "logging/channel_config.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "logging/value_names.h"
#include "tests/logging/helpers/record_layout.h"

// Sizes and offsets as the C side computes them, compared entry by entry in RecordsHaveTheCLayout.
// The array is declared without a bound, so its length has to come from the separate count.
extern "C" const std::size_t LoggingCLayout[];
extern "C" const std::size_t LoggingCLayoutCount;

namespace Logging {
namespace {

// Built from the iterator range so that zero bytes, which are frequent in these streams, stay in
// the string.
std::string Bytes(const std::vector<char>& buffer) { return std::string(buffer.begin(), buffer.end()); }

// A stream as the log gate sends it: the leading type, then what operator>> writes.
std::string StreamOf(const ChannelConfig& config) {
  Serializer out;
  // The configuration writes its type again as its own first item, so a complete stream holds it
  // twice and the reader can compare the two.
  out << static_cast<std::uint32_t>(config.GetType());
  config >> out;
  return Bytes(out.GetBuffer());
}

// Gives null when the leading type names no class. Damaged data makes the read fail instead of
// returning, so this helper suits streams expected to be readable; DamagedStreams goes through
// ReadStream.
std::unique_ptr<ChannelConfig> Restore(const std::string& bytes, std::size_t* position = nullptr) {
  Deserializer in(bytes.data(), bytes.size());
  std::unique_ptr<ChannelConfig> config = RestoreFromStream(in);
  if (position) *position = in.GetPosition();
  return config;
}

// Every field of a configuration, read through its C record (so the record is checked as well).
std::string Describe(const ChannelConfig& config) {
  // The caller owns the record and gives it back with std::free. Its texts are read before that,
  // and the head's type tells which larger record it may be cast to.
  _log_channel_config* head = config.CreateLogConfig();
  if (!head) return "<no record>";
  std::ostringstream out;
  // A null pointer is printed differently from an empty string, so a record with a missing text
  // cannot pass for one with an empty text. Printing stops at the first NUL, which is why the
  // round-trip test compares msgprefix separately.
  auto text = [](const char* s) { return std::string("'") + (s ? s : "<null>") + "'"; };
  out << "size=" << head->size << " type=" << head->type << " enabled=" << int(head->enabled)
      << " level=" << head->level << " flags=0x" << std::hex << head->flags << std::dec
      << " msgprefix=" << text(head->msgprefix);
  // Types without fields of their own end in the default branch and are described by the head
  // alone.
  switch (head->type) {
    case ChannelTypeFile: {
      auto* r = reinterpret_cast<_log_file_channel_config*>(head);
      out << " append=" << int(r->append) << " oneday=" << int(r->oneday) << " maxSize=" << r->maxSize
          << " file=" << text(r->file);
      break;
    }
    case ChannelTypeSharedFile: {
      auto* r = reinterpret_cast<_log_shared_file_channel_config*>(head);
      out << " maxSize=" << r->maxSize << " timeout=" << r->timeout << " file=" << text(r->file)
          << " oneday=" << int(r->oneday);
      break;
    }
    case ChannelTypeFileFolder: {
      auto* r = reinterpret_cast<_log_file_folder_channel_config*>(head);
      out << " maxSize=" << r->maxSize << " maxFiles=" << r->maxFiles << " maxAge=" << r->maxAge
          << " scanPeriod=" << r->scanPeriod << " folder=" << text(r->folder) << " file=" << text(r->file)
          << " prefix=" << text(r->prefix) << " extension=" << text(r->extension);
      break;
    }
    case ChannelTypeCustom: {
      auto* r = reinterpret_cast<_log_custom_channel_config*>(head);
      out << " tracer=" << (r->tracer ? "set" : "none");
      break;
    }
    case ChannelTypeLogScope: {
      auto* r = reinterpret_cast<_log_logscope_config*>(head);
      out << " folder=" << text(r->folder) << " prefix=" << text(r->prefix) << " extension=" << text(r->extension)
          << " maxSize=" << r->maxSize << " maxFiles=" << r->maxFiles << " compress=" << r->compress
          << " oneday=" << int(r->oneday);
      break;
    }
    case ChannelTypeGate: {
      auto* r = reinterpret_cast<_log_gate_channel_config*>(head);
      out << " server=" << text(r->server) << " port=" << r->port << " filter=" << int(r->filter);
      break;
    }
    default:
      break;
  }
  std::free(head);
  return out.str();
}

// The defaults of every class, as the tables of the configurations give them.
struct Defaults {
  std::uint32_t type;
  std::string description;
};
// The sizes include pointers and padding and hold for 8-byte pointers. Entry 0 must stay the null
// configuration, because the golden-bytes test refers to it by index. Types 3 and 5 are absent as
// no class has them.
const Defaults AllDefaults[] = {
    {0, "size=32 type=0 enabled=1 level=2 flags=0x1000f4 msgprefix=''"},
    {1, "size=32 type=1 enabled=1 level=2 flags=0x1000f4 msgprefix=''"},
    {2, "size=32 type=2 enabled=1 level=2 flags=0x1008f4 msgprefix=''"},
    {4, "size=48 type=4 enabled=1 level=2 flags=0x1000f4 msgprefix='' append=1 oneday=0 maxSize=1048576 file=''"},
    {6, "size=40 type=6 enabled=1 level=2 flags=0x1000f4 msgprefix='' tracer=none"},
    {7,
     "size=72 type=7 enabled=1 level=2 flags=0x1000f4 msgprefix='' folder='' prefix='' extension='log' "
     "maxSize=1048576 maxFiles=10 compress=1 oneday=0"},
    {8, "size=48 type=8 enabled=1 level=2 flags=0x1000f4 msgprefix='' server='' port=0 filter=1"},
    {9,
     "size=80 type=9 enabled=1 level=2 flags=0x1000f4 msgprefix='' maxSize=4294967295 maxFiles=4294967295 "
     "maxAge=168 scanPeriod=1800000 folder='' file='' prefix='' extension=''"},
    {10,
     "size=56 type=10 enabled=1 level=2 flags=0x1030f4 msgprefix='' maxSize=33554432 timeout=3000 file='' "
     "oneday=0"},
};

// Gives every field of a configuration a value other than its default.
void Scramble(ChannelConfig& config) {
  config.enabled = false;
  config.level = 5;
  config.flags = 0x303ffc;
  // The explicit length 13 keeps the part after the embedded NUL; built from the literal alone,
  // the string would end at "pre".
  config.msgprefix = std::string("pre\0fix {pid}", 13);
  // Classes that match none of these casts have only the common fields set above changed. A field
  // added to a class needs a new value here as well, or the round-trip test would not notice its
  // loss.
  if (auto* c = dynamic_cast<FileConfig*>(&config)) {
    c->append = false;
    c->oneday = true;
    c->maxSize = 77;
    c->file = "f.log";
  } else if (auto* c = dynamic_cast<SharedFileConfig*>(&config)) {
    c->maxSize = 88;
    c->timeout = 99;
    c->file = "shared.log";
    c->oneday = true;
  } else if (auto* c = dynamic_cast<FileFolderConfig*>(&config)) {
    c->maxSize = 1;
    c->maxFiles = 2;
    c->maxAge = 3;
    c->scanPeriod = 4;
    c->folder = "/var/log/x";
    c->file = "one.log";
    c->prefix = "p-";
    c->extension = "txt";
  } else if (auto* c = dynamic_cast<LogScopeConfig*>(&config)) {
    c->folder = "/tmp/scope";
    c->prefix = "scope";
    // Here the empty string is the altered value, since this class starts with "log"; in the
    // folder configuration above it is the other way round.
    c->extension = "";
    c->maxSize = 5;
    c->maxFiles = 6;
    c->compress = 2;
    c->oneday = true;
  } else if (auto* c = dynamic_cast<GateConfig*>(&config)) {
    c->server = "127.0.0.1";
    c->port = 24123;
    c->filter = false;
  }
}

TEST(ChannelConfigTest, DefaultNullConfigurationIsTheDocumentedBytes) {
  // Declared as unsigned char because a value such as 0xF4 would be a narrowing error in a list of
  // plain signed char. The array size is passed on as the length, since the bytes contain zeros.
  const unsigned char golden[37] = {'d', 'w', 'r', 'd', 0x00, 0x00, 0x00, 0x00, 'b', 'o', 'o', 'l', 0x01,
                                    'd', 'w', 'r', 'd', 0x02, 0x00, 0x00, 0x00, 'd', 'w', 'r', 'd', 0xF4,
                                    0x00, 0x10, 0x00, 's', 't', 'r', ' ', 0x00, 0x00, 0x00, 0x00};
  const std::string expected(reinterpret_cast<const char*>(golden), sizeof golden);
  Serializer out;
  NullConfig() >> out;
  EXPECT_EQ(Bytes(out.GetBuffer()), expected);

  // Read back behind its leading type, to the last byte.
  const std::string stream = std::string("dwrd\0\0\0\0", 8) + expected;
  std::size_t position = 0;
  std::unique_ptr<ChannelConfig> config = Restore(stream, &position);
  ASSERT_TRUE(config);
  EXPECT_NE(dynamic_cast<NullConfig*>(config.get()), nullptr);
  EXPECT_EQ(Describe(*config), AllDefaults[0].description);
  // Ending exactly at the end of the stream shows that the reader neither leaves bytes over nor
  // needs more than the writer produced.
  EXPECT_EQ(position, stream.size());
}

TEST(ChannelConfigTest, EveryClassHasItsDefaults) {
  for (const Defaults& defaults : AllDefaults) {
    std::unique_ptr<ChannelConfig> config = CreateChannelConfig(defaults.type);
    ASSERT_TRUE(config) << defaults.type;
    EXPECT_EQ(config->GetType(), defaults.type);
    EXPECT_EQ(Describe(*config), defaults.description);
    // Alloc gives the class's defaults whatever the source holds.
    Scramble(*config);
    EXPECT_EQ(Describe(*config->Alloc()), defaults.description);
  }
  // Covers the two gaps inside the range, the first number above it and the largest 32-bit value;
  // each must give null.
  for (std::uint32_t type : {3u, 5u, 11u, 0xFFFFFFFFu}) EXPECT_FALSE(CreateChannelConfig(type)) << type;
  EXPECT_EQ(GetFlagsString(static_cast<int>(ConsoleConfig().flags)),
            "OF_TIMESTAMP | OF_TZD | OF_TID | OF_SIGNATURE | OF_DUMPERROR | OF_HIGHLIGHT | OF_NATIVE_EOL");
}

TEST(ChannelConfigTest, EveryClassRoundTripsAndClones) {
  for (const Defaults& defaults : AllDefaults) {
    std::unique_ptr<ChannelConfig> source = CreateChannelConfig(defaults.type);
    Scramble(*source);
    const std::string scrambled = Describe(*source);
    // Guards the test itself: if Scramble changed nothing, a reader that merely returned defaults
    // would pass the comparisons that follow.
    ASSERT_NE(scrambled, defaults.description);

    std::size_t position = 0;
    const std::string stream = StreamOf(*source);
    std::unique_ptr<ChannelConfig> restored = Restore(stream, &position);
    ASSERT_TRUE(restored) << defaults.type;
    EXPECT_EQ(Describe(*restored), scrambled);
    EXPECT_EQ(restored->msgprefix, source->msgprefix);  // the embedded NUL survives
    EXPECT_EQ(position, stream.size());

    std::unique_ptr<ChannelConfig> clone = source->Alloc();
    *clone = *source;
    EXPECT_EQ(Describe(*clone), scrambled);
    // The streams are compared as well because the description cuts msgprefix at its NUL, whereas
    // the stream carries the whole text.
    EXPECT_EQ(StreamOf(*clone), stream);
  }
}

TEST(ChannelConfigTest, DamagedStreams) {
  const std::string null = StreamOf(NullConfig());  // leading type + 37 bytes
  const std::string gate = StreamOf(GateConfig());  // its server item starts at 45
  auto dword = [](std::uint32_t value) {
    Serializer out;
    out << value;
    return Bytes(out.GetBuffer());
  };
  auto text = [](const std::string& value) {
    Serializer out;
    out << value;
    return Bytes(out.GetBuffer());
  };

  struct Case {
    std::string name;
    std::string stream;
    // Position reported by the failure, which is the start of the part that could not be read. A
    // leading number cut after 6 bytes gives 4, just behind its tag; a string cut among its
    // characters gives 45, behind the tag at 37 and the length at 41.
    long thrown;  // -1: no failure
    // This and the position below are compared only when reading succeeds; rows with a failure
    // position leave them at false and 0.
    bool config;
    std::size_t position;
  };
  const Case cases[] = {
      {"empty", "", 0, false, 0},
      {"three tag bytes", "dwr", 0, false, 0},
      {"unknown leading tag", "dwrx" + null.substr(4), 0, false, 0},
      {"leading dword cut", null.substr(0, 6), 4, false, 0},
      {"unused type 3", dword(3) + null.substr(8), -1, false, 8},
      {"unused type 5", dword(5), -1, false, 8},
      {"type above 10", dword(11) + null.substr(8), -1, false, 8},
      {"nothing after the leading type", dword(0), 8, false, 0},
      {"inner type differs", dword(0) + dword(1) + null.substr(16), 8, false, 0},
      {"bool where a dword stands", null.substr(0, 8) + "bool" + null.substr(12), 8, false, 0},
      {"bool payload missing", null.substr(0, 20), 20, false, 0},
      {"string length cut", null.substr(0, 39), 37, false, 0},
      {"cut inside a string", null.substr(0, 37) + text("abcdef").substr(0, 10), 45, false, 0},
      {"gate cut before its server", gate.substr(0, 45), 45, false, 0},
      {"complete", null, -1, true, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deserializer in(c.stream.data(), c.stream.size());
    std::unique_ptr<ChannelConfig> config;
    std::size_t position = 0;
    // True means the read ran to its end, which includes an unknown type: that gives a null
    // configuration and stops at 8, with the remaining bytes unread. On failure the position is
    // filled in instead.
    if (ReadStream([&] { config = RestoreFromStream(in); }, &position)) {
      EXPECT_EQ(c.thrown, -1);
      EXPECT_EQ(static_cast<bool>(config), c.config);
      EXPECT_EQ(in.GetPosition(), c.position);
    } else {
      EXPECT_EQ(static_cast<long>(position), c.thrown);
    }
  }
}

TEST(ChannelConfigTest, StreamItems) {
  Serializer out;
  out << std::string() << std::uint32_t{0x01020304} << false;
  // The literal is split before "bool" because the b is a hex digit and would otherwise be
  // absorbed into the \x01 escape. The items take 8, 8 and 5 bytes, 21 in all, and the number is
  // stored lowest byte first.
  EXPECT_EQ(Bytes(out.GetBuffer()), std::string("str \0\0\0\0dwrd\x04\x03\x02\x01" "bool\0", 21));

  const std::string bytes = Bytes(out.GetBuffer());
  Deserializer in(bytes.data(), bytes.size());
  // The starting values differ from the expected ones, so an item that was skipped would be
  // noticed.
  std::string text = "x";
  std::uint32_t number = 0;
  bool flag = true;
  in >> text >> number >> flag;
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 0x01020304u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(in.GetPosition(), bytes.size());
}

// A tracer that counts its references.
struct CountingTracer {
  // Must stay the first member: the callbacks receive a pointer to the table and cast it back to
  // the whole object, which works only while both share one address.
  _log_tracer_t table;
  // Starts at 1 for the owner, so a count of 1 at the end means that every reference taken was
  // given back. Reaching 0 would free nothing here, because the object lives on the stack.
  long references = 1;

  CountingTracer() {
    table = {};
    table.AddRef = [](_log_tracer_t* self) { ++reinterpret_cast<CountingTracer*>(self)->references; };
    table.Release = [](_log_tracer_t* self) -> intptr_t { return --reinterpret_cast<CountingTracer*>(self)->references; };
  }
};

TEST(ChannelConfigTest, CustomConfigurationHoldsOneReference) {
  CountingTracer first, second;
  {
    CustomConfig config;
    config.SetTracer(&first.table);
    EXPECT_EQ(first.references, 2);
    {
      CustomConfig copy(config);
      EXPECT_EQ(first.references, 3);
      CustomConfig other;
      other.SetTracer(&second.table);
      copy = other;  // gives back its reference on the first tracer, takes one on the second
      EXPECT_EQ(first.references, 2);
      EXPECT_EQ(second.references, 3);
      // Alloc creates a configuration without a tracer and takes no reference; the assignment that
      // follows takes it, raising the first tracer's count from 2 to 3.
      std::unique_ptr<ChannelConfig> clone = config.Alloc();
      EXPECT_EQ(static_cast<CustomConfig&>(*clone).GetTracer(), nullptr);
      *clone = config;  // through the virtual assignment
      EXPECT_EQ(first.references, 3);
    }
    // The clone, the copy and the second configuration have gone out of scope, so the first tracer
    // keeps its owner and config, and the second just its owner.
    EXPECT_EQ(first.references, 2);
    EXPECT_EQ(second.references, 1);

    // The tracer is not part of the stream; the C record carries it without a reference.
    std::unique_ptr<ChannelConfig> restored = Restore(StreamOf(config));
    ASSERT_TRUE(restored);
    EXPECT_EQ(static_cast<CustomConfig&>(*restored).GetTracer(), nullptr);
    auto* record = reinterpret_cast<_log_custom_channel_config*>(config.CreateLogConfig());
    EXPECT_EQ(record->tracer, &first.table);
    // Plain free is enough, since the record holds no reference; the count stays at 2. The tracer
    // pointer inside it relies on the configuration or the owner keeping the tracer alive.
    std::free(record);
    EXPECT_EQ(first.references, 2);
  }
  EXPECT_EQ(first.references, 1);
}

TEST(ChannelConfigTest, AssignmentAcrossTypesIsRefused) {
  FileConfig file;
  file.file = "kept.log";
  file.level = 4;
  GateConfig gate;
  gate.level = 1;
  testing::internal::CaptureStderr();
  // The cast to the base selects the assignment that takes any configuration, which can be checked
  // only at run time. A mismatch is reported on stderr and execution goes on, and the target must
  // keep even its common fields: level stays 4, not 1.
  static_cast<ChannelConfig&>(file) = gate;
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("GetType() == source.GetType()"), std::string::npos) << report;
  EXPECT_EQ(file.GetType(), ChannelTypeFile);
  EXPECT_EQ(file.level, 4);
  EXPECT_EQ(file.file, "kept.log");
}

TEST(ChannelConfigTest, FileFolderConstructorsTakeTheirOwnOrder) {
  // The four numbers are maxFiles, maxAge, maxSize and scanPeriod, while the record lists maxSize
  // first. Swapped arguments would still compile, so distinct values 1 to 4 are used and must
  // appear as maxSize=3, maxFiles=1, maxAge=2 and scanPeriod=4.
  const FileFolderConfig fromStrings(std::string("/logs"), std::string("pre"), std::string("ext"), 1, 2, 3, 4,
                                     std::string("all.log"));
  const FileFolderConfig fromTexts("/logs", "pre", "ext", 1, 2, 3, 4, "all.log");
  const std::string expected =
      "size=80 type=9 enabled=1 level=2 flags=0x1000f4 msgprefix='' maxSize=3 maxFiles=1 maxAge=2 scanPeriod=4 "
      "folder='/logs' file='all.log' prefix='pre' extension='ext'";
  EXPECT_EQ(Describe(fromStrings), expected);
  EXPECT_EQ(Describe(fromTexts), expected);
  // Null texts are accepted by this constructor and become empty strings, shown as '' and not as
  // <null>.
  EXPECT_EQ(Describe(FileFolderConfig(nullptr, nullptr, nullptr, 1, 2, 3, 4, nullptr)),
            "size=80 type=9 enabled=1 level=2 flags=0x1000f4 msgprefix='' maxSize=3 maxFiles=1 maxAge=2 "
            "scanPeriod=4 folder='' file='' prefix='' extension=''");
}

TEST(ChannelConfigTest, RecordsHaveTheCLayout) {
// Both macros end in a comma so that the list macro can string its entries together into an array
// initialiser.
#define RECORD_SIZE(record) sizeof(record),
#define FIELD_OFFSET(record, field) offsetof(record, field),
  const std::size_t cpp[] = {LOGGING_RECORD_LAYOUT(RECORD_SIZE, FIELD_OFFSET)};
#undef RECORD_SIZE
#undef FIELD_OFFSET
  // Equal counts are asserted first, because the loop uses the C count to index the C++ array and
  // a longer C table would read past its end.
  ASSERT_EQ(LoggingCLayoutCount, sizeof cpp / sizeof *cpp);
  for (std::size_t i = 0; i < LoggingCLayoutCount; ++i) EXPECT_EQ(LoggingCLayout[i], cpp[i]) << i;
  // The natural alignment of the platform: the head fields follow each other with padding only
  // before the level and the text pointer.
  EXPECT_EQ(offsetof(_log_channel_config, level), 12u);
  EXPECT_EQ(offsetof(_log_channel_config, msgprefix), 24u);
  // The head takes 32 bytes, the two one-byte flags end at 34, and the 4-byte maxSize moves up to
  // the next multiple of four.
  EXPECT_EQ(offsetof(_log_file_channel_config, maxSize), 36u);
}

}  // namespace
}  // namespace Logging
