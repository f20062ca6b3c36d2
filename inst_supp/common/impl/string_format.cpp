/*
 * Turns numbers into UTF-16 text and fills message patterns one argument at a time. Each
 * `operator<<` on a StringFormatter passes the argument's text to ReplaceArguments, which splits a
 * placeholder into index, type and style with GetSection, picks the subformat by its type and
 * splices the result into `text_`. `count_` is the index being filled, so arguments must arrive in
 * index order, and every pass scans `text_` from its start. The subformats keep no state of their
 * own; bytesize and currency share SetCurrency for cutting decimals.
 */
#include "inst_supp/common/string_format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>

#include "core/common/assert.h"
#include "core/common/message_texts.h"
#include "core/common/number_text.h"
#include "inst_supp/common/messages/services_texts.h"

namespace Common {

namespace {

// The longest text made here is a 64-bit integer: -9223372036854775808 takes 20 characters and a
// NUL, so 30 bytes are enough. A longer result would be cut at 29 characters.
__attribute__((format(printf, 1, 2))) std::u16string Printed(const char* format, ...) {
  char text[30];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return FromUtf8(text);
}

}  // namespace

template <>
std::u16string ToString<long>(const long& value) {
  return Printed("%lli", static_cast<long long>(value));
}

template <>
std::u16string ToString<int>(const int& value) {
  return Printed("%lli", static_cast<long long>(value));
}

// Sixteen significant digits with sign, point and exponent stay far below 64 bytes. The point is
// that of the current locale, the same one SetCurrency looks for.
template <>
std::u16string ToString<double>(const double& value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.16g", value);
  return FromUtf8(text);
}

}  // namespace Common

namespace InstSupp {

namespace {

// The name this source reports its assertions under.
constexpr char AssertSource[] = "inst_supp/common/impl/string_format";

constexpr char16_t FormatSimple[] = u"simple";
constexpr char16_t FormatChoice[] = u"choice";
constexpr char16_t FormatBytesize[] = u"bytesize";
constexpr char16_t FormatCurrency[] = u"currency";

constexpr char16_t LiteralSwitch = u'\uF800';
constexpr char16_t LessOrEqual = u'\u2264';

// A number as `TextToNumber` leaves it, whether the reading succeeds or not.
unsigned long long ReadNumber(const std::u16string& text, unsigned long long initial) {
  unsigned long long number = initial;
  (void)TextToNumber(number, text.c_str(), 10);  // a text that stops early counts as its digits so far
  return number;
}

// Only U+0020 is trimmed, so a tab stays. A text of nothing but blanks gives the empty text, which
// ReplaceArguments then takes as the simple type.
std::u16string TrimBlanks(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

int SubformatSimple::DoFormat(const std::u16string& value, std::u16string& out, const std::u16string&) const {
  out = value;
  return 0;
}

// Reads the style in one pass: `current` points at the field being filled and moves from limit to
// op to text. With style "1#one|1<many" and value "5", the '|' tests 5 against "1#", finds no
// match and starts a new entry; the end of the style then tests "1<", and `out` becomes "many".
int SubformatChoice::DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const {
  Entry entry;
  std::u16string* current = &entry.limit;
  bool literal = false;
  for (char16_t c : style) {
    if (c == LiteralSwitch) {
      // Characters after the switch are pushed unexamined, so the operator field has to be left
      // first or they would land among the operators.
      if (current == &entry.op) current = &entry.text;
      literal = !literal;
      continue;
    }
    if (literal) {
      current->push_back(c);
      continue;
    }
    switch (c) {
      case u' ':
        // Blanks in the limit are dropped, but the first one after an operator already belongs to
        // the text: "1# one" gives " one".
        if (current != &entry.limit) {
          entry.text.push_back(c);
          current = &entry.text;
        }
        break;
      case u'#':
      case u'>':
      case LessOrEqual:
        if (current == &entry.text) {
          entry.text.push_back(c);
        } else {
          entry.op.push_back(c);
          current = &entry.op;
        }
        break;
      // '<' is an operator only when it comes first, so "1#<b>" keeps "<b>" as text, while "1<#"
      // holds two operators and matches 1 and above.
      case u'<':
        if (current == &entry.limit) {
          entry.op.push_back(c);
          current = &entry.op;
        } else {
          entry.text.push_back(c);
          current = &entry.text;
        }
        break;
      case u'|':
        if (current == &entry.limit) {
          entry.limit.push_back(c);
        } else {
          // An entry that matches with an empty text leaves `out` empty and so answers 0, and the
          // search goes on to the next entry.
          if (const int result = DoChoice(value, out, entry)) return result;
          entry = Entry();
          current = &entry.limit;
        }
        break;
      default:
        if (current == &entry.op) current = &entry.text;
        current->push_back(c);
        break;
    }
  }
  return DoChoice(value, out, entry);
}

int SubformatChoice::DoChoice(const std::u16string& value, std::u16string& out, const Entry& entry) const {
  const unsigned long long number = ReadNumber(value, ~0ull);
  const unsigned long long limit = ReadNumber(entry.limit, ~0ull);
  for (char16_t op : entry.op) {
    bool matches = false;
    switch (op) {
      case u'#':
      case LessOrEqual:
        matches = number == limit;
        break;
      case u'<':
        matches = limit < number;
        break;
      case u'>':
        matches = number < limit;
        break;
      default:
        AssertionFailed("false", AssertSource, __LINE__);
        continue;
    }
    if (matches) {
      out += entry.text;
      return static_cast<int>(out.size());
    }
  }
  return 0;
}

int SubformatBytesize::DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const {
  // An empty argument counts as no bytes and an empty style as no cut.
  const unsigned long long bytes = ReadNumber(value, 0);
  const unsigned long long decimals = ReadNumber(style, 0);
  static const TextFromMessageFile Units[] = {TEXT_INST_SUPP_MARKUP_BYTES, TEXT_INST_SUPP_MARKUP_KBYTES,
                                              TEXT_INST_SUPP_MARKUP_MBYTES, TEXT_INST_SUPP_MARKUP_GBYTES,
                                              TEXT_INST_SUPP_MARKUP_TBYTES};
  // For 1234567 bytes the loop divides twice, giving about 1.1774 and measureID 2; style "2" then
  // cuts the number to "1.17", where rounding would give 1.18.
  double scaled = static_cast<double>(bytes);
  unsigned measureID = 0;
  if (bytes >= 1024) {
    do {
      scaled /= 1024;
      ++measureID;
    } while (scaled >= 1024);
  }
  std::u16string unit;
  // From 1024 to the fifth power upwards measureID is 5, past the end of `Units`, so the table is
  // not read and the unit stays empty.
  if (measureID < 5) {
    const char16_t* text = GetTextFromMessageFile(Units[measureID]);
    if (text) unit = text;
  } else {
    AssertionFailed("measureID < 5", AssertSource, __LINE__);
  }
  std::u16string number = Common::ToString(scaled);
  if (decimals != 0) number = SetCurrency(number, decimals);
  if (bytes < 1024) number = number.substr(0, number.find(u'.'));
  out = number + u' ' + unit;
  return 0;
}

int SubformatCurrency::DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const {
  const unsigned long long decimals = ReadNumber(style, 0);
  out = decimals != 0 ? SetCurrency(value, decimals) : value;
  return 0;
}

StringFormatter::StringFormatter(const char16_t* pattern) : text_(pattern ? pattern : u"") {
  Register(FormatSimple, new SubformatSimple);
  Register(FormatChoice, new SubformatChoice);
  Register(FormatBytesize, new SubformatBytesize);
  Register(FormatCurrency, new SubformatCurrency);
}

StringFormatter::~StringFormatter() = default;

void StringFormatter::Register(const char16_t* name, SubformatBase* subformat) {
  subformats_[name].reset(subformat);
}

// `depth` counts the braces opened inside the section. In "{0,choice,1#{1}|2#b}" three calls
// starting at 0 give "0", "choice" and "1#{1}|2#b", because the '}' of {1} is met at depth 1. A
// '}' at depth 0 ends the section, so `depth` never drops below zero.
std::u16string StringFormatter::GetSection(unsigned long& pos) {
  // Staying on the closing brace lets ReplaceArguments ask for type and style unconditionally: for
  // "{0}" both come back empty.
  if (text_.at(pos) == u'}') return {};
  unsigned depth = 0;
  for (std::size_t i = pos + 1; i < text_.size(); ++i) {
    const char16_t c = text_[i];
    if (depth == 0 && (c == u',' || c == u'}')) {
      std::u16string section = text_.substr(pos + 1, i - pos - 1);
      pos = i;
      return section;
    }
    if (c == u'{')
      ++depth;
    else if (c == u'}')
      --depth;
  }
  pos = NoPosition;
  return {};
}

// With "{0} of {1}" and "3" as argument 0, the text becomes "3 of {1}" and the scan goes on at 1.
// A {1} inside the inserted text, say from a choice style, is filled by the next argument, whose
// pass starts at 0 again. A '{' that is never closed ends the pass and leaves the rest untouched.
void StringFormatter::ReplaceArguments(const std::u16string& value) {
  std::size_t scan = 0;
  while (scan < text_.size()) {
    const std::size_t start = text_.find(u'{', scan);
    if (start == std::u16string::npos) return;
    unsigned long pos = start;
    const std::u16string index = GetSection(pos);
    if (pos == NoPosition) return;
    unsigned long long number = 0;
    if (!TextToNumber(number, index.c_str(), 10) || number != static_cast<unsigned long long>(count_)) {
      // Not this argument's: a '{' in its other sections is looked at as a placeholder of its own.
      scan = pos;
      continue;
    }
    std::u16string type = GetSection(pos);
    if (pos == NoPosition) return;
    const std::u16string style = GetSection(pos);
    if (pos == NoPosition) return;
    type = TrimBlanks(type);
    if (type.empty()) type = FormatSimple;

    // Stays empty for an unregistered type, whose placeholder is then removed from the text.
    std::u16string out;
    const auto found = subformats_.find(type);
    if (found != subformats_.end())
      found->second->DoFormat(value, out, style);
    else
      AssertionFailed("false", AssertSource, __LINE__);
    text_ = text_.substr(0, start) + out + text_.substr(pos + 1);
    scan = start + out.size();
  }
}

std::u16string SetCurrency(std::u16string text, unsigned long long decimals) {
  std::u16string separator;
  if (const std::lconv* locale = std::localeconv(); locale && locale->decimal_point)
    Common::ConvertFromUtf8(separator, locale->decimal_point);
  // A locale without a separator finds none in any text.
  if (separator.empty()) return text;
  const std::size_t at = text.find(separator);
  if (at == std::u16string::npos) return text;
  // For "12.3456" and 2 decimals, `at` is 2 and `kept` is 4, so the text shrinks to 5 characters,
  // "12.34". Comparing with `kept` first holds the new size below the old one, however large the
  // style's number is. Zero decimals would leave a bare separator at the end; the subformats do
  // not call with 0.
  const std::size_t kept = text.size() - at - separator.size();
  if (decimals < kept) text.resize(at + separator.size() + static_cast<std::size_t>(decimals));
  return text;
}

}  // namespace InstSupp
