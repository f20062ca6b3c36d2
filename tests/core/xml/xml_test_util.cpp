/*
 * Turns trees and UTF-16 texts into printable ASCII, so that tests can compare them as strings;
 * Dump recurses through the children and sends each text and attribute value through Quote.
 */
#include "tests/core/xml/xml_test_util.h"

#include <cstdio>

namespace XmlTest {

std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    // The backslash is escaped too, so a real line feed and the two characters \n stay
    // distinguishable.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out + "\"";
}

std::string Dump(const xml_parser::tag* element) {
  if (!element) return "null";
  std::string out = element->Name;
  if (!element->Attributes.empty()) {
    out += '[';
    bool first = true;
    for (const auto& attribute : element->Attributes) {
      if (!first) out += ' ';
      first = false;
      out += attribute.first + "=" + Quote(attribute.second.Value);
    }
    out += ']';
  }
  out += '(';
  for (size_t k = 0; k < element->Text.size(); ++k) {
    if (k > 0) out += ' ';
    out += Quote(element->Text[k]);
    if (k < element->Children.size()) out += " " + Dump(element->Children[k]);
  }
  return out + ")";
}

}  // namespace XmlTest
