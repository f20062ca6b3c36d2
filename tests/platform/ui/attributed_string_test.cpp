// Attributed strings in labels: what the label is given reads back as the same text and runs, and
// the rectangle of a range is where the label draws it (found in a screenshot of the label).

#include "platform/ui/attributed_string.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "platform/ui/controls.h"
#include "tests/support/ui_test_support.h"

namespace {

using Platform::UI::AttributedString;

struct ShownRun {
  QString text;
  std::optional<QColor> color;
  bool underline;
  bool operator==(const ShownRun& other) const {
    return text == other.text && color == other.color && underline == other.underline;
  }
};

std::ostream& operator<<(std::ostream& out, const ShownRun& run) {
  return out << '"' << run.text.toStdString() << "\" " << (run.color ? run.color->name().toStdString() : "-")
             << (run.underline ? " underlined" : "");
}

// The runs a label shows, read back by Qt's own rich-text reader.
std::vector<ShownRun> ShownRuns(const QLabel& label) {
  QTextDocument document;
  document.setHtml(label.text());
  std::vector<ShownRun> runs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      std::optional<QColor> color;
      if (format.hasProperty(QTextFormat::ForegroundBrush)) color = format.foreground().color();
      runs.push_back({it.fragment().text(), color, format.fontUnderline()});
    }
  }
  return runs;
}

bool IsBlue(QColor c) { return c.blue() > 150 && c.red() < 110 && c.green() < 110; }

class AttributedStrings : public testing::Test {
 protected:
  void SetUp() override {
    TestSupport::UiApplication();
    TestSupport::UseDarkPalette(false);
  }
};

TEST_F(AttributedStrings, LabelShowsTheTextAndRunsItWasGiven) {
  QLabel label;
  AttributedString value;
  value.text = QStringLiteral("a <b>&amp;  two  spaces\nnext \"line\"");
  value.runs.push_back({2, 8, {QColor(0, 0, 255), true}});
  value.runs.push_back({29, 100, {std::nullopt, true}});  // runs past the end are cut at it
  value.runs.push_back({-5, 3, {QColor(255, 0, 0), false}});
  Platform::UI::SetAttributedStringValue(&label, value);
  EXPECT_EQ(label.textFormat(), Qt::RichText);
  const std::vector<ShownRun> expected = {
      {QStringLiteral("a "), std::nullopt, false},
      {QStringLiteral("<b>&amp;"), QColor(0, 0, 255), true},
      {QString::fromUtf16(u"  two  spaces\u2028next "), std::nullopt, false},
      {QStringLiteral("\"line\""), std::nullopt, true},
  };
  EXPECT_EQ(ShownRuns(label), expected);

  Platform::UI::SetStringValue(&label, QStringLiteral("<b>plain</b>"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), QStringLiteral("<b>plain</b>"));
}

TEST_F(AttributedStrings, RangeRectangleIsWhereTheLabelDrawsTheRange) {
  const QString text = QStringLiteral("I accept the terms of this license agreement and the privacy statement");
  struct Case {
    const char* name;
    Qt::Alignment alignment;
    bool wrap;
    QSize size;
    Platform::UI::ParagraphAlignment paragraph;
    int location;
    int length;
  };
  const Case cases[] = {
      {"left", Qt::AlignLeft | Qt::AlignVCenter, false, {560, 24}, Platform::UI::ParagraphAlignment::Natural, 53, 17},
      {"centred, tall", Qt::AlignHCenter | Qt::AlignVCenter, false, {600, 80}, Platform::UI::ParagraphAlignment::Natural, 2, 6},
      {"wrapped, second line", Qt::AlignLeft | Qt::AlignTop, true, {260, 90}, Platform::UI::ParagraphAlignment::Natural, 53, 7},
      {"centred paragraph", Qt::AlignLeft | Qt::AlignBottom, false, {600, 40}, Platform::UI::ParagraphAlignment::Center, 13, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLabel label;
    label.setAlignment(c.alignment);
    label.setWordWrap(c.wrap);
    label.resize(c.size);
    label.setAutoFillBackground(true);
    AttributedString value;
    value.text = text;
    value.alignment = c.paragraph;
    value.runs.push_back({c.location, c.length, {Platform::UI::BlueColor(), true}});
    Platform::UI::SetAttributedStringValue(&label, value);
    const QRect range = Platform::UI::BoundingRectForRange(&label, c.location, c.length);
    const QRect drawn = TestSupport::PixelBounds(label.grab().toImage(), IsBlue);
    ASSERT_FALSE(drawn.isEmpty());
    // Every blue pixel (glyphs and underline) lies inside the range's rectangle, which is hardly
    // wider than the drawing.
    EXPECT_TRUE(range.contains(drawn)) << "range " << range.x() << "," << range.y() << " " << range.width() << "x"
                                       << range.height() << " drawn " << drawn.x() << "," << drawn.y() << " "
                                       << drawn.width() << "x" << drawn.height();
    EXPECT_LE(range.width() - drawn.width(), 6);
    EXPECT_LE(range.height() - drawn.height(), label.fontMetrics().height());
  }
}

// A wrapped text from outside shows no piece wider than a line: such a piece is cut and ends in "…",
// and the whole text is the tool tip. The truth: the shown text drawn without clipping (as the label
// would draw it were it not clipped) lies inside the label's text area.
TEST_F(AttributedStrings, AWrappedTextCutsWordsWiderThanALine) {
  const QString word = QString("TenantPolicyForbidsThisMachine").repeated(4);
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* name;
    QString text;
    bool wrap;
    QString begins;  // what the label shows before the first "…" when cut; none: shown whole
    QString ends;
  };
  const Case cases[] = {
      {"short words", "The registration failed.", true, "", ""},
      {"a word wider than a line", word, true, "TenantPolicy", ellipsis},
      {"such a word in a text", "Failed: " + word + " (code 17).", true, "Failed: TenantPolicy", ellipsis + " (code 17)."},
      {"two such words", word + "\n" + word, true, "TenantPolicy", ellipsis},
      // Letters (U+1D41A) of two UTF-16 units each: never cut between the two. Pictographs would
      // not do, as a line may break between any two of them.
      {"letters beyond the basic plane", QString::fromUtf8("\xF0\x9D\x90\x9A").repeated(100), true,
       QString::fromUtf8("\xF0\x9D\x90\x9A"), ellipsis},
      {"a label that does not wrap", word, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLabel label;
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label.setWordWrap(c.wrap);
    label.resize(200, 20);
    Platform::UI::SetWrappedStringValue(&label, c.text);
    const QString shown = label.text();
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown.isValidUtf16());
    if (c.begins.isEmpty()) {
      EXPECT_EQ(shown, c.text);
      EXPECT_EQ(label.toolTip(), QString());
      continue;
    }
    EXPECT_TRUE(shown.startsWith(c.begins)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
    EXPECT_GE(shown.indexOf(ellipsis), c.begins.size()) << shown.toStdString();
    EXPECT_EQ(label.toolTip(), c.text);
    Platform::UI::SizeToFit(&label);
    const int line = label.fontMetrics().height();
    const QRect area(label.width(), line, label.width(), label.height());
    QImage canvas(label.width() * 3, label.height() + 2 * line, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
      QPainter painter(&canvas);
      painter.setFont(label.font());
      painter.setPen(Qt::black);
      painter.drawText(area, int(label.alignment()) | Qt::TextWordWrap | Qt::TextDontClip, shown);
    }
    const QRect drawn = TestSupport::PixelBounds(canvas, [](QColor pixel) { return pixel.lightness() < 160; });
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(area.contains(drawn)) << "area " << area.x() << "," << area.y() << " " << area.width() << "x"
                                      << area.height() << " drawn " << drawn.x() << "," << drawn.y() << " "
                                      << drawn.width() << "x" << drawn.height();
  }
}

TEST_F(AttributedStrings, RangesOutsideTheTextHaveNoRectangle) {
  QLabel label;
  label.resize(300, 30);
  Platform::UI::SetStringValue(&label, QStringLiteral("short"));
  EXPECT_TRUE(Platform::UI::BoundingRectForRange(&label, 0, 0).isEmpty());
  EXPECT_TRUE(Platform::UI::BoundingRectForRange(&label, -1, 2).isEmpty());
  EXPECT_TRUE(Platform::UI::BoundingRectForRange(&label, 3, 10).isEmpty());
  EXPECT_FALSE(Platform::UI::BoundingRectForRange(&label, 0, 5).isEmpty());
}

}  // namespace
