/*
 * Pins the exact text that error chains render to, comparing whole strings so that a changed
 * space, label or row order fails. Most tests build an Error from a LineTag, a code and a message,
 * optionally attach reasons or kind fields, and pass it to the formatting functions. The last test
 * swaps the process-wide text table for one with German labels and puts the earlier one back
 * before it compares anything. Two file-level error kinds supply the named fields that the
 * rendering tests read.
 */
#include "core/common/error_message.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/text_conversion.h"

// The file layer's kind of error, as that layer declares it: one narrow "path" field.
COMMON_ERROR_KIND(RenderTestFileError, "path,$module", {"path", Common::ErrorField::AString});
// One field of each width, so a single error exercises the wide, narrow and numeric paths.
// MakeError takes the values after the message in this same order: wide, narrow, count.
COMMON_ERROR_KIND(RenderTestFields, "wide,narrow,count,$module", {"wide", Common::ErrorField::WString},
                  {"narrow", Common::ErrorField::AString}, {"count", Common::ErrorField::Number});

namespace {

using Common::FormatErrorMessage;

// Splits the rendered text after converting it to UTF-8. getline swallows a final line feed, so an
// extra empty string is added to keep it visible: "a\n" gives "a" and "", while an empty text
// gives no lines.
std::vector<std::string> Lines(const std::u16string& text) {
  std::vector<std::string> lines;
  std::istringstream in(Common::ToUtf8(text));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!text.empty() && text.back() == u'\n') lines.push_back("");
  return lines;
}

// Runs to the longer of the two lists, so a length mismatch is reported at its line number.
// "<missing>" stands in where the rendering is too short and "<extra>" where it has more lines
// than expected.
void ExpectLines(const std::u16string& rendered, const std::vector<std::string>& expected) {
  std::vector<std::string> lines = Lines(rendered);
  for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
    EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
        << "line " << i + 1;
  }
}

TEST(ErrorMessage, FileErrorWithPlatformReasonRendersLineByLine) {
  // The tag is a base plus the line number, and both reach the output: 212 is 0xd4, giving
  // 0x9e3779b97f4000d4 in the line row and a decimal 212 after the file name. Likewise 346 is
  // 0x15a in the second entry.
  const Common::LineTag openTag{0x9e3779b97f400000ull + 212, "core/file/unix/posix_file.cpp", "Open", 212};
  const Common::LineTag errnoTag{0x51ed270b2c100000ull + 346, "core/common/error.cpp", "AddPosixError", 346};
  Common::Error error = Common::MakeError(openTag, 0x40011, _ErrorMetaclass_RenderTestFileError,
                                          u"The file could not be opened.", "/Library/Orvelin/agent.cfg");
  // Becomes the reason of the first entry, so it renders below a bare "|" row with a lower-case
  // "error". Its code is 0xfff1, and the errno itself, 2 for ENOENT, appears in the code row.
  error.AddPosixError(errnoTag, ENOENT);

  ExpectLines(FormatErrorMessage(error), {
                                             "Error 0x40011: The file could not be opened.",
                                             "| line: 0x9e3779b97f4000d4",
                                             "| file: core/file/unix/posix_file.cpp:212",
                                             "| function: Open",
                                             "| path: /Library/Orvelin/agent.cfg",
                                             "| $module: onramp_macia64_43461",
                                             "|",
                                             "| error 0xfff1: No such file or directory",
                                             "| line: 0x51ed270b2c10015a",
                                             "| file: core/common/error.cpp:346",
                                             "| function: AddPosixError",
                                             "| code: 0x2",
                                             "| $module: onramp_macia64_43461",
                                         });
}

TEST(ErrorMessage, DeserializedChainRendersLikeTheOriginal) {
  const Common::LineTag tag{0x77700000ull + 40, "core/common/zipopen.cpp", "ReadEntry", 40};
  // The line feed, the non-ASCII characters in both widths and the number make the round trip
  // cover each kind of value, and the errno entry adds a second link to the chain.
  Common::Error error = Common::MakeError(tag, 0x40004, _ErrorMetaclass_RenderTestFields, u"two\nlines",
                                          u"w\u00e9", "caf\xc3\xa9", 0x1Fu);
  error.AddPosixError(tag, EACCES);
  unsigned size = 0;
  char* bytes = error.Serialize(size);
  const Common::Error copy = Common::Error::Deserialize(bytes, size);
  // The serialized buffer belongs to the caller. It is freed before the copy is rendered, so the
  // comparison also shows that the copy holds its own data.
  delete[] bytes;
  ASSERT_NE(copy.GetData(), error.GetData());
  EXPECT_EQ(FormatErrorMessage(copy), FormatErrorMessage(error));
}

TEST(ErrorMessage, SuccessIsOneWord) {
  EXPECT_EQ(FormatErrorMessage(Common::Error()), u"Success");
  EXPECT_EQ(FormatErrorMessage(Common::Success), u"Success");
  // Code 0 alone decides that this is a success; the message given with it never reaches the
  // output.
  EXPECT_EQ(FormatErrorMessage(Common::Error(COMMON_LINE_TAG, 0, u"ignored")), u"Success");
}

TEST(ErrorMessage, EntriesWithoutTextOrPlace) {
  // With a null file and function those two rows are left out, while the line row stays because it
  // prints the tag.
  const Common::LineTag bare{0x1234, nullptr, nullptr, 0};
  // An empty message renders like none at all, without the colon after the code. Line feeds inside
  // a message continue with "| ". The bytes C3 A9 in a narrow message become two characters,
  // unlike in a narrow field, where they decode to one.
  struct Case {
    const char* name;
    Common::Error error;
    std::u16string expected;
  } cases[] = {
      {"no text, no file or function", Common::Error(bare, 7),
       u"Error 0x7\n| line: 0x1234\n| $module: onramp_macia64_43461"},
      {"empty text", Common::Error(bare, 0xABCDEF, u""),
       u"Error 0xabcdef\n| line: 0x1234\n| $module: onramp_macia64_43461"},
      {"two line feeds", Common::Error(bare, 1, u"first\nsecond\nthird"),
       u"Error 0x1: first\n| second\n| third\n| line: 0x1234\n| $module: onramp_macia64_43461"},
      {"narrow bytes widen one by one", Common::Error(bare, 2, "caf\xc3\xa9"),
       u"Error 0x2: caf\u00c3\u00a9\n| line: 0x1234\n| $module: onramp_macia64_43461"},
      {"the success location", Common::Error(Common::Error::SuccessTag, 0xFFFFFFFFu, u"x"),
       u"Error 0xffffffff: x\n| line: 0x0\n| $module: onramp_macia64_43461"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatErrorMessage(c.error), c.expected) << c.name;
}

TEST(ErrorMessage, ReasonsStopAtAnEntryWithCodeZero) {
  const Common::LineTag bare{0x10, nullptr, nullptr, 0};
  Common::Error third(bare, 3, u"third");
  Common::Error second(bare, 2, u"second");
  second.SetReason(third);
  Common::Error first(bare, 1, u"first");
  first.SetReason(second);
  const std::u16string whole = FormatErrorMessage(first);
  EXPECT_NE(whole.find(u"| error 0x3: third"), std::u16string::npos) << Common::ToUtf8(whole);

  // An entry whose code is 0 (as a stream can carry) ends the chain for rendering.
  second.GetData()->code = 0;
  // second and the reason held by first are the same block, so clearing the code through second
  // changes what first renders. The rendering stops before that entry, which hides third as well
  // although it is still linked.
  EXPECT_EQ(FormatErrorMessage(first), u"Error 0x1: first\n| line: 0x10\n| $module: onramp_macia64_43461");
  // Puts the code back so that the chain is whole again when the errors are released.
  second.GetData()->code = 2;
}

TEST(ErrorMessage, FieldValuesByWidth) {
  const Common::LineTag bare{0x10, nullptr, nullptr, 0};
  Common::Error e = Common::MakeError(bare, 5, _ErrorMetaclass_RenderTestFields, u"m", u"w\u00e9\nnext",
                                      "caf\xc3\xa9", 0xDEADBEEFu);
  // Each field string begins with its own line feed and bar, so it can be appended directly to the
  // text before it. A line feed within the value gets the same bar.
  EXPECT_EQ(Common::FormatErrorField("wide", e), u"\n| wide: w\u00e9\n| next");
  EXPECT_EQ(Common::FormatErrorField("narrow", e), u"\n| narrow: caf\u00e9") << "narrow values are UTF-8";
  EXPECT_EQ(Common::FormatErrorField("count", e), u"\n| count: 0xdeadbeef");
  // A name the kind does not have yields neither text nor a number, so the numeric default 0 is
  // printed rather than the row being dropped.
  EXPECT_EQ(Common::FormatErrorField("unknown", e), u"\n| unknown: 0x0");
  EXPECT_EQ(Common::FormatErrorField("$module", e), u"\n| $module: onramp_macia64_43461");
  // Invalid UTF-8 in a narrow value still renders, with the replacement character.
  Common::Error bad = Common::MakeError(bare, 5, _ErrorMetaclass_RenderTestFields, u"m", nullptr, "a\xff", 0u);
  EXPECT_EQ(Common::FormatErrorField("narrow", bad), u"\n| narrow: a\ufffd");
  EXPECT_EQ(Common::FormatErrorField("wide", bad), u"\n| wide: 0x0") << "a missing text falls through to the number";

  // Level 255 and a null channel add no rows. The fields follow in the order of the kind's field
  // list, after the line row.
  EXPECT_EQ(Common::FormatErrorDetails(e, true, 255, nullptr),
            u"Error 0x5: m\n| line: 0x10\n| wide: w\u00e9\n| next\n| narrow: caf\u00e9\n| count: 0xdeadbeef"
            u"\n| $module: onramp_macia64_43461");
}

TEST(ErrorMessage, TraceLevelAndChannelLines) {
  // Levels 1 to 5 have names; anything else prints as a decimal number. 255 prints here as well,
  // so leaving out its row is done by FormatErrorDetails and not by GetEventLevelInfo.
  const std::pair<unsigned char, std::u16string> levels[] = {
      {1, u"debug"}, {2, u"information"}, {3, u"warning"}, {4, u"error"},
      {5, u"critical error"}, {0, u"0"}, {6, u"6"}, {255, u"255"},
  };
  for (const auto& [level, name] : levels)
    EXPECT_EQ(Common::GetEventLevelInfo(level), u"\n| trace level: " + name) << int(level);
  // The lone byte E9 is not valid UTF-8, yet it comes out as U+00E9: channel names widen byte by
  // byte instead of being decoded.
  EXPECT_EQ(Common::GetEventChannelInfo("net\xe9"), u"\n| channel: net\u00e9");

  const Common::LineTag bare{0x10, nullptr, nullptr, 0};
  Common::Error e(bare, 9, u"m");
  const std::u16string tail = u"\n| line: 0x10\n| $module: onramp_macia64_43461";
  EXPECT_EQ(Common::FormatErrorDetails(e, true, 3, "http"),
            u"Error 0x9: m\n| trace level: warning\n| channel: http" + tail);
  // With false the entry renders as a continuation: a leading line feed, a bar and the lower-case
  // label. An empty channel is left out just like a null one.
  EXPECT_EQ(Common::FormatErrorDetails(e, false, 255, ""), u"\n| error 0x9: m" + tail);
  // FormatErrorDetails has no special case for success: it prints code 0 and tag 0 where
  // FormatErrorMessage prints "Success".
  EXPECT_EQ(Common::FormatErrorDetails(Common::Error(), true, 255, nullptr), u"Error 0x0\n| line: 0x0");
}

TEST(ErrorMessage, AdaptMultiLineText) {
  EXPECT_EQ(Common::AdaptMultiLineText(u""), u"");
  EXPECT_EQ(Common::AdaptMultiLineText(u"one"), u"one");
  // The bar follows each line feed, even a final one, which leaves an open "| " at the end.
  // Carriage returns pass through unchanged.
  EXPECT_EQ(Common::AdaptMultiLineText(u"\n"), u"\n| ");
  EXPECT_EQ(Common::AdaptMultiLineText(u"a\n\nb\r\n"), u"a\n| \n| b\r\n| ");
}

// A copy of the built-in table whose labels are replaced, as a translated table would have them.
std::vector<unsigned char> TableWithTexts(const std::vector<std::pair<TextFromMessageFile, std::u16string>>& texts) {
  const std::uint32_t size = Common::Detail::MessageTableSize(DefaultTexts);
  std::vector<unsigned char> table(DefaultTexts, DefaultTexts + size);
  for (const auto& [id, text] : texts) {
    // A slot holds the distance from itself to its text, not an absolute offset. With a table of
    // 1000 bytes and a slot at 40, the distance is 960 and the new text starts at 1000. It must be
    // computed before the text is appended, since table.size() is where the text will begin.
    const std::uint32_t distance = static_cast<std::uint32_t>(table.size() - id.offset);
    std::memcpy(table.data() + id.offset, &distance, sizeof distance);
    // Texts are stored as UTF-16, low byte first, with a terminating zero unit: 'K' becomes 4B 00.
    for (char16_t c : text + u'\0') {
      table.push_back(static_cast<unsigned char>(c & 0xFF));
      table.push_back(static_cast<unsigned char>(c >> 8));
    }
  }
  // The first four bytes hold the table's total size, which has grown by the appended texts and so
  // has to be rewritten last.
  const std::uint32_t newSize = static_cast<std::uint32_t>(table.size());
  std::memcpy(table.data(), &newSize, sizeof newSize);
  return table;
}

TEST(ErrorMessage, LabelsFollowTheCurrentTable) {
  // Tables that were current stay alive until exit, as the lookup expects.
  static const std::vector<unsigned char> german = TableWithTexts({
      {TEXT_COMMON_ERROR_MESSAGE_SUCCESS, u"Erfolg"},
      {TEXT_COMMON_ERROR_MESSAGE_ERROR, u"Fehler"},
      {TEXT_COMMON_ERROR_MESSAGE_SUBERROR, u"Fehler"},
      {TEXT_COMMON_ERROR_MESSAGE_LINEINFO, u"Zeile"},
      {TEXT_COMMON_ERROR_MESSAGE_FILEINFO, u"Datei"},
      {TEXT_COMMON_ERROR_MESSAGE_CODEINFO, u"Funktion"},
      {TEXT_COMMON_EVENT_MESSAGE_LEVEL, u"Ablaufstufe"},
      {TEXT_COMMON_EVENT_MESSAGE_LEVEL_WARNING, u"Warnung"},
      {TEXT_COMMON_EVENT_MESSAGE_CHANNEL, u"Kanal"},
  });
  // Has to pass before the exchange below: a failed ASSERT leaves the test while the earlier table
  // is still current.
  ASSERT_TRUE(Common::Detail::IsValidMessageTable(german.data(), german.size(), _MessageFileVerifier));
  GetTextFromMessageFile(TEXT_COMMON_ERROR_MESSAGE_SUCCESS);  // settles the first lookup
  const unsigned char* previous = _TextsFromMessageFileBase.exchange(german.data());

  const Common::LineTag tag{0x20, "a.cpp", "F", 3};
  Common::Error e(tag, 1, u"eins");
  e.SetReason(Common::Error(tag, 2));
  std::u16string success = FormatErrorMessage(Common::Error());
  std::u16string rendered = FormatErrorMessage(e);
  std::u16string details = Common::FormatErrorDetails(e, true, 3, "c");
  // All rendering is done by now. Restoring before the comparisons means that they, and the tests
  // that run later, see the earlier table.
  _TextsFromMessageFileBase.store(previous);

  EXPECT_EQ(success, u"Erfolg");
  EXPECT_EQ(rendered,
            u"Fehler 0x1: eins\n| Zeile: 0x20\n| Datei: a.cpp:3\n| Funktion: F\n| $module: onramp_macia64_43461"
            u"\n|\n| Fehler 0x2\n| Zeile: 0x20\n| Datei: a.cpp:3\n| Funktion: F\n| $module: onramp_macia64_43461");
  // Only the start is compared, which covers the translated level and channel rows and their place
  // before the line row.
  const std::u16string head = u"Fehler 0x1: eins\n| Ablaufstufe: Warnung\n| Kanal: c\n| Zeile: 0x20";
  EXPECT_EQ(details.substr(0, head.size()), head);
}

}  // namespace
