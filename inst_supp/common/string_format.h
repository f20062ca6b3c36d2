#ifndef INST_SUPP_COMMON_STRING_FORMAT_H
#define INST_SUPP_COMMON_STRING_FORMAT_H

// Message patterns with typed placeholders, filled one argument at a time:
//
//   "{" index [ "," type [ "," style ] ] "}"
//
// The index is read as `TextToNumber` reads numbers (blanks around it, "0x"/"h" for hexadecimal);
// the type names a registered subformat ("simple" when empty; blanks around it ignored); the style is
// passed to the subformat as it stands. Braces nest inside a section, and there is no escape: a '{'
// whose first section is no number stays in the text. Unfilled placeholders stay as they are.

#include <map>
#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "core/common/text_conversion.h"
#include "inst_supp/common/to_string.h"

namespace InstSupp {

// Turns an argument's text into the text that replaces a placeholder. `out` is empty on entry.
class SubformatBase {
 public:
  virtual ~SubformatBase() = default;
  virtual int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const = 0;
};

// "simple": the argument unchanged.
class SubformatSimple : public SubformatBase {
 public:
  int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const override;
};

// "choice": entries "limit operator text" separated by '|'; the operators '#' and U+2264 (equal),
// '<' (limit below the argument) and '>' (argument below the limit) compare the argument as a number
// with the limit. The first matching entry with a text gives the text; U+F800 switches a literal mode
// in which '|', operators and blanks are ordinary characters.
class SubformatChoice : public SubformatBase {
 public:
  int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const override;

 private:
  struct Entry {
    std::u16string limit;
    std::u16string op;
    std::u16string text;
  };
  // Appends the entry's text when it matches; answers the length of `out` then, else 0.
  int DoChoice(const std::u16string& value, std::u16string& out, const Entry& entry) const;
};

// "bytesize": a byte count scaled by 1024 with its unit ("1.5 KB"); the style is the number of
// decimals to keep (none cut when 0 or empty).
class SubformatBytesize : public SubformatBase {
 public:
  int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const override;
};

// "currency": the argument cut to the number of decimals the style gives (none cut when 0 or empty).
class SubformatCurrency : public SubformatBase {
 public:
  int DoFormat(const std::u16string& value, std::u16string& out, const std::u16string& style) const override;
};

namespace Detail {
inline std::u16string ArgumentText(const std::string& value) {
  std::u16string text;
  Common::ConvertFromUtf8(text, value.c_str());  // up to the first NUL
  return text;
}
inline std::u16string ArgumentText(int value) { return Common::ToString(value); }
inline std::u16string ArgumentText(long value) { return Common::ToString(value); }
}  // namespace Detail

class StringFormatter : private Common::NonCopyable {
 public:
  // Registers the built-in subformats "simple", "choice", "bytesize" and "currency".
  explicit StringFormatter(const char16_t* pattern);
  ~StringFormatter();

  // Takes over `subformat`; one registered under the same name before is deleted.
  void Register(const char16_t* name, SubformatBase* subformat);

  // Fills the placeholders of the next index with the value's text.
  template <class T>
  StringFormatter& operator<<(const T& value) {
    ReplaceArguments(Detail::ArgumentText(value));
    ++count_;
    return *this;
  }

  // Replaces every placeholder of the current index by its subformat's result for `value`; an
  // inserted text is not scanned again for the same index.
  void ReplaceArguments(const std::u16string& value);
  // Reads the section after the delimiter at `pos` ('{' or ','), leaving `pos` on the delimiter
  // that ends it; an empty section and `pos` unchanged when `pos` is on a '}', and `NoPosition` when
  // the text ends first. Throws std::out_of_range when `pos` is outside the text.
  std::u16string GetSection(unsigned long& pos);

  const std::u16string& GetText() const { return text_; }

  static constexpr unsigned long NoPosition = static_cast<unsigned long>(-1);

 private:
  std::u16string text_;
  std::map<std::u16string, std::unique_ptr<SubformatBase>> subformats_;
  int count_ = 0;
};

inline void AddArgument(StringFormatter&) {}

template <class T, class... Rest>
void AddArgument(StringFormatter& formatter, const T& first, const Rest&... rest) {
  formatter << first;
  AddArgument(formatter, rest...);
}

// The pattern filled with the arguments in order ("{0}" the first), up to the first NUL.
template <class... Args>
std::u16string FormatString(const std::u16string& pattern, const Args&... args) {
  StringFormatter formatter(pattern.c_str());
  AddArgument(formatter, args...);
  const std::u16string& text = formatter.GetText();
  return text.substr(0, text.find(u'\0'));
}

template <class... Args>
std::u16string FormatString(const char16_t* pattern, const Args&... args) {
  return FormatString(std::u16string(pattern ? pattern : u""), args...);
}

// The same for a UTF-8 pattern, giving UTF-8.
template <class... Args>
std::string FormatString(const std::string& pattern, const Args&... args) {
  const std::u16string text = FormatString(Common::FromUtf8(pattern), args...);
  std::string out;
  Common::ConvertToUtf8(out, text.data(), text.size());
  return out;
}

template <class... Args>
std::string FormatString(const char* pattern, const Args&... args) {
  return FormatString(std::string(pattern ? pattern : ""), args...);
}

// The text cut to `decimals` characters after its first decimal separator (that of the current
// locale); never rounded or padded. Unchanged without a separator.
std::u16string SetCurrency(std::u16string text, unsigned long long decimals);

// The product version, "26.10.43461".
std::string GetCurrentVersion();

}  // namespace InstSupp

#endif
