#ifndef CORE_XML_XML_TEXT_H
#define CORE_XML_XML_TEXT_H

// The text form of a document, apart from the file objects: parsing from a scanner, and writing
// through any byte sink.

#include <cstdint>
#include <string>

#include "core/xml/xml_parser.h"
#include "core/xml/xml_scanner.h"

namespace XmlText {

// Parses a document whose first token the scanner holds. Builds into document.Root, which must be
// empty; true when the root element is complete and only the end of the input follows.
bool ParseDocument(xml_parser& document, xml_scanner& scanner);

class Sink {
 public:
  virtual void Write(const std::string& bytes) = 0;

 protected:
  ~Sink() = default;
};

// The text form of the document with the given write flags (1, 2, 4; not the binary flag).
void WriteDocument(const xml_parser::tag& root, Sink& sink, unsigned flags);

// Appends text escaped so that the reader gives it back (attribute values or element content).
void EncodeString(std::string& out, const std::u16string& text, bool attribute);
// Appends a code point as UTF-8.
void EncodeChar(std::string& out, std::uint32_t codePoint);

}  // namespace XmlText

#endif
