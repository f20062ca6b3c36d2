#ifndef PLATFORM_UI_ATTRIBUTED_STRING_H
#define PLATFORM_UI_ATTRIBUTED_STRING_H

// Attributed strings in labels: a text whose ranges carry a foreground colour and underlining, with
// a paragraph alignment; and where a range of a label's text is drawn.
//
// Linux: a Qt label showing rich text made from the attributed string; ranges are in UTF-16 code
// units, as QString indexes them. Main thread.

#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QFontMetrics;
class QLabel;

namespace Platform::UI {

struct TextAttributes {
  std::optional<QColor> foreground;  // none: the label's own colour
  bool underline = false;
};

struct AttributedRun {
  int location = 0;
  int length = 0;
  TextAttributes attributes;
};

enum class ParagraphAlignment { Natural, Left, Center, Right };

struct AttributedString {
  QString text;
  // Attributes of the ranges they cover; a later run overrides an earlier one where they overlap.
  // Parts outside the text are ignored.
  std::vector<AttributedRun> runs;
  ParagraphAlignment alignment = ParagraphAlignment::Natural;
};

// The label shows the attributed string (rich text); line breaks and runs of spaces stay as they are.
void SetAttributedStringValue(QLabel* label, const AttributedString& value);
// The label shows plain text.
void SetStringValue(QLabel* label, const QString& value);

// `text` as a label that wraps its words can show it in lines of its width at its font: each piece
// between two places where a line may break (a word, mostly) that is wider than a line is cut to fit
// and ends in "…". A label breaks lines only at such places, so a wider piece would run past both of
// its edges. Unchanged for a label that does not wrap.
QString CutWideWords(const QLabel* label, const QString& text);
// The same for lines of `width` pixels at the font of `metrics`.
QString CutWideWords(const QString& text, const QFontMetrics& metrics, int width);
// SetStringValue for a text that may hold such pieces (text from outside, or with a name from
// outside in it): they are cut, and the whole text is then the label's tool tip (none when nothing
// was cut). After the label's font and width are set.
void SetWrappedStringValue(QLabel* label, const QString& value);
// SetWrappedStringValue for a label of bounded height: `fits` tells whether the label, as it now is,
// has room. The text shrinks, two points a step from `largestPointSize` down to `smallestPointSize`,
// until it is shown whole; past that it is cut, a word too wide for a line and the end of a text too
// tall, each with "…", and the whole text is the label's tool tip (none when it is shown whole).
// Returns whether it is shown whole.
bool SetBoundedStringValue(QLabel* label, const QString& value, qreal largestPointSize, qreal smallestPointSize,
                           const std::function<bool()>& fits);

// The rich text a label is given for an attributed string.
QString ToRichText(const AttributedString& value);

// The rectangle, in the label's coordinates, that the characters [location, location + length) of
// the label's text cover as the label lays its text out at its current size; empty when the range
// is empty or lies outside the text. Several lines give the rectangle around all of them.
QRect BoundingRectForRange(const QLabel* label, int location, int length);

}  // namespace Platform::UI

#endif
