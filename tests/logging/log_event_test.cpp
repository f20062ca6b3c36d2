/*
 * Checks how one log event becomes output text: the signature, timestamp and process fields in
 * front, the formatted message with its length limit and colour stripping, and the prefix, line
 * tag, scope or attachment around it. Most cases build an event, ask it for its message text, its
 * body or a complete line, and compare the result with a literal. Events with printf arguments are
 * created inside a variadic helper and handed to a callback, so everything asked of them happens
 * while the argument list is open. Events with UTF-16 text, an error record or a raw attachment
 * are built directly. The formatter hooks are static state shared by all events, so the test that
 * sets them must clear them again.
 */
#include "logging/log_event.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/logging/helpers/shape.h"

namespace Logging {
namespace {

// The usual shape of a body here: signature, text and a "\n" at the end, but no timestamp, process
// or thread fields.
constexpr int Body = OF_SIGNATURE | OF_NATIVE_EOL;
// The second member tells whether the prefix is taken as it stands; with false it is expanded as a
// template first, as the "{target}" cases below show.
const PrefixParams NoPrefix{nullptr, true};

std::string Render(LogEvent& event, int flags, const PrefixParams& prefix = NoPrefix) {
  std::size_t length = 0;
  const char* body = event.GetOutputBuffer(flags, prefix, length);
  return body ? std::string(body, length) : "<none>";
}

// Uses the overload that fills a vector with the whole line, header fields included. The returned
// length must equal the vector's size, so no terminator may be counted in it.
std::string Line(LogEvent& event, int flags, const PrefixParams& prefix = NoPrefix) {
  std::vector<char> line;
  const std::size_t length = event.GetOutputBuffer(flags, prefix, line);
  EXPECT_EQ(length, line.size());
  return std::string(line.begin(), line.end());
}

// A printf event lives inside the call that owns its arguments, as in the manager's entry points.
void WithEvent(const std::function<void(LogEvent&)>& use, const char* channel, int level, const _log_line_tag* tag,
               const char* format, ...) {
  // The event is given the open argument list and the callback may format from it, so the callback
  // has to run before va_end. For the same reason a callback must not keep the event or a pointer
  // to it.
  va_list args;
  va_start(args, format);
  LogEvent event(channel, level, tag, format, args);
  use(event);
  va_end(args);
}

// Module and code are four upper-case hex digits each, padded with zeros: 0x12 and 0xABCD give
// "0012ABCD". Levels 0, 6 and 7 have no letter and leave a blank, so the signature keeps its
// width.
TEST(LogEventTest, SignatureCarriesLevelModuleAndCode) {
  const std::vector<std::pair<int, char>> letters = {{0, ' '}, {1, 'D'}, {2, 'I'}, {3, 'W'},
                                                     {4, 'E'}, {5, 'C'}, {6, ' '}, {7, ' '}};
  for (const auto& [level, letter] : letters) {
    LogEvent event("chan", 0x12, 0xABCD, level, u"text", nullptr, 0);
    EXPECT_EQ(Render(event, Body), std::string(1, letter) + "0012ABCD: text\n") << level;
  }
  // Without OF_SIGNATURE the text stands alone, and with OF_NOLF the line end is missing.
  LogEvent event("chan", 0xFFFF, 0x1, 2, u"text", nullptr, 0);
  EXPECT_EQ(Render(event, OF_NATIVE_EOL), "text\n");
  EXPECT_EQ(Render(event, OF_SIGNATURE | OF_NOLF), "IFFFF0001: text");
}

TEST(LogEventTest, CompleteLineHasEveryFieldInOrder) {
  WithEvent(
      [](LogEvent& event) {
        const int all = OF_TIMESTAMP | OF_TZD | OF_PNAME | OF_PID | OF_TID | OF_SIGNATURE | OF_NATIVE_EOL;
        // The order of the fields is fixed by the event, not by the order of the flags: timestamp,
        // process name, process id, thread id, then the body.
        const std::string line = Line(event, all);
        const std::string pid = "(" + std::to_string(getpid()) + ") ";
        // The thread id is printed as the decimal value of pthread_self(), so the callback must
        // run on the thread that created the event.
        const std::string tid = std::to_string(static_cast<unsigned long long>(pthread_self())) + " ";
        // The zoned timestamp with its closing blank takes 30 characters, and the substr calls
        // below rely on at least that many. A failing ASSERT leaves only this lambda, not the
        // whole test.
        ASSERT_GT(line.size(), 30u);
        EXPECT_TRUE(LoggingTest::HasShape(line.substr(0, 30), LoggingTest::ZonedTimestamp)) << line;
        EXPECT_EQ(line.substr(30), "test_logging" + pid + tid + "I00000000: hello 42\n");
        EXPECT_EQ(std::string(event.GetPid()), pid);
        EXPECT_EQ(std::string(event.GetTid()), tid);
        EXPECT_STREQ(LogEvent::GetPName(), "test_logging");

        // Without the zone designator: the local form with a blank between date and time.
        const std::string plain = Line(event, OF_TIMESTAMP | OF_NOLF);
        EXPECT_TRUE(LoggingTest::HasShape(plain, std::string(LoggingTest::LocalTimestamp) + "hello 42")) << plain;
        // Both forms show the same instant.
        EXPECT_EQ(plain.substr(0, 10), line.substr(0, 10));
        // Offset 11 skips the date and the separator, which is 'T' in one form and a blank in the
        // other. The 12 characters compared are the time down to the milliseconds, so the event
        // must keep one instant instead of reading the clock for each rendering.
        EXPECT_EQ(plain.substr(11, 12), line.substr(11, 12));
      },
      "chan", 2, nullptr, "hello %d", 42);
}

TEST(LogEventTest, TextIsCutAtTheLimitAndLongBodiesStayWhole) {
  const std::string big(20000, 'a');
  WithEvent(
      [](LogEvent& event) {
        bool changed = false;
        // The limit leaves 16382 characters of text, so 3618 of the 20000 are dropped.
        EXPECT_EQ(event.FormatMessageText(0, changed), std::string(16382, 'a'));
        EXPECT_TRUE(changed);

        // Nothing beyond the text is cut: signature, a long prefix and the line end all stay.
        const std::string prefix(5000, 'p');
        // The limit holds for the message text only. This body has 11 characters of signature,
        // 5000 of prefix, 16382 of text and the line end, 21394 in all.
        const std::string body = Render(event, Body, PrefixParams{prefix.c_str(), true});
        EXPECT_EQ(body, "I00000000: " + prefix + std::string(16382, 'a') + "\n");
        const std::string line = Line(event, Body | OF_PID, PrefixParams{prefix.c_str(), true});
        // The header fields go in front of an otherwise unchanged body.
        EXPECT_EQ(line, std::string(event.GetPid()) + body);
      },
      "chan", 2, nullptr, "%s", big.c_str());

  // A line tag is appended within the same limit.
  const _log_line_tag tag{"src/file.cpp", "int Ns::Run(int)", 17};
  // 16370 characters leave room for 12 more, so the tag is cut after " file: src/f".
  const std::string near(16370, 'b');
  WithEvent(
      [&](LogEvent& event) {
        bool changed = false;
        const std::string text = event.FormatMessageText(OF_DUMPLINE, changed);
        EXPECT_EQ(text, near + std::string(" file: src/file.cpp line: 17").substr(0, 12));
      },
      "chan", 2, &tag, "%s", near.c_str());
}

// What vsnprintf writes for the format within the text limit: the truth for the formats the event
// copies without it.
std::string Printed(const char* format, ...) {
  // A buffer of TextLimit bytes makes vsnprintf keep at most TextLimit - 1 characters and the
  // terminator, the same cut the event has to make.
  std::vector<char> out(LogEvent::TextLimit);
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  return written < 0 ? "<error>" : std::string(out.data());
}

// The arguments go through two separate variadic calls, so the event and the reference each read a
// list of their own. They must be of types that can pass through "...", such as numbers and
// pointers.
template <class... Args>
void ExpectPrintfText(const char* format, Args... args) {
  WithEvent(
      [&](LogEvent& event) {
        bool changed = false;
        EXPECT_EQ(event.FormatMessageText(0, changed), Printed(format, args...)) << format;
      },
      "chan", 2, nullptr, format, args...);
}

TEST(LogEventTest, FormatsGiveWhatPrintfGives) {
  // A typed null pointer, so that the template passes a const char*, the type "%s" reads.
  const char* none = nullptr;
  const std::string longText(20000, 'c');
  ExpectPrintfText("no conversion");
  ExpectPrintfText("100%% sure");
  ExpectPrintfText("%s", "");
  ExpectPrintfText("%s", "text");
  ExpectPrintfText("%s", none);  // "(null)"
  ExpectPrintfText("%s!", "text");
  ExpectPrintfText("%s", longText.c_str());  // cut at the limit
  ExpectPrintfText(longText.c_str());        // a text without conversions, cut at the same place
  // Makes sure the reference text itself was cut; otherwise the two long cases above would not
  // show where the limit lies.
  EXPECT_EQ(Printed("%s", longText.c_str()).size(), LogEvent::TextLimit - 1);
}

TEST(LogEventTest, BodyIsReusedOnlyForTheSamePrefixAndShape) {
  LogEvent event("chan", 1, 2, 2, u"text", nullptr, 0);
  std::size_t length = 0;
  // The pointer is kept to be compared with that of the next call: equal pointers show that the
  // body was not rendered into another place.
  const char* first = event.GetOutputBuffer(Body, PrefixParams{"A> ", true}, length);
  EXPECT_EQ(std::string(first, length), "I00010002: A> text\n");
  // Same flags and prefix: the rendered body is shared.
  EXPECT_EQ(event.GetOutputBuffer(Body, PrefixParams{"A> ", true}, length), first);
  // Another back end with another prefix gets its own prefix.
  EXPECT_EQ(Render(event, Body, PrefixParams{"B> ", true}), "I00010002: B> text\n");
  // The body has to grow here and shrink again in the next call, so a stale length or leftover
  // characters would show.
  EXPECT_EQ(Render(event, Body, PrefixParams{"longer> ", true}), "I00010002: longer> text\n");
  EXPECT_EQ(Render(event, Body, NoPrefix), "I00010002: text\n");
  // A change of shape renders again.
  EXPECT_EQ(Render(event, Body | OF_NOLF, NoPrefix), "I00010002: text");
  EXPECT_EQ(Render(event, OF_NATIVE_EOL, NoPrefix), "text\n");
  // A template is expanded for the event's channel id.
  LogEvent hive("chan#hive", 1, 2, 2, u"text", nullptr, 0);
  EXPECT_EQ(Render(hive, OF_NATIVE_EOL, PrefixParams{"[{target}] ", false}), "[chan#hive] text\n");
  // The same event and flags as the line before, with only the second prefix member changed, so
  // that member must count in the decision to reuse a body.
  EXPECT_EQ(Render(hive, OF_NATIVE_EOL, PrefixParams{"[{target}] ", true}), "[{target}] text\n");
}

TEST(LogEventTest, TextCacheFollowsTheTextFlags) {
  WithEvent(
      [](LogEvent& event) {
        // Set by each call: true when the text differs from what the previous call left, as on the
        // first call, and false when the cached text is returned.
        bool changed = false;
        EXPECT_EQ(event.FormatMessageText(0, changed), "ab x");
        EXPECT_TRUE(changed);
        event.FormatMessageText(OF_TIMESTAMP | OF_NOLF, changed);
        EXPECT_FALSE(changed);  // those bits do not shape the text
        // The first call returned the text without its escapes, yet the full text can still be
        // had, so stripping must not lose the original.
        EXPECT_EQ(event.FormatMessageText(KeepEscapesFlag, changed), "a\x1b[1mb x");
        EXPECT_TRUE(changed);
      },
      "chan", 2, nullptr, "a%sb %s", "\x1b[1m", "x");
}

TEST(LogEventTest, ColourSequencesAreRemovedUnlessKept) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  // Only a complete sequence with known numbers is removed; others stay in the text character for
  // character. In the fifth case taking out the inner "\x1b[0m" joins the first escape to "[1m",
  // which must then go too, leaving "z".
  const Case cases[] = {
      {"a\x1b[1;31mb\x1b[0m", "ab"},
      {"\x1b[m\x1b[;;m", ""},
      {"x\x1b[5xy", "x\x1b[5xy"},          // not ended by 'm'
      {"x\x1b[99mz", "x\x1b[99mz"},       // 99 is no attribute or colour
      {"x\x1b[1;31", "x\x1b[1;31"},       // cut short
      {"\x1b\x1b[0m[1mz", "z"},           // the join forms a new sequence
      {"\x1b[1;31;42m<\x1b[8m>", "<>"},
  };
  for (const Case& c : cases) {
    WithEvent(
        [&](LogEvent& event) {
          bool changed = false;
          EXPECT_EQ(event.FormatMessageText(0, changed), c.stripped) << c.text;
          // Asked after the stripped form on the same event, so this also covers the switch from
          // one form to the other.
          EXPECT_EQ(event.FormatMessageText(KeepEscapesFlag, changed), c.text);
        },
        "chan", 2, nullptr, "%s", c.text);
  }
}

TEST(LogEventTest, SequenceParser) {
  struct Case {
    const char* text;
    bool ok;
    int attribute, foreground, background;
    std::size_t consumed;
  };
  // In the accepted rows -1 means that no colour was given, and the attribute is 0 when none is
  // named. The numbers may come in another order: "44;37;8" gives attribute 8, foreground 37 and
  // background 44. For refused rows only the result and the cursor are compared, not the three
  // values.
  const Case cases[] = {
      {"\x1b[1;31mX", true, 1, 31, -1, 7}, {"\x1b[m", true, 0, -1, -1, 3},     {"\x1b[44;37;8m", true, 8, 37, 44, 10},
      {"\x1b[38m", false, 0, -1, -1, 0},   {"\x1b[1:2m", false, 1, -1, -1, 0}, {"\x1b[1;3", false, 3, -1, -1, 0},
      {"[1m", false, 0, -1, -1, 0},        {"\x1b(1m", false, 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    // 9 is expected in no accepted row, so a value that the parser leaves unset is noticed.
    int attribute = 9, foreground = 9, background = 9;
    EXPECT_EQ(Colorizer::ParseSequence(cursor, attribute, foreground, background), c.ok) << c.text + 1;
    // On success the cursor stands just behind the 'm': "\x1b[1;31m" is 7 characters, and the X
    // after it is left. On failure it must not have moved.
    EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.consumed) << c.text + 1;
    if (c.ok) {
      EXPECT_EQ(attribute, c.attribute) << c.text + 1;
      EXPECT_EQ(foreground, c.foreground) << c.text + 1;
      EXPECT_EQ(background, c.background) << c.text + 1;
    }
  }
}

TEST(LogEventTest, LineTagsAndQualifiedNames) {
  const _log_line_tag tag{"net/transport.cpp", "CURLcode ssl_ctx_callback(CURL *, void *, void *)", 88};
  // The two flags add their parts independently, with file and line always before the function.
  // The function appears without return type and parameters.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "msg"},
      {OF_DUMPLINE, "msg file: net/transport.cpp line: 88"},
      {OF_DUMPFUNCTION, "msg ssl_ctx_callback()"},
      {OF_DUMPLINE | OF_DUMPFUNCTION, "msg file: net/transport.cpp line: 88 ssl_ctx_callback()"},
  };
  for (const auto& [flags, text] : cases) {
    WithEvent(
        [&](LogEvent& event) {
          bool changed = false;
          EXPECT_EQ(event.FormatMessageText(flags, changed), text);
        },
        "curl", 2, &tag, "msg");
  }
  WithEvent(
      [](LogEvent& event) {
        bool changed = false;
        EXPECT_EQ(event.FormatMessageText(OF_DUMPLINE, changed), "msg");  // no tag
      },
      "curl", 2, nullptr, "msg");

  // The name is the last word before the opening parenthesis, or the last word of all when there
  // is none. Qualifiers such as "Ns::Cls::" belong to it.
  const std::vector<std::pair<const char*, std::string>> names = {
      {"CURLcode ssl_ctx_callback(CURL *, void *, void *)", "ssl_ctx_callback"},
      {"void Ns::Cls::Method(int) const", "Ns::Cls::Method"},
      {"main()", "main"},
      {"static int a b", "b"},
      {"", ""},
  };
  for (const auto& [signature, name] : names) {
    int length = -1;
    const char* start = QualifiedFunction(signature, length);
    // The result points to a stretch of characters with its length given separately; for "main()"
    // the name is followed by "()", so it can't be read as a terminated string.
    EXPECT_EQ(std::string(start, length), name) << signature;
  }
}

TEST(LogEventTest, Templates) {
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* text;
    unsigned allowed;
    const char* target;
    std::string expanded;
    unsigned unresolved;
  };
  // A known macro that is not allowed stays in the text and sets its bit in the unresolved mask,
  // while unknown or unclosed names stay without being reported. A null target expands to "0". In
  // "{{pid}}" only the inner braces form a macro, so the outer pair remains.
  const Case cases[] = {
      {"{pid}/{pname}:", TemplateAll, nullptr, pid + "/test_logging:", 0},
      {"{pid}{date}{target}", TemplatePid | TemplatePName, nullptr, pid + "{date}{target}", TemplateDate | TemplateTarget},
      {"t={target}", TemplateAll, nullptr, "t=0", 0},
      {"t={target}", TemplateAll, "chan#h", "t=chan#h", 0},
      {"{pi}{pid {PID} {x}{", TemplateAll, nullptr, "{pi}{pid {PID} {x}{", 0},
      {"{{pid}}", TemplatePid, nullptr, "{" + pid + "}", 0},
      {"", TemplateAll, nullptr, "", 0},
  };
  for (const Case& c : cases) {
    // Starts from a value no case expects, so the call must write the mask even when nothing is
    // unresolved.
    unsigned unresolved = 99;
    EXPECT_EQ(ProcessTemplate(c.text, ProcessTemplateParam{c.allowed, c.target}, &unresolved), c.expanded) << c.text;
    EXPECT_EQ(unresolved, c.unresolved) << c.text;
  }
  // Both a null template and a null result mask are accepted.
  EXPECT_EQ(ProcessTemplate(nullptr, ProcessTemplateParam{TemplateAll, nullptr}, nullptr), "");
  const std::string date = ProcessTemplate("{date}", ProcessTemplateParam{TemplateAll, nullptr}, nullptr);
  EXPECT_TRUE(LoggingTest::HasShape(date, "9999-99-99-99-99-99")) << date;
}

TEST(LogEventTest, ChannelNameAndHive) {
  // The name is split at the first '#', so a later one belongs to the hive.
  LogEvent twice("a#b#c", 0, 0, 2, u"t", nullptr, 0);
  EXPECT_STREQ(twice.GetChannelID(), "a");
  EXPECT_EQ(twice.GetHive(), "b#c");
  EXPECT_FALSE(twice.ForRegularChannel());

  LogEvent plain("curl", 0, 0, 2, u"t", nullptr, 0);
  EXPECT_STREQ(plain.GetChannelID(), "curl");
  EXPECT_EQ(plain.GetHive(), "");
  EXPECT_TRUE(plain.ForRegularChannel());

  // A null channel stays null instead of becoming an empty name, and it counts as a regular
  // channel.
  LogEvent none(nullptr, 0, 0, 2, u"t", nullptr, 0);
  EXPECT_EQ(none.GetChannelID(), nullptr);
  EXPECT_EQ(none.GetHive(), "");
  EXPECT_TRUE(none.ForRegularChannel());
}

// Hooks that a host installs to render its error records and fields.
struct HookCalls {
  // Records the brief argument of each call in order, so the test can tell both how often the hook
  // ran and which form was wanted. It is shared, so a test must clear it first.
  static inline std::vector<int> briefs;
  static void Errors(const char*, int, const _log_error_t* error, char** text, int brief, unsigned short* module,
                     unsigned short* code) {
    briefs.push_back(brief);
    *module = 0x24;
    *code = 0x7;
    // The caller may pass no place for the text when it wants only the module and the code.
    if (text) {
      // The tests pass a plain character string in place of an error record, and this cast turns
      // it back. The record's own fields are never read here.
      const char* name = reinterpret_cast<const char*>(error);
      *text = strdup((std::string(brief ? "brief " : "full ") + name).c_str());
    }
  }
  static void Fields(const char16_t*, const _log_event_field*, int count, char** out) {
    *out = strdup(("fields " + std::to_string(count)).c_str());
  }
};

TEST(LogEventTest, ErrorsAndFields) {
  // Not a real record but a string for the hook to show, so it must not be read as a structure.
  const auto* error = reinterpret_cast<const _log_error_t*>("timeout");
  // Without a hook an error event has no text, module or code.
  LogEvent bare("curl", 4, error);
  EXPECT_EQ(Render(bare, Body | OF_DUMPERROR), "E00000000: \n");

  // The checks up to the reset below are EXPECTs, which go on after a failure; an ASSERT could
  // return early and leave the hooks set for later tests.
  LogEvent::ErrorsFormatter = &HookCalls::Errors;
  LogEvent::FieldsFormatter = &HookCalls::Fields;
  {
    HookCalls::briefs.clear();
    LogEvent event("curl", 4, error);  // the hook decides module and code at once
    EXPECT_EQ(event.GetCommonData().module, 0x24);
    EXPECT_EQ(HookCalls::briefs, std::vector<int>{1});
    EXPECT_EQ(Render(event, Body), "E00240007: brief timeout\n");
    EXPECT_EQ(Render(event, Body | OF_DUMPERROR), "E00240007: full timeout\n");
    EXPECT_EQ(Render(event, Body | OF_DUMPERROR), "E00240007: full timeout\n");
    // The first 1 comes from the constructor, the second from the brief rendering and the 0 from
    // the full one. The repeated full rendering adds nothing because its text is reused.
    EXPECT_EQ(HookCalls::briefs, (std::vector<int>{1, 1, 0}));

    const _log_event_field fields[2] = {{"a", u"1"}, {"b", u"2"}};
    LogEvent withFields("c", 0, 0, 2, u"t\u00e9", fields, 2);
    EXPECT_EQ(Render(withFields, OF_NOLF), "fields 2");
  }
  LogEvent::ErrorsFormatter = nullptr;
  LogEvent::FieldsFormatter = nullptr;

  const _log_event_field field = {"a", u"1"};
  LogEvent withFields("c", 0, 0, 2, u"t\u00e9", &field, 1);
  // Without a hook the fields are left out and the UTF-16 message is converted to UTF-8, where
  // U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(Render(withFields, OF_NOLF), "t\xc3\xa9");
}

TEST(LogEventTest, ScopesAndAttachments) {
  const _log_line_tag tag{"a.cpp", "void Job::Run()", 5};
  // The start begins as invalid; entering the scope must fill it in, and the leave event below
  // takes its duration from the same record.
  LogEvent::ScopeRecord scope{7, Common::DateTime__V2::DateTime::InvalidSeconds, 0};
  WithEvent(
      [&](LogEvent& event) {
        event.SetScopeEnter(&scope);
        bool changed = false;
        // The scope's head already names the function, so OF_DUMPFUNCTION adds no second mention
        // and only the file and line follow.
        EXPECT_EQ(event.FormatMessageText(OF_DUMPFUNCTION | OF_DUMPLINE, changed),
                  ">> Job::Run ID=7 step 1 file: a.cpp line: 5");
      },
      "chan", 2, &tag, "step %d", 1);
  EXPECT_NE(scope.startSeconds, Common::DateTime__V2::DateTime::InvalidSeconds);

  WithEvent(
      [&](LogEvent& event) {
        event.SetScopeLeave(&scope, true);
        bool changed = false;
        const std::string text = event.FormatMessageText(0, changed);
        const std::string head = "<< Job::Run ID=7 exception!!! took ";
        // The head contains neither '9' nor '+', so it is matched literally. A single digit before
        // the point means the scope must have lasted less than ten seconds.
        EXPECT_TRUE(LoggingTest::HasShape(text, head + "9.999 seconds.")) << text;
      },
      "chan", 2, &tag, "ignored");

  LogEvent::ScopeRecord unstarted{8, Common::DateTime__V2::DateTime::InvalidSeconds, 0};
  WithEvent(
      [&](LogEvent& event) {
        event.SetScopeLeave(&unstarted, false);
        bool changed = false;
        // With no start there is no duration to show, and with no tag the function name is empty,
        // which leaves two blanks before "ID=8".
        EXPECT_EQ(event.FormatMessageText(0, changed), "<<  ID=8 ");
      },
      "chan", 2, nullptr, "ignored");

  LogEvent raw(nullptr, 0, 0, 2, nullptr, nullptr, 0);
  // The attachment comes with an explicit length and serves as the text of an event that has no
  // message; signature and line end are still added around it.
  raw.SetRawAttachment("RAW", 3);
  EXPECT_EQ(Render(raw, Body), "I00000000: RAW\n");
  EXPECT_EQ(Render(raw, Body | OF_NOLF), "I00000000: RAW");
}

}  // namespace
}  // namespace Logging
