/*
 * Turns RTF into the content of a Qt text document in one pass over the bytes. An opening brace
 * pushes a copy of the current formatting, control words change the copy on top, and the closing
 * brace drops it. Characters gather in pending_ while their format stays the same; Flush writes
 * them through the cursor when the format changes, a group opens or closes, or a paragraph ends.
 * ReadRtf checks the start and empties the document before the reader runs.
 */
#include "platform/ui/rich_text.h"

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Platform::UI {

namespace {

// Code page 1252 at 0x80..0x9F; the other bytes are Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Byte 0x93 gives entry 0x13 of the table, 0x201C, the left double quote.
char16_t FromCp1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? Cp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// Destinations whose text is not part of the document.
const char* const SkippedDestinations[] = {
    "fonttbl",  "stylesheet", "info",      "pict",       "object",     "header",   "headerl",  "headerr",
    "headerf",  "footer",     "footerl",   "footerr",    "footerf",    "footnote", "fldinst",  "listtable",
    "listoverridetable",      "revtbl",    "rsidtbl",    "generator",  "xmlnstbl", "themedata", "latentstyles",
    "colorschememapping",     "datastore", "filetbl",    "pgdsctbl",   "nonshppict", "shpinst", "xe", "tc",
    "bkmkstart", "bkmkend",   "author",    "operator",   "title",      "subject",  "comment",  "doccomm",
    "keywords", "company",    "mmathPr",   "userprops",  "template"};

constexpr int DefaultFontSize = 24;  // half-points
// Limits the stack of states, the base one included. Groups nested deeper are just counted in
// overflow_, and their content is read with the deepest state kept.
constexpr std::size_t MaxDepth = 512;

// Settings that end with their group. A nested group starts with a copy and so inherits skip: a
// group inside a skipped one stays hidden.
struct GroupState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int fontSize = DefaultFontSize;
  int color = 0;
  Qt::Alignment alignment = Qt::AlignLeft;
  bool skip = false;       // a destination that is not shown
  bool colorTable = false; // inside the colour table
  int unicodeSkip = 1;     // characters that stand in for a Unicode escape
};

class RtfReader {
 public:
  RtfReader(const std::string& data, std::size_t start, QTextDocument& document)
      : data_(data), pos_(start), cursor_(&document) {}

  void Read() {
    // The base state lies below the outermost group, so State() is valid before the first brace;
    // CloseGroup does not remove it.
    states_.push_back(GroupState());
    while (pos_ < data_.size()) {
      const char c = data_[pos_++];
      switch (c) {
        case '{':
          OpenGroup();
          break;
        case '}':
          CloseGroup();
          break;
        case '\\':
          ControlSequence();
          break;
        // Line breaks in the source only wrap it and are not text.
        case '\r':
        case '\n':
          break;
        default:
          Character(FromCp1252(static_cast<unsigned char>(c)), true);
      }
    }
    Flush();
    ApplyParagraph();
  }

 private:
  GroupState& State() { return states_.back(); }

  void OpenGroup() {
    if (states_.size() >= MaxDepth) {
      ++overflow_;
      return;
    }
    Flush();
    states_.push_back(states_.back());
    // A group nested in the colour table still inherits skip but is no colour table itself, so
    // closing it does not end a colour.
    State().colorTable = false;
    // "{\*\name ...}": a destination this reader may not know; skipped unless known below.
    if (data_.compare(pos_, 2, "\\*") == 0) {
      pos_ += 2;
      State().skip = true;
    }
  }

  void CloseGroup() {
    // The groups counted in overflow_ are the innermost ones, so they close first.
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    if (states_.size() <= 1) return;  // unbalanced: ignore the extra brace
    Flush();
    // Stores a last colour that has no semicolon. After a final semicolon this adds an unset
    // entry, which Format treats as no colour.
    if (State().colorTable) EndColor();
    states_.pop_back();
    pendingSkip_ = 0;
  }

  // Splits a control word into letters, a signed number and one delimiting space: "\fs28 Text"
  // gives fs and 28, and the text starts at T. A minus sign belongs to the word only when a digit
  // follows.
  void ControlSequence() {
    if (pos_ >= data_.size()) return;
    const char c = data_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < data_.size() && IsLetter(data_[pos_]) && pos_ - start < 32) ++pos_;
    const std::string word = data_.substr(start, pos_ - start);
    bool hasNumber = false;
    bool negative = false;
    long long number = 0;
    if (pos_ < data_.size() && data_[pos_] == '-' && pos_ + 1 < data_.size() && IsDigit(data_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    for (int digits = 0; pos_ < data_.size() && IsDigit(data_[pos_]); ++digits, ++pos_) {
      hasNumber = true;
      // Digits after the tenth are read past but not added, which keeps the number within long
      // long; the clamp below then brings it into the range of int.
      if (digits < 10) number = number * 10 + (data_[pos_] - '0');
    }
    if (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    if (negative) number = -number;
    ControlWord(word, hasNumber, static_cast<int>(std::max<long long>(-2147483647LL, std::min<long long>(number, 2147483647LL))));
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Character(static_cast<char16_t>(c), true);
        break;
      case '~':
        Character(0x00A0, true);
        break;
      case '_':
        Character(0x2011, true);
        break;
      // "\'93" is the byte 0x93. A single hex digit is accepted too; with none, nothing is shown.
      case '\'': {
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos_ < data_.size() && HexValue(data_[pos_]) >= 0) {
          value = value * 16 + HexValue(data_[pos_++]);
          ++digits;
        }
        if (digits > 0) Character(FromCp1252(static_cast<unsigned char>(value)), true);
        break;
      }
      case '\r':
      case '\n':
        Paragraph();
        break;
      case '*':
        State().skip = true;
        break;
      default:  // "\-" (optional hyphen), "\:", "\|" and unknown symbols show nothing
        break;
    }
  }

  void ControlWord(const std::string& word, bool hasNumber, int number) {
    if (pendingSkip_ > 0) {
      // A control word may stand in for a Unicode escape too.
      --pendingSkip_;
      return;
    }
    // The name of a destination marks the current group, so its text stays hidden until the
    // closing brace drops that state.
    for (const char* skipped : SkippedDestinations) {
      if (word == skipped) {
        State().skip = true;
        return;
      }
    }
    GroupState& s = State();
    // "\b" and "\b1" switch on, "\b0" switches off.
    const bool on = !hasNumber || number != 0;
    // In "{\colortbl;\red255\green0\blue0;}" the first semicolon stores an unset entry 0 and the
    // second stores red as entry 1, which "\cf1" then selects. A new table replaces the one
    // before.
    if (word == "colortbl") {
      s.colorTable = true;
      s.skip = true;
      colors_.clear();
      red_ = green_ = blue_ = 0;
      colorSet_ = false;
    } else if (s.colorTable && (word == "red" || word == "green" || word == "blue")) {
      const int value = std::max(0, std::min(number, 255));
      (word == "red" ? red_ : word == "green" ? green_ : blue_) = value;
      colorSet_ = true;
    } else if (word == "par") {
      Paragraph();
    } else if (word == "line") {
      // U+2028 breaks the line within the same paragraph of a Qt document.
      Character(0x2028, false);
    } else if (word == "tab") {
      Character(u'\t', false);
    } else if (word == "b") {
      s.bold = on;
    } else if (word == "i") {
      s.italic = on;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "ulth") {
      s.underline = on;
    } else if (word == "ulnone") {
      s.underline = false;
    } else if (word == "strike") {
      s.strike = on;
    } else if (word == "fs") {
      // Sizes stay in half-points here: "\fs28" is 14 points once Format halves it. A missing
      // number or one out of range gives the default size.
      s.fontSize = hasNumber && number > 0 && number <= 3276 ? number : DefaultFontSize;
    } else if (word == "cf") {
      s.color = std::max(0, number);
    } else if (word == "plain") {
      s.bold = s.italic = s.underline = s.strike = false;
      s.fontSize = DefaultFontSize;
      s.color = 0;
    } else if (word == "pard") {
      s.alignment = Qt::AlignLeft;
    } else if (word == "ql") {
      s.alignment = Qt::AlignLeft;
    } else if (word == "qr") {
      s.alignment = Qt::AlignRight;
    } else if (word == "qc") {
      s.alignment = Qt::AlignHCenter;
    } else if (word == "qj") {
      s.alignment = Qt::AlignJustify;
    } else if (word == "uc") {
      s.unicodeSkip = hasNumber ? std::max(0, std::min(number, 16)) : 1;
    } else if (word == "u" && hasNumber) {
      // Codes above 32767 may be written as negative numbers: -10179 + 65536 is 0xD83D, the first
      // half of a surrogate pair. The second half comes as an escape of its own and joins it in
      // pending_.
      const int code = number < 0 ? number + 65536 : number;
      Character(static_cast<char16_t>(code & 0xFFFF), false);
      pendingSkip_ = s.unicodeSkip;
    } else if (word == "emdash") {
      Character(0x2014, false);
    } else if (word == "endash") {
      Character(0x2013, false);
    } else if (word == "bullet") {
      Character(0x2022, false);
    } else if (word == "lquote") {
      Character(0x2018, false);
    } else if (word == "rquote") {
      Character(0x2019, false);
    } else if (word == "ldblquote") {
      Character(0x201C, false);
    } else if (word == "rdblquote") {
      Character(0x201D, false);
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      Character(u' ', false);
    }
  }

  // One character of text; `skippable` ones may stand in for a preceding Unicode escape.
  void Character(char16_t c, bool skippable) {
    if (skippable && pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    GroupState& s = State();
    // Tested before skip, which the colour table sets as well; the other way round its semicolons
    // would be lost.
    if (s.colorTable) {
      if (c == u';') EndColor();
      return;
    }
    if (s.skip) return;
    if (c < 0x20 && c != u'\t') return;
    const QTextCharFormat format = Format(s);
    if (!pending_.isEmpty() && format != pendingFormat_) Flush();
    pendingFormat_ = format;
    pending_ += QChar(c);
  }

  void EndColor() {
    colors_.push_back(colorSet_ ? QColor(red_, green_, blue_) : QColor());
    red_ = green_ = blue_ = 0;
    colorSet_ = false;
  }

  QTextCharFormat Format(const GroupState& s) const {
    QTextCharFormat format;
    format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(s.italic);
    format.setFontUnderline(s.underline);
    format.setFontStrikeOut(s.strike);
    format.setFontPointSize(s.fontSize / 2.0);
    // Entry 0, an unset entry and a number past the end of the table set no foreground, so the
    // text keeps the default colour.
    if (s.color > 0 && static_cast<std::size_t>(s.color) < colors_.size() && colors_[static_cast<std::size_t>(s.color)].isValid())
      format.setForeground(colors_[static_cast<std::size_t>(s.color)]);
    return format;
  }

  void Flush() {
    if (pending_.isEmpty()) return;
    cursor_.insertText(pending_, pendingFormat_);
    pending_.clear();
  }

  void ApplyParagraph() {
    QTextBlockFormat block = cursor_.blockFormat();
    block.setAlignment(State().alignment);
    cursor_.setBlockFormat(block);
  }

  // The alignment in force at the end of a paragraph counts for the whole of it. It is set on the
  // block the cursor is in, so that has to happen before insertBlock moves on to the next.
  void Paragraph() {
    if (State().skip || State().colorTable) return;
    Flush();
    ApplyParagraph();
    cursor_.insertBlock();
  }

  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Held by reference, so the text must outlive the reader.
  const std::string& data_;
  std::size_t pos_;
  QTextCursor cursor_;
  std::vector<GroupState> states_;
  std::size_t overflow_ = 0;  // groups opened past MaxDepth
  int pendingSkip_ = 0;
  QString pending_;
  QTextCharFormat pendingFormat_;
  std::vector<QColor> colors_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colorSet_ = false;
};

}  // namespace

bool ReadRtf(const std::string& data, QTextDocument& document) {
  std::size_t start = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < data.size() && (data[start] == ' ' || data[start] == '\t' || data[start] == '\r' || data[start] == '\n'))
    ++start;
  if (data.compare(start, 5, "{\\rtf") != 0) return false;
  document.clear();
  // Reading starts at the opening brace, so the outermost group is pushed like the others; the
  // word rtf matches nothing in ControlWord and has no effect.
  RtfReader reader(data, start, document);
  reader.Read();
  return true;
}

}  // namespace Platform::UI
