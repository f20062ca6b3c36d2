#ifndef TESTS_CORE_XML_XML_TEST_UTIL_H
#define TESTS_CORE_XML_XML_TEST_UTIL_H

#include <string>

#include "core/xml/xml_parser.h"

namespace XmlTest {

// A tree in one line: name[attr="value" ...]("text0" child "text1" ...). Texts and values are shown
// in ASCII with \n, \r, \t, \" and \\ and \uXXXX for other units.
std::string Dump(const xml_parser::tag* element);
std::string Quote(const std::u16string& text);

}  // namespace XmlTest

#endif
