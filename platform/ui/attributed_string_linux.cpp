/*
 * Turns text with coloured and underlined ranges into HTML for a QLabel, cuts plain text to the
 * room a label has, and finds where a range of a label's text is drawn. Cutting and measuring
 * share one calculation of the label's text area, so both follow its margin, indent and alignment.
 * The only state is in the label itself: its text, format, font and tool tip. Cutting reads the
 * label's current font and width, so these have to be set first.
 */
#include "platform/ui/attributed_string.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>

namespace Platform::UI {

namespace {

bool SameAttributes(const TextAttributes& a, const TextAttributes& b) {
  return a.foreground == b.foreground && a.underline == b.underline;
}

// Every replacement stands for a single character once the HTML is parsed, `<br/>` included, so
// positions in the original text still match positions in the laid-out document.
void AppendEscaped(QString& out, QStringView text) {
  for (QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\n': out += QLatin1String("<br/>"); break;
      default: out += c;
    }
  }
}

// Where the label lays out its text: its contents less its margin and its indent.
QRect TextArea(const QLabel* label) {
  QRect area = label->contentsRect();
  const int margin = label->margin();
  area.adjust(margin, margin, -margin, -margin);
  // Leading and trailing alignment become plain left or right here, following the layout
  // direction, so the indent below goes to the correct side.
  const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
  int indent = label->indent();
  // A negative indent means automatic: a framed label gets half the width of an "x" less the
  // margin. With an "x" of 8 pixels and a margin of 1 that is 8 / 2 - 1 = 3; a result of zero or
  // less moves nothing.
  if (indent < 0 && label->frameWidth()) indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
  if (indent > 0) {
    if (align & Qt::AlignLeft) area.setLeft(area.left() + indent);
    if (align & Qt::AlignRight) area.setRight(area.right() - indent);
    if (align & Qt::AlignTop) area.setTop(area.top() + indent);
    if (align & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
  }
  return area;
}

}  // namespace

// Spreads the runs over a table with one entry per UTF-16 unit, so a later run simply overwrites
// an earlier one, then joins equal neighbours into pieces.
QString ToRichText(const AttributedString& value) {
  const int size = static_cast<int>(value.text.size());
  std::vector<TextAttributes> attributes(static_cast<std::size_t>(size));
  for (const AttributedRun& run : value.runs) {
    const int begin = std::max(0, run.location);
    // The sum is taken in long long because location + length may exceed an int; a run reaching
    // past the text is clamped to its end.
    const int end = static_cast<int>(std::min<long long>(size, static_cast<long long>(run.location) + run.length));
    for (int i = begin; i < end; ++i) attributes[static_cast<std::size_t>(i)] = run.attributes;
  }
  QString html = QStringLiteral("<p style=\"margin:0px; white-space:pre-wrap;\"");
  switch (value.alignment) {
    case ParagraphAlignment::Left: html += QLatin1String(" align=\"left\""); break;
    case ParagraphAlignment::Center: html += QLatin1String(" align=\"center\""); break;
    case ParagraphAlignment::Right: html += QLatin1String(" align=\"right\""); break;
    case ParagraphAlignment::Natural: break;
  }
  html += QLatin1Char('>');
  // For "abcd" with an underlined run at 1 of length 2, the pieces are "a", "bc" and "d", and only
  // "bc" gets a span.
  for (int start = 0; start < size;) {
    int end = start + 1;
    const TextAttributes& current = attributes[static_cast<std::size_t>(start)];
    while (end < size && SameAttributes(attributes[static_cast<std::size_t>(end)], current)) ++end;
    const QStringView piece = QStringView(value.text).mid(start, end - start);
    QString style;
    if (current.foreground) style += QStringLiteral("color:%1;").arg(current.foreground->name());
    if (current.underline) style += QLatin1String("text-decoration:underline;");
    if (style.isEmpty()) {
      AppendEscaped(html, piece);
    } else {
      html += QStringLiteral("<span style=\"%1\">").arg(style);
      AppendEscaped(html, piece);
      html += QLatin1String("</span>");
    }
    start = end;
  }
  html += QLatin1String("</p>");
  return html;
}

void SetAttributedStringValue(QLabel* label, const AttributedString& value) {
  label->setTextFormat(Qt::RichText);
  label->setText(ToRichText(value));
}

void SetStringValue(QLabel* label, const QString& value) {
  // Plain format keeps text such as "<b>" literal instead of letting the label guess that it is
  // HTML.
  label->setTextFormat(Qt::PlainText);
  label->setText(value);
}

QString CutWideWords(const QLabel* label, const QString& text) {
  const int width = TextArea(label).width();
  if (!label->wordWrap() || width <= 0) return text;
  return CutWideWords(text, label->fontMetrics(), width);
}

QString CutWideWords(const QString& text, const QFontMetrics& metrics, int width) {
  QString out;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  // toNextBoundary returns -1 after the last boundary, which ends the loop; empty text gives an
  // empty result.
  for (qsizetype start = 0, end = breaks.toNextBoundary(); end > start; start = end, end = breaks.toNextBoundary()) {
    qsizetype body = end;  // the blanks after a piece hang at the line's end
    while (body > start && text.at(body - 1).isSpace()) --body;
    const QString piece = text.mid(start, body - start);
    // Only the piece without its trailing blanks is measured, and the blanks are copied back
    // untouched. Text whose pieces all fit therefore comes back identical, which callers test with
    // ==.
    out += metrics.horizontalAdvance(piece) > width ? metrics.elidedText(piece, Qt::ElideRight, width) : piece;
    out += text.mid(body, end - body);
  }
  return out;
}

void SetWrappedStringValue(QLabel* label, const QString& value) {
  SetStringValue(label, value);
  const QString shown = CutWideWords(label, value);
  if (shown == value) {
    label->setToolTip(QString());
    return;
  }
  label->setText(shown);
  label->setToolTip(value);
}

bool SetBoundedStringValue(QLabel* label, const QString& value, qreal largestPointSize, qreal smallestPointSize,
                           const std::function<bool()>& fits) {
  SetStringValue(label, value);
  // Leaves the candidate in the label even when it does not fit, and cuts for the font set at that
  // moment.
  const auto shows = [&](const QString& shown) {
    label->setText(CutWideWords(label, shown));
    return fits();
  };
  // Smaller sizes first, as long as the text is not shown whole: then cut.
  label->setToolTip(QString());
  QFont font = label->font();
  bool wholeShown = false;
  for (qreal size = largestPointSize;; size -= 2) {
    if (size > 0) {  // a font sized in pixels keeps its size
      font.setPointSizeF(std::max(size, smallestPointSize));
      label->setFont(font);
    }
    // Fitting is not enough: the text may fit only because a wide word was cut, so the label must
    // also hold the unaltered value.
    wholeShown = shows(value) && label->text() == value;
    // From 14 down to 11 the sizes tried are 14, 12 and 11: the third step computes 10, is raised
    // to 11 and ends the loop.
    if (wholeShown || size <= smallestPointSize) break;
  }
  if (wholeShown) return true;
  if (!shows(value)) {
    const QString ellipsis(QChar(0x2026));
    int shown = 0;
    // Binary search for the longest beginning that fits with the ellipsis, relying on shorter text
    // fitting whenever longer text does. With 10 characters of which 6 fit, it tries 5, 8, 6 and 7
    // and keeps 6.
    for (int low = 0, high = static_cast<int>(value.size()); low <= high;) {
      const int middle = (low + high) / 2;
      if (shows(value.left(middle) + ellipsis)) {
        shown = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    // Cutting between the halves of a surrogate pair would leave a broken character. The label is
    // then set once more, since the last length tried may have been one that did not fit.
    if (shown > 0 && value.at(shown - 1).isHighSurrogate()) --shown;
    (void)shows(value.left(shown) + ellipsis);
  }
  label->setToolTip(value);
  return false;
}

QRect BoundingRectForRange(const QLabel* label, int location, int length) {
  if (length <= 0 || location < 0) return QRect();
  // The label's own layout: its text in a document of the label's font, as wide as its text area,
  // aligned and wrapped as the label aligns and wraps it, placed vertically by its alignment.
  const QRect area = TextArea(label);
  const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
  QTextDocument document;
  document.setDefaultFont(label->font());
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  if (rich)
    document.setHtml(label->text());
  else
    document.setPlainText(label->text());
  QTextOption option = document.defaultTextOption();
  option.setAlignment(align);
  option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  document.setDefaultTextOption(option);
  // A text document has a margin of its own by default, which would shift every line against the
  // label's text area.
  QTextFrameFormat frame = document.rootFrame()->frameFormat();
  frame.setMargin(0);
  document.rootFrame()->setFrameFormat(frame);
  document.setTextWidth(area.width());
  const qreal height = document.documentLayout()->documentSize().height();
  // Text of height 40 centred in an area of 100 starts at 30; text taller than the area starts at
  // its top.
  qreal top = 0;
  if (align & Qt::AlignVCenter)
    top = std::max((area.height() - height) / 2, qreal(0));
  else if (align & Qt::AlignBottom)
    top = std::max(area.height() - height, qreal(0));

  const int end = location + length;
  // characterCount includes the final paragraph separator: a text of 5 characters counts 6, so a
  // range may end at 5 at most.
  if (end > document.characterCount() - 1) return QRect();
  QRectF bounds;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    const QPointF origin = layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      // Line positions are relative to their block, while the range counts from the document's
      // start.
      const int lineStart = block.position() + line.textStart();
      const int lineEnd = lineStart + line.textLength();
      const int from = std::max(location, lineStart);
      const int to = std::min(end, lineEnd);
      if (from >= to) continue;
      const qreal x1 = line.cursorToX(from - block.position());
      const qreal x2 = line.cursorToX(to - block.position());
      // In right-to-left text the range's end lies left of its start, hence the minimum and the
      // absolute width.
      const QRectF piece(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
      bounds = bounds.isNull() ? piece : bounds.united(piece);
    }
  }
  if (bounds.isNull()) return QRect();
  // Rounds outwards to whole pixels, so no part of the characters' area is lost.
  return bounds.translated(area.x(), area.y() + top).toAlignedRect();
}

}  // namespace Platform::UI
