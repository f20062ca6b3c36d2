/*
 * Turns registry values into a type name with a data text, and back. Serialize picks both by the
 * variant's alternative, and Deserialize picks the decoder by the name. Numbers are stored in
 * decimal, bytes as Base64, and typed bytes as Base64 behind a hexadecimal tag. Neither direction
 * handles quotes: AddQuotes comes after Serialize, and RemoveQuotes has to come before
 * Deserialize.
 */
#include "core/common/registry/linux/reg_encoding.h"

#include <cstdint>
#include <locale>
#include <sstream>

#include "core/common/assert.h"
#include "core/common/number_text.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/include/common/registry/base64.h"

namespace Common {
namespace Registry {

const char16_t QuoteStr[] = u"\"";

namespace {

// These names are part of the stored form and are compared exactly: after a change to one, values
// stored under the old name fail with BadValueType.
const char16_t TypeString[] = u"TString";
const char16_t TypeMultiString[] = u"TMultiString";
const char16_t TypeDword[] = u"Tdword";
const char16_t TypeQword[] = u"Tqword";
const char16_t TypeBinary[] = u"TBinaryValue";
const char16_t TypeTypedBinary[] = u"TTypedBinaryValue";

std::u16string EncodeBase64(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8. The
  // resize below cuts the text to what the encoder really wrote.
  std::u16string text((bytes.size() + 2) / 3 * 4, u'\0');
  char16_t* end = Base64::_Encode(&text[0], bytes.data(), bytes.data() + bytes.size(), Base64::_EncodeTable, true);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

template <class Number>
std::u16string NumberText(Number value) {
  std::ostringstream stream;
  // The global locale could group digits, as in "1,000", which ReadNumber would refuse.
  stream.imbue(std::locale::classic());
  stream << value;
  const std::string narrow = stream.str();
  return std::u16string(narrow.begin(), narrow.end());
}

// The whole text must be one number of the width; the stream decides on white space and signs. A
// character outside ASCII, or a NUL, is no part of a number (its low byte could pass for a digit).
template <class Number>
bool ReadNumber(const std::u16string& text, Number& value) {
  std::string narrow;
  for (char16_t unit : text) {
    if (unit == 0 || unit > 0x7F) return false;
    narrow.push_back(static_cast<char>(unit));
  }
  std::istringstream stream(narrow);
  stream.imbue(std::locale::classic());
  Number read = 0;
  stream >> read;
  // Only the end-of-file bit may be set. "12" passes; "12x" and "12 " stop before the end and
  // leave it unset; an empty text or, for 32 bits, "4294967296" sets the fail bit too.
  if (stream.rdstate() != std::ios::eofbit) return false;
  value = read;
  return true;
}

struct SerializeVisitor : boost::static_visitor<TypeAndData> {
  TypeAndData operator()(const std::u16string& text) const { return {TypeString, text}; }
  TypeAndData operator()(const std::vector<std::u16string>& texts) const {
    std::u16string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The line feed stands between texts, not after the last one; SplitLines cuts at the same
      // character, so a text that contains one comes back as two.
      if (i) joined += u'\n';
      joined += texts[i];
    }
    return {TypeMultiString, joined};
  }
  TypeAndData operator()(std::uint32_t number) const { return {TypeDword, NumberText(number)}; }
  TypeAndData operator()(std::uint64_t number) const { return {TypeQword, NumberText(number)}; }
  TypeAndData operator()(const std::vector<unsigned char>& bytes) const { return {TypeBinary, EncodeBase64(bytes)}; }
  TypeAndData operator()(const TypedBinaryValue& typed) const {
    char16_t tag[12];
    HexNumberToText(tag, typed.Type, NumberTextTerminate);
    // Deserialize requires the first semicolon at index 8, so the tag takes exactly nine units
    // with it.
    tag[8] = u';';
    return {TypeTypedBinary, std::u16string(tag, 9) + EncodeBase64(typed.Data)};
  }
};

// The body runs once even for an empty text, which gives one empty line. "a\n\nb" gives three
// lines, the middle one empty, while "a\n" gives only "a", as nothing follows the last line feed.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  do {
    const std::size_t lf = text.find(u'\n', start);
    if (lf == std::u16string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  } while (start < text.size());
  return lines;
}

Error CannotDecode() { return RegistryError::Make(REG_LINE_TAG("Deserialize"), RegistryError::FailedToReadValue); }

}  // namespace

TypeAndData Serialize(const RegVariant& value) { return boost::apply_visitor(SerializeVisitor(), value); }

std::u16string AddQuotes(const std::u16string& data) { return QuoteStr + data + QuoteStr; }

std::u16string RemoveQuotes(const std::u16string& stored) {
  const std::size_t first = stored.find(QuoteStr[0]);
  const std::size_t last = stored.rfind(QuoteStr[0]);
  // With a single quote both searches find the same place, so `last <= first` covers it. Quotes
  // inside the data need no escaping, as only the outermost pair is taken off.
  if (first == std::u16string::npos || last <= first) return stored;
  return stored.substr(first + 1, last - first - 1);
}

bool FromString(const std::u16string& text, std::vector<unsigned char>& bytes) {
  // Room for the longest possible result, cut to the real size afterwards: 8 characters give 7
  // bytes, where at most 6 are needed. An empty text still gets 1 byte, so the decoder has a real
  // buffer. On failure `bytes` keeps this provisional size.
  bytes.resize((3 * text.size() + 6) / 4);
  unsigned char* end =
      Base64::_Decode(bytes.data(), text.data(), text.data() + text.size(), Base64::_DecodeTable, true);
  if (!end) return false;
  const auto realSize = static_cast<std::size_t>(end - bytes.data());
  COMMON_ASSERT(realSize <= bytes.size());
  bytes.resize(realSize);
  return true;
}

Error Deserialize(const std::u16string& type, const std::u16string& data, RegVariant& value) {
  if (type == TypeString) {
    RegVariant decoded(data);
    value.swap(decoded);
  } else if (type == TypeMultiString) {
    RegVariant decoded(SplitLines(data));
    value.swap(decoded);
  } else if (type == TypeDword) {
    // Read into a local first, so that a failed read leaves `value` alone.
    std::uint32_t number;
    if (!ReadNumber(data, number)) return CannotDecode();
    value = number;
  } else if (type == TypeQword) {
    std::uint64_t number;
    if (!ReadNumber(data, number)) return CannotDecode();
    value = number;
  } else if (type == TypeBinary) {
    std::vector<unsigned char> bytes;
    if (!FromString(data, bytes)) return CannotDecode();
    RegVariant decoded(std::move(bytes));
    value.swap(decoded);
  } else if (type == TypeTypedBinary) {
    // A NUL would end the tag's text early.
    if (data.find(u';') != 8 || data.find(u'\0') < 8) return CannotDecode();
    // Eight hexadecimal digits reach at most FFFFFFFF, so the cast to 32 bits below loses nothing.
    unsigned long long tag;
    if (!TextToNumber(tag, data.substr(0, 8).c_str(), 16)) return CannotDecode();
    TypedBinaryValue typed;
    typed.Type = static_cast<std::uint32_t>(tag);
    // The semicolon found at index 8 proves that the text has at least nine units, so `substr(9)`
    // cannot throw; with nothing after it the data is empty.
    if (!FromString(data.substr(9), typed.Data)) return CannotDecode();
    RegVariant decoded(std::move(typed));
    value.swap(decoded);
  } else {
    return RegistryError::Make(REG_LINE_TAG("Deserialize"), RegistryError::BadValueType);
  }
  return Success;
}

}  // namespace Registry
}  // namespace Common
