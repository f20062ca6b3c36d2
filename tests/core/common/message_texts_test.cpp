/*
 * Checks the message table from three sides: the built-in one against the generated file and a
 * Python dump of it, small and huge hand-made ones against the validator, and freshly generated
 * ones against their sources. A table is a size word, a verifier word, one 4-byte cell per text
 * and then NUL-terminated UTF-16 texts. An identifier is the byte offset of a cell, and the cell
 * holds the distance from itself to its text. In these tables the verifier is the number of cells
 * plus 3.
 */
#include "core/common/message_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/common/messages/core_texts.h"
#include "core/common/text_conversion.h"
#include "tests/support/test_support.h"

using namespace TestSupport;

namespace {

const char kMsgFile[] = "generated/enterprise/installer/mac/onramp/msg/onramp.msg";

// Writes a text in the quoted form the dump script prints, so that both sides compare as plain
// strings. Only quotes and backslashes are escaped: a text with a line feed could not match, since
// the dump is read line by line.
std::string Json(const std::u16string& text) {
  // The texts of the core sources are plain enough for this.
  std::string out = "\"";
  for (char c : Common::ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(MessageTable, BuiltInTableIsTheGeneratedFileAndReadsBack) {
  std::string file = ReadFile(BinaryPath(kMsgFile));
  // Must hold before the memcmp, which reads file.size() bytes from both tables.
  ASSERT_EQ(Common::Detail::MessageTableSize(DefaultTexts), file.size());
  EXPECT_EQ(std::memcmp(DefaultTexts, file.data(), file.size()), 0);
  EXPECT_EQ(_MessageFileVerifier, 1775u);
  EXPECT_STREQ(_MsgFileName, "onramp.msg");
  EXPECT_TRUE(Common::Detail::IsValidMessageTable(DefaultTexts, file.size(), 1775));

  int status = 0;
  // The dump gives the verifier on its first line, then one quoted text per line in cell order.
  std::istringstream dump(RunCommand(TestSupport::Python() + " " + ShellQuote(SourcePath("tests/core/common/msg_table_dump.py")) + " " +
                                  ShellQuote(BinaryPath(kMsgFile)),
                              &status));
  ASSERT_EQ(status, 0);
  std::string line;
  std::getline(dump, line);
  EXPECT_EQ(line, "1775");
  std::uint32_t index = 0;
  while (std::getline(dump, line)) {
    // Cells start after the 8 header bytes and take 4 bytes each, so text 2 has the identifier 16.
    const char16_t* text = GetTextFromMessageFile(TextFromMessageFile{8 + 4 * index});
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Json(text), line) << "text " << index;
    ++index;
  }
  // 1775 less 3. Without this count a dump that broke off early would pass, as the loop compares
  // only the lines it gets.
  EXPECT_EQ(index, 1772u);
}

TEST(MessageTable, IdentifiersAddressTheirTexts) {
  EXPECT_EQ(TEXT_COMMON_ERROR_MESSAGE_SUCCESS.offset, 8u);
  EXPECT_EQ(std::u16string(GetTextFromMessageFile(TEXT_COMMON_ERROR_MESSAGE_SUCCESS)), u"Success");
  EXPECT_EQ(std::u16string(GetTextFromMessageFile(TEXT_COMMON_EVENT_MESSAGE_LEVEL_CRITICAL_ERROR)), u"critical error");
  // The same identifier gives the same pointer: lookups copy nothing.
  EXPECT_EQ(GetTextFromMessageFile(TEXT_COMMON_ERROR_MESSAGE_LINEINFO),
            GetTextFromMessageFile(TEXT_COMMON_ERROR_MESSAGE_LINEINFO));
}

// A valid little table of two texts, verifier 5.
std::string SmallTable() {
  // Two header words and two cells; the texts are appended behind them.
  std::string t(8 + 8, '\0');
  auto put = [&t](size_t at, std::uint32_t v) { std::memcpy(&t[at], &v, 4); };
  // The lengths are given because the literals hold NUL bytes. In UTF-16 these are "A" and "BC",
  // each with its closing NUL unit, 4 and 6 bytes long.
  const std::string a("A\0\0\0", 4), b("B\0C\0\0\0", 6);
  // The first text starts at byte 16 and the second at 20, so the cells at 8 and 12 both hold the
  // distance 8.
  put(8, 16 - 8);
  put(12, 20 - 12);
  t += a + b;
  // The size word counts the whole table, 26 bytes, so it is written after the texts are in place.
  put(0, static_cast<std::uint32_t>(t.size()));
  put(4, 5);
  return t;
}

TEST(MessageTable, ValidationRefusesDamagedTables) {
  auto valid = [](const std::string& t, std::uint32_t verifier = 5) {
    return Common::Detail::IsValidMessageTable(reinterpret_cast<const unsigned char*>(t.data()), t.size(), verifier);
  };
  // Takes the table by value, so each damaged copy differs from the good one in a single word.
  auto with = [](std::string t, size_t at, std::uint32_t v) {
    std::memcpy(&t[at], &v, 4);
    return t;
  };
  const std::string good = SmallTable();
  EXPECT_TRUE(valid(good));
  EXPECT_FALSE(valid(good, 6)) << "foreign verifier";
  EXPECT_FALSE(valid(with(good, 0, static_cast<std::uint32_t>(good.size() + 1)))) << "size word one too large";
  EXPECT_FALSE(valid(good.substr(0, 7)));
  EXPECT_FALSE(valid(with(good, 12, 1000))) << "cell beyond the table";
  // 12 + 9 is byte 21, inside the table but not at the start of a UTF-16 unit.
  EXPECT_FALSE(valid(with(good, 12, 9))) << "odd offset";
  EXPECT_FALSE(valid(with(good, 8, 0))) << "cell into the cells";
  // The size word is corrected along with the cut, so the missing NUL is the only reason left to
  // refuse the table.
  std::string noNul = good.substr(0, good.size() - 2);
  EXPECT_FALSE(valid(with(noNul, 0, static_cast<std::uint32_t>(noNul.size())))) << "last text without its NUL";
}

// Validation takes time in proportion to the table: a million cells that all address one text of
// two million units pass at once (checking each cell's text on its own would take hours).
TEST(MessageTable, ValidationIsLinearInTheTableSize) {
  const std::uint32_t cells = 1000000;
  const std::size_t textStart = 8 + 4 * std::size_t{cells};
  const std::size_t units = 2000000;
  // Filling with 'a' leaves no zero unit among the texts until the last unit is cleared below.
  std::string table(textStart + 2 * units, 'a');
  auto put = [&table](std::size_t at, std::uint32_t v) { std::memcpy(&table[at], &v, 4); };
  put(0, static_cast<std::uint32_t>(table.size()));
  put(4, cells + 3);
  // Each cell is 4 bytes nearer to the shared text than the one before: the first holds 4000000,
  // the last 4.
  for (std::uint32_t i = 0; i < cells; ++i) put(8 + 4 * std::size_t{i}, static_cast<std::uint32_t>(textStart - 8 - 4 * i));
  table[table.size() - 2] = table[table.size() - 1] = '\0';
  auto valid = [&table](std::uint32_t verifier) {
    return Common::Detail::IsValidMessageTable(reinterpret_cast<const unsigned char*>(table.data()), table.size(),
                                               verifier);
  };
  EXPECT_TRUE(valid(cells + 3));
  // The same without the NUL: every cell's text runs off the end.
  table[table.size() - 2] = 'a';
  EXPECT_FALSE(valid(cells + 3));
}

// Runs the generator on throwaway sources. Cells are numbered through the sources in command-line
// order: core.texts takes 8 and 12, prog.texts takes 16. With --count 6 the cells at 20, 24 and 28
// have no name, and the verifier is 6 + 3 = 9.
TEST(MessageTable, GeneratorBuildsTranslationsAndRejectsBadSources) {
  TempDir dir;
  WriteFile(dir / "core.texts", "# comment\nTEXT_A_ONE = \"One\"\n\nTEXT_A_TWO = \"Two\\nlines\"\n");
  WriteFile(dir / "prog.texts", "TEXT_B_THREE = \"Three \\u00e9\"\n");
  WriteFile(dir / "prog.de.texts", "TEXT_A_TWO = \"Zwei\"\n");
  std::string gen = TestSupport::Python() + " " + ShellQuote(SourcePath("tools/msggen.py"));
  int status = 0;
  // --header and --translation each take a source and an output file joined by '='.
  RunCommand(gen + " --count 6 --header " + ShellQuote(dir / "prog.texts=" + dir / "prog.h") + " --msg " +
          ShellQuote(dir / "en.msg") + " --translation " + ShellQuote(dir / "prog.de.texts=" + dir / "de.msg") + " " +
          ShellQuote(dir / "core.texts") + " " + ShellQuote(dir / "prog.texts"),
      &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"en.msg", "de.msg"}) {
    std::string t = ReadFile(dir / name);
    ASSERT_TRUE(Common::Detail::IsValidMessageTable(reinterpret_cast<const unsigned char*>(t.data()), t.size(), 9))
        << name;
  }
  // Follows a cell by hand, without the library's lookup: `id` is the cell's offset and `d` the
  // distance from there to the text.
  auto text = [](const std::string& t, std::uint32_t id) {
    std::uint32_t d;
    std::memcpy(&d, t.data() + id, 4);
    return std::u16string(reinterpret_cast<const char16_t*>(t.data() + id + d));
  };
  std::string en = ReadFile(dir / "en.msg"), de = ReadFile(dir / "de.msg");
  EXPECT_EQ(text(en, 12), u"Two\nlines");
  EXPECT_EQ(text(de, 12), u"Zwei");
  EXPECT_EQ(text(de, 8), u"One") << "untranslated texts stay English";
  EXPECT_EQ(text(en, 16), u"Three \u00e9");
  EXPECT_EQ(text(en, 28), u"") << "unnamed cells hold an empty text";
  std::string header = ReadFile(dir / "prog.h");
  EXPECT_NE(header.find("TEXT_B_THREE{16u}"), std::string::npos) << header;
  EXPECT_EQ(header.find("TEXT_A_ONE"), std::string::npos) << "only the named source's identifiers";

  WriteFile(dir / "dup.texts", "TEXT_A_ONE = \"again\"\n");
  // The failing runs are judged by exit status alone, so their error output is dropped.
  RunCommand(gen + " --msg " + ShellQuote(dir / "x.msg") + " " + ShellQuote(dir / "core.texts") + " " +
          ShellQuote(dir / "dup.texts") + " 2>/dev/null",
      &status);
  EXPECT_NE(status, 0) << "an identifier given twice";
  WriteFile(dir / "bad.texts", "TEXT_X one\n");
  RunCommand(gen + " --msg " + ShellQuote(dir / "x.msg") + " " + ShellQuote(dir / "bad.texts") + " 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "a line without a quoted text";
  RunCommand(gen + " --count 1 --msg " + ShellQuote(dir / "x.msg") + " " + ShellQuote(dir / "core.texts") + " 2>/dev/null",
      &status);
  EXPECT_NE(status, 0) << "more texts than cells";
}

}  // namespace
