#include <utility>

#include "core/xml/xml_text.h"

namespace {

using tag = xml_parser::tag;

// Parses the rest of an element whose start tag the scanner has just passed. preserve is the
// setting inherited from the parent; an xml:space="preserve" attribute switches it on here. The
// scanner is one token ahead, so the parent's setting is restored before the token behind the
// element is scanned: what follows the element belongs to the parent.
bool ParseTag(tag* element, xml_scanner& scanner, bool preserve, unsigned depth) {
  const bool inherited = preserve;
  while (scanner.token() == xml_scanner::AttributeName) {
    const auto added = element->Attributes.try_emplace(scanner.tokenName());
    if (!added.second) return false;
    scanner.next();
    if (scanner.token() != xml_scanner::ValueStart) return false;
    scanner.next();
    std::u16string& value = added.first->second.Value;
    while (scanner.token() == xml_scanner::Text) {
      value += scanner.tokenText();
      scanner.next();
    }
    if (added.first->first == "xml:space" && value == u"preserve") {
      scanner.preserve = true;
      preserve = true;
    }
  }
  if (scanner.token() == xml_scanner::EmptyClose) {
    scanner.preserve = inherited;
    scanner.next();
    return true;
  }
  if (scanner.token() != xml_scanner::TagClose) return false;
  scanner.next();
  for (;;) {
    switch (scanner.token()) {
      case xml_scanner::StartTag: {
        if (depth >= xml_parser::MaxNestingDepth) return false;
        // The slot first, so a failed allocation leaves a null child and the texts in step.
        element->Children.push_back(nullptr);
        element->Text.emplace_back();
        tag* child = new tag(scanner.tokenName());
        child->Parent = element;
        element->Children.back() = child;
        scanner.next();
        if (!ParseTag(child, scanner, preserve, depth + 1)) return false;
        break;
      }
      case xml_scanner::Text: {
        std::u16string& text = element->Text.back();
        if (text.empty()) {
          text.swap(scanner.tokenText());
        } else {
          text += scanner.tokenText();
        }
        scanner.next();
        break;
      }
      case xml_scanner::EndTag:
        if (scanner.tokenName() != element->Name) return false;
        scanner.next();
        if (scanner.token() != xml_scanner::TagClose) return false;
        scanner.preserve = inherited;
        scanner.next();
        return true;
      default:
        return false;
    }
  }
}

}  // namespace

bool XmlText::ParseDocument(xml_parser& document, xml_scanner& scanner) {
  if (scanner.token() != xml_scanner::StartTag) return false;
  document.Root = new tag(scanner.tokenName());
  scanner.next();
  // Only white space, comments, processing instructions and a document type may follow the root.
  return ParseTag(document.Root, scanner, false, 1) && scanner.token() == xml_scanner::End;
}
