/*
 * Reads XML property lists into a tree of PropertyList values. ReadPropertyList loads a file
 * within a size limit and passes it to ParsePropertyList, which prepares the text, runs the XML
 * parser over it and converts the element inside the root. Convert and ConvertDictionary call each
 * other for nested containers, and a failure at any depth rejects the whole document, so callers
 * get a complete tree or none. MainBundleInfo adds the demand that the top value be a dictionary.
 */
#include "platform/property_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/common/text_conversion.h"
#include "core/file/file.h"
#include "core/include/common/registry/base64.h"
#include "core/xml/xml_parser.h"
#include "platform/bundle.h"

namespace Platform {

namespace {

using Tag = xml_parser::tag;
using Kind = PropertyList::Kind;

// Larger files are no property lists of ours; refusing them keeps memory bounded.
constexpr std::size_t MaxFileSize = 64u << 20;

// Feeds a string to the XML parser piece by piece, with done at 0 once it is used up. It keeps a
// reference, so the string must outlive it.
class StringInput : public i_file {
 public:
  explicit StringInput(const std::string& bytes) : bytes_(bytes) {}
  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    done = std::min(size, bytes_.size() - position_);
    bytes_.copy(static_cast<char*>(buffer), done, position_);
    position_ += done;
  }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

// The element's text when it has no child elements; none when it has some.
std::optional<std::string> TextOf(const Tag& element) {
  if (!element.Children.empty()) return std::nullopt;
  return Common::ToUtf8(element.Text.front());
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An optional sign and at least one digit; "" and "-" both fail because no digit is left. The
// range is not checked here but in PropertyList::Integer.
bool IsInteger(const std::string& text) {
  std::size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (digits == text.size()) return false;
  for (; digits < text.size(); ++digits) {
    if (text[digits] < '0' || text[digits] > '9') return false;
  }
  return true;
}

// The number must use up the whole text, so "1.5x" fails; whatever strtod accepts passes,
// exponents and "inf" included.
bool IsReal(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

bool Convert(const Tag& element, unsigned depth, PropertyList& out);

bool ConvertDictionary(const Tag& element, unsigned depth, PropertyList& out) {
  out.kind = Kind::Dictionary;
  // Children alternate between key and value; an even count also keeps the i + 1 access below
  // within bounds.
  if (element.Children.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < element.Children.size(); i += 2) {
    const Tag& key = *element.Children[i];
    if (key.Name != "key") return false;
    const std::optional<std::string> name = TextOf(key);
    PropertyList value;
    if (!name || !Convert(*element.Children[i + 1], depth + 1, value)) return false;
    auto same = std::find_if(out.entries.begin(), out.entries.end(),
                             [&](const std::pair<std::string, PropertyList>& entry) { return entry.first == *name; });
    // A repeated key: the later value counts, as the target system reads it.
    if (same != out.entries.end()) {
      // The entry keeps its first position and only its value changes; keys stay unique, so Find
      // can stop at the first match.
      same->second = std::move(value);
    } else {
      out.entries.emplace_back(*name, std::move(value));
    }
  }
  return true;
}

bool Convert(const Tag& element, unsigned depth, PropertyList& out) {
  // Bounds the recursion, which goes one deeper for each array or dictionary level.
  if (depth > xml_parser::MaxNestingDepth) return false;
  const std::string& name = element.Name;
  if (name == "dict") return ConvertDictionary(element, depth, out);
  if (name == "array") {
    out.kind = Kind::Array;
    for (const Tag* child : element.Children) {
      out.items.emplace_back();
      if (!Convert(*child, depth + 1, out.items.back())) return false;
    }
    return true;
  }
  if (name == "true" || name == "false") {
    out.kind = Kind::Boolean;
    out.boolean = name == "true";
    // Child elements make it invalid, while text inside it is ignored.
    return element.Children.empty();
  }
  const std::optional<std::string> text = TextOf(element);
  if (!text) return false;
  if (name == "string") {
    out.kind = Kind::String;
    // Not trimmed, unlike dates and numbers: white space is part of a string.
    out.text = *text;
    return true;
  }
  if (name == "date") {
    out.kind = Kind::Date;
    out.text = Trimmed(*text);
    return true;
  }
  if (name == "integer") {
    out.kind = Kind::Integer;
    out.text = Trimmed(*text);
    return IsInteger(out.text);
  }
  if (name == "real") {
    out.kind = Kind::Real;
    out.text = Trimmed(*text);
    return IsReal(out.text);
  }
  if (name == "data") {
    out.kind = Kind::Data;
    // Three bytes for each four characters, plus three for an incomplete last group: 10 characters
    // reserve 10 / 4 * 3 + 3 = 9 bytes, where at most 7 can result. The later resize cuts this to
    // what was decoded.
    out.data.resize(text->size() / 4 * 3 + 3);
    const unsigned char* end =
        Base64::_Decode(out.data.data(), text->data(), text->data() + text->size(), Base64::_DecodeTable, true);
    if (!end) return false;
    out.data.resize(end - out.data.data());
    return true;
  }
  return false;
}

}  // namespace

// The pointer leads into entries, so it is valid only while this dictionary lives and its entries
// are not changed.
const PropertyList* PropertyList::Find(const std::string& key) const {
  if (kind != Kind::Dictionary) return nullptr;
  for (const auto& entry : entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::optional<std::string> PropertyList::String(const std::string& key) const {
  const PropertyList* value = Find(key);
  if (!value || value->kind != Kind::String) return std::nullopt;
  return value->text;
}

std::optional<long long> PropertyList::Integer() const {
  if (kind != Kind::Integer) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return number;
}

std::optional<PropertyList> ParsePropertyList(const std::string& content) {
  // Strings are kept exactly: the XML reader folds white space unless told to preserve it. It then
  // keeps white space after the root element too, which a document may not have: that goes first.
  std::string preserving = content.substr(0, content.find_last_not_of(" \t\r\n") + 1);
  // The character after the six of "<plist" must be '>' or white space, so that a longer name such
  // as "<plists" is not altered. The attribute goes in right there, ahead of any attributes
  // already present.
  const std::size_t start = preserving.find("<plist");
  if (start != std::string::npos && start + 6 < preserving.size() &&
      (preserving[start + 6] == '>' || std::isspace(static_cast<unsigned char>(preserving[start + 6]))))
    preserving.insert(start + 6, " xml:space=\"preserve\"");
  StringInput input(preserving);
  xml_parser document;
  unsigned line = 0, column = 0;
  if (!document.read(&input, line, column) || !document.Root) return std::nullopt;
  const Tag& root = *document.Root;
  if (root.Name != "plist" || root.Children.size() != 1) return std::nullopt;
  PropertyList value;
  if (!Convert(*root.Children.front(), 0, value)) return std::nullopt;
  return value;
}

std::optional<PropertyList> ReadPropertyList(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  // The last, short block makes read fail yet still has bytes to keep, hence gcount: 70000 bytes
  // arrive as 65536 and then 4464.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (content.size() > MaxFileSize) return std::nullopt;
  }
  // Reaching the end also stops the loop; only bad() tells a read error from it, and a truncated
  // text must not be parsed.
  if (file.bad()) return std::nullopt;
  return ParsePropertyList(content);
}

std::optional<PropertyList> MainBundleInfo() {
  const std::string bundle = MainBundlePath();
  if (bundle.empty()) return std::nullopt;
  std::optional<PropertyList> info = ReadPropertyList(bundle + "/Contents/Info.plist");
  if (!info || info->kind != Kind::Dictionary) return std::nullopt;
  return info;
}

}  // namespace Platform
