// RTF read into a text document: the fixture's paragraphs, their text and formatted runs, and bad
// input that must give what can be read without crashing.

#include "platform/ui/rich_text.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

// One entry for each paragraph, without its separator. A line break inside a paragraph stays in
// the text as U+2028, and an empty document still has one block, which gives one empty string.
std::vector<QString> Blocks(const QTextDocument& document) {
  std::vector<QString> blocks;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) blocks.push_back(block.text());
  return blocks;
}

// The fragments of a block as "text|flags" with b, i, u for bold, italic, underline.
std::vector<std::string> Runs(const QTextBlock& block) {
  std::vector<std::string> runs;
  // Qt keeps neighbouring text of equal format in one fragment, so a new entry means that the
  // format changed. An empty paragraph gives no entries. Flags are appended in the order b, i, u,
  // so bold italic reads "bi", never "ib".
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const QTextCharFormat format = fragment.charFormat();
    std::string flags;
    if (format.fontWeight() >= QFont::Bold) flags += 'b';
    if (format.fontItalic()) flags += 'i';
    if (format.fontUnderline()) flags += 'u';
    runs.push_back(fragment.text().toStdString() + "|" + flags);
  }
  return runs;
}

class RichText : public testing::Test {
 protected:
  // Fonts in a document need a running GUI application, so it is made before any document.
  void SetUp() override { TestSupport::UiApplication(); }
};

TEST_F(RichText, FixtureGivesItsParagraphsRunsAndAlignment) {
  QTextDocument document;
  ASSERT_TRUE(Platform::UI::ReadRtf(TestSupport::ReadFile(TestSupport::SourcePath("tests/fixtures/rtf/agreement.rtf")),
                                    document));
  const std::vector<QString> expected = {
      QStringLiteral("END-USER LICENSE AGREEMENT"),
      QString(),
      QStringLiteral("1.\tRead this carefully. Terms in bold italic and underlined words."),
      QStringLiteral("Caf\u00e9 and \u201cquotes\u201d and a dash\u2014 here\u2028second line"),
      QStringLiteral("visit us and red text."),
      QStringLiteral("Nested bold both bold plain\u65e5 end"),
      QString(),
  };
  EXPECT_EQ(Blocks(document), expected);

  const QTextBlock title = document.findBlockByNumber(0);
  // The mask drops the vertical alignment bits, which would otherwise spoil the comparison.
  EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(Runs(title), (std::vector<std::string>{"END-USER LICENSE AGREEMENT|b"}));
  // RTF gives font sizes in half points, so 14 points are written as \fs28. A reader that forgets
  // to halve would give 28 here.
  EXPECT_DOUBLE_EQ(title.begin().fragment().charFormat().fontPointSize(), 14.0);

  const QTextBlock terms = document.findBlockByNumber(2);
  EXPECT_EQ(terms.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  // The list number and its tab share the first run with the text after them. The spaces around a
  // formatted word stay in the plain runs.
  EXPECT_EQ(Runs(terms), (std::vector<std::string>{"1.\tRead this |", "carefully|i", ". Terms in |", "bold italic|bi",
                                                   " and |", "underlined|u", " words.|"}));
  EXPECT_DOUBLE_EQ(terms.begin().fragment().charFormat().fontPointSize(), 12.0);

  // Nested groups give their formatting back when they close.
  EXPECT_EQ(Runs(document.findBlockByNumber(5)),
            (std::vector<std::string>{"Nested |", "bold |b", "both|bi", " bold|b", " plain\xe6\x97\xa5 end|"}));

  // Colours come from the colour table.
  const QTextBlock colored = document.findBlockByNumber(4);
  // Guards against a loop that never meets the red run, for example because the text was split
  // differently; the checks inside would then prove nothing about it.
  bool sawRed = false;
  for (auto it = colored.begin(); !it.atEnd(); ++it) {
    if (it.fragment().text() == QLatin1String("red text")) {
      sawRed = true;
      EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(200, 0, 0));
    } else {
      // Text without a colour of its own must carry no foreground at all, not an explicit black,
      // so that it can follow the palette of the widget showing it.
      EXPECT_FALSE(it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush)) << it.fragment().text().toStdString();
    }
  }
  EXPECT_TRUE(sawRed);
}

TEST_F(RichText, DataThatIsNotRtfLeavesTheDocumentAsItWas) {
  // The last two have a header that is cut short and a header that does not stand at the very
  // start. Both are refused, so the signature must be complete and come first.
  for (const std::string& data : {std::string(), std::string("plain text"), std::string("{\\rt"),
                                 std::string("<html>{\\rtf1 x}</html>")}) {
    QTextDocument document;
    document.setPlainText(QStringLiteral("before"));
    EXPECT_FALSE(Platform::UI::ReadRtf(data, document)) << data;
    EXPECT_EQ(document.toPlainText(), QStringLiteral("before"));
  }
}

TEST_F(RichText, DamagedRtfGivesWhatCanBeRead) {
  struct Case {
    std::string data;
    QString text;
  };
  const Case cases[] = {
      {"{\\rtf1 unclosed {\\b group", QStringLiteral("unclosed group")},
      {"{\\rtf1 extra}} braces}", QStringLiteral("extra braces")},
      {"{\\rtf1 cut \\'4", QStringLiteral("cut ")},  // a control character shows nothing
      {"{\\rtf1 cut \\", QStringLiteral("cut ")},
      {"{\\rtf1 \\u", QString()},
      {"{\\rtf1 big\\fs99999999999999999999 size}", QStringLiteral("bigsize")},
      {"{\\rtf1 neg\\u-4064? u}", QStringLiteral("neg\uf020 u")},
      {"{\\rtf1 \\uc0\\u233 x}", QStringLiteral("\u00e9x")},
      {"{\\rtf1 a\\'zz b}", QStringLiteral("azz b")},
      {"{\\rtf1 {\\*\\unknown skipped {nested}} shown}", QStringLiteral(" shown")},
      {"{\\rtf1 \\cf99 no such colour}", QStringLiteral("no such colour")},
      {std::string("{\\rtf1 nul\0byte}", 16), QStringLiteral("nulbyte")},
  };
  for (const Case& c : cases) {
    QTextDocument document;
    // Damage after a readable header still counts as success; only a bad header gives false.
    EXPECT_TRUE(Platform::UI::ReadRtf(c.data, document)) << c.data;
    // toRawText() leaves special characters as they are, while toPlainText() would replace some of
    // them.
    EXPECT_EQ(document.toRawText(), c.text) << c.data;
  }
}

TEST_F(RichText, DeepNestingDoesNotExhaustTheStack) {
  // With one recursive call for each group, 200000 open braces would exhaust the stack, so the
  // nesting has to be kept on the heap or counted. The text after the closing braces shows that
  // the reader finds its way back to the outer group.
  const std::string data = "{\\rtf1 " + std::string(200000, '{') + "deep" + std::string(200000, '}') + " end}";
  QTextDocument document;
  EXPECT_TRUE(Platform::UI::ReadRtf(data, document));
  EXPECT_EQ(document.toRawText(), QStringLiteral("deep end"));
}

}  // namespace
