#include "core/xml/binary_xml.h"

#include <algorithm>
#include <memory>

#include "core/common/assert.h"
#include "core/common/text_conversion.h"
#include "core/file/file.h"
#include "core/file/file_errors.h"

#define XML_ASSERT_FAILED(expression) AssertionFailed(expression, __FILE__, __LINE__)

namespace {

using tag = xml_parser::tag;

// Bytes taken from the file at a time for names, texts and blobs.
constexpr std::uint32_t ChunkSize = 65536;
// Every element and attribute of the tree holds its own copy of its name, while the file names it
// once and refers to it by number: the names handed out may total this many bytes, plus this many
// times the bytes read so far, so that the tree stays in proportion to the file.
constexpr std::uint64_t NameAllowance = 16u << 20;
constexpr std::uint64_t NameBytesPerFileByte = 64;
// The version 1 attribute count is one byte.
constexpr std::size_t MaxAttributes = 255;

void WriteNumber(o_file* file, std::uint32_t value) {
  bool first = true;
  do {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    if (!first && file->HasError()) return;
    file->Write(&byte, 1);
    first = false;
  } while (value);
}

void WriteName(o_file* file, const std::string& name, unparse_context& context) {
  const auto found = context.names.find(name);
  if (found != context.names.end()) {
    WriteNumber(file, found->second);
    return;
  }
  const std::uint32_t number = context.nextName++;
  context.names.emplace(name, number);
  WriteNumber(file, number);
  WriteNumber(file, static_cast<std::uint32_t>(name.size()));
  file->Write(name.data(), name.size());
}

}  // namespace

// ---- events ----

xml_reader_interface::~xml_reader_interface() = default;
void xml_reader_interface::onElementStart(const std::string&) {}
void xml_reader_interface::onAttributeFound(const std::string&, const std::u16string&) {}
void xml_reader_interface::onTextFound(const std::u16string&) {}
void xml_reader_interface::onBinaryFound(const std::string&) {}

bool xml_reader_interface::doParse(i_file* file) {
  unsigned char header[2];
  file->Read(header, sizeof header);
  if (file->HasError()) return false;
  std::unique_ptr<xml_reader_core> reader;
  if (header[0] == 2) {
    reader = std::make_unique<xml_reader_binary_new>(file, this);
  } else if (header[0] == 1) {
    reader = std::make_unique<xml_reader_binary_old>(file, this);
  } else {
    return false;
  }
  onDocumentStart();
  // A root that is only the end-of-list marker is no document.
  const bool complete = reader->readTag();
  onDocumentEnd();
  return complete && !reader->failed() && !file->HasError();
}

void binary_reader::onDocumentStart() { tagStack.clear(); }

void binary_reader::onDocumentEnd() {
  if (!tagStack.empty()) XML_ASSERT_FAILED("!tagStack.size()");
}

void binary_reader::onElementStart(const std::string& name) {
  tag* element = new tag(name);
  if (tagStack.empty()) {
    delete parser_->Root;
    parser_->Root = element;
  } else {
    tag* parent = tagStack.back();
    parent->insertTag(parent->Text.end(), element);
  }
  tagStack.push_back(element);
}

void binary_reader::onElementEnd() {
  if (!tagStack.empty()) tagStack.pop_back();
}

void binary_reader::onAttributeFound(const std::string& name, const std::u16string& value) {
  if (tagStack.empty()) {
    XML_ASSERT_FAILED("tagStack.size()");
    return;
  }
  tagStack.back()->Attributes.try_emplace(name, value);  // the first value stays
}

void binary_reader::onTextFound(const std::u16string& text) {
  if (tagStack.empty()) {
    XML_ASSERT_FAILED("tagStack.size()");
    return;
  }
  if (tagStack.back()->Text.empty()) {
    XML_ASSERT_FAILED("tagStack.back()->Text.size()");
    return;
  }
  tagStack.back()->Text.back() = text;
}

// ---- format readers ----

xml_reader_core::~xml_reader_core() = default;

bool xml_reader_core::fileFailed() const { return file_->HasError(); }

bool xml_reader_core::readByte(unsigned char& byte) {
  if (fileFailed()) return false;
  file_->Read(&byte, 1);
  if (fileFailed()) return false;
  ++consumed_;
  return true;
}

bool xml_reader_core::readNumber(std::uint32_t& value) {
  value = 0;
  for (unsigned shift = 0;; shift += 7) {
    unsigned char byte = 0;
    if (!readByte(byte)) return false;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (shift % 32);
    if (!(byte & 0x80)) return true;
  }
}

bool xml_reader_core::readBytes(std::uint32_t length, std::string& bytes) {
  bytes.clear();
  while (length > 0) {
    const std::uint32_t piece = std::min(length, ChunkSize);
    const std::size_t old = bytes.size();
    bytes.resize(old + piece);
    file_->Read(&bytes[old], piece);
    if (fileFailed()) {
      bytes.clear();
      return false;
    }
    consumed_ += piece;
    length -= piece;
  }
  return true;
}

bool xml_reader_core::readName(std::string& name, bool zeroEndsList) {
  std::uint32_t number;
  if (!readNumber(number)) return false;
  if (number == 0 && zeroEndsList) return false;
  const auto found = names_.find(number);
  if (found != names_.end()) {
    name = found->second;
  } else {
    std::uint32_t length;
    if (!readNumber(length) || !readBytes(length, name)) return false;
    names_.emplace(number, name);
  }
  nameBytes_ += name.size();
  if (nameBytes_ > NameAllowance + NameBytesPerFileByte * consumed_) return fail();
  return true;
}

bool xml_reader_core::enter() {
  if (depth_ >= xml_parser::MaxNestingDepth) return fail();
  ++depth_;
  return true;
}

bool xml_reader_binary_old::readText(std::u16string& text) {
  std::uint32_t length;
  std::string bytes;
  if (!readNumber(length) || !readBytes(length, bytes)) return false;
  Common::ConvertFromUtf8(text, bytes.data(), bytes.size());
  return true;
}

bool xml_reader_binary_old::readTag() {
  std::string name;
  if (!readName(name, false) || !enter()) return false;
  target_->onElementStart(name);
  const bool complete = readContent();
  target_->onElementEnd();
  leave();
  return complete;
}

// Attributes, texts and children of a version-1 element. Stops at the first failure, so input that
// ends early or claims more than it holds ends the read instead of looping.
bool xml_reader_binary_old::readContent() {
  unsigned char attributes = 0;
  if (!readByte(attributes)) return false;
  std::string name;
  std::u16string text;
  for (unsigned i = 0; i < attributes; ++i) {
    if (!readName(name, false) || !readText(text)) return false;
    target_->onAttributeFound(name, text);
  }
  std::uint32_t texts;
  if (!readNumber(texts)) return false;
  if (texts == 0) return fail();  // every element has its first text
  if (!readText(text)) return false;
  target_->onTextFound(text);
  for (std::uint32_t i = 1; i < texts; ++i) {
    if (!readTag() || !readText(text)) return false;
    target_->onTextFound(text);
  }
  return true;
}

bool xml_reader_binary_new::readTextOrBinary() {
  std::uint32_t length;
  std::string bytes;
  if (!readNumber(length) || !readBinary(length >> 1, bytes)) return false;
  if (length & 1) {  // a blob; else the bytes are UTF-8 text
    target_->onBinaryFound(bytes);
  } else {
    std::u16string text;
    Common::ConvertFromUtf8(text, bytes.data(), bytes.size());
    target_->onTextFound(text);
  }
  return true;
}

// False at the end-of-list marker, which ends the children of the enclosing element.
bool xml_reader_binary_new::readTag() {
  std::string name;
  if (!readName(name, true) || !enter()) return false;
  target_->onElementStart(name);
  bool complete = true;
  std::string attribute;
  std::uint32_t length;
  std::string bytes;
  while (readName(attribute, true)) {
    if (!readNumber(length)) break;
    // An attribute value is text: an odd length (a blob) is no value.
    if (length & 1) {
      fail();
      break;
    }
    if (!readBytes(length >> 1, bytes)) break;
    std::u16string value;
    Common::ConvertFromUtf8(value, bytes.data(), bytes.size());
    target_->onAttributeFound(attribute, value);
  }
  if (fileFailed() || failed() || !readTextOrBinary()) {
    complete = false;
  } else {
    while (readTag()) {
      if (!readTextOrBinary()) break;
    }
  }
  target_->onElementEnd();
  leave();
  return complete && !fileFailed() && !failed();
}

// ---- writer ----

namespace {

// Whether every element's attributes fit the one-byte count of version 1.
bool AttributesFit(const tag* element) {
  if (element->Attributes.size() > MaxAttributes) return false;
  for (const tag* child : element->Children)
    if (child && !AttributesFit(child)) return false;
  return true;
}

}  // namespace

bool binary_writer::unparse(o_file* file) {
  // Nothing is written of a document that the format cannot hold: no file with attributes missing.
  if (parser_->Root && !AttributesFit(parser_->Root)) {
    if (!file->HasError()) file->LastError = FileError::Make(COMMON_LINE_TAG, FileError::WriteError);
    return false;
  }
  const unsigned char header[] = {'B', 'X', 'M', 'L', 1, 1};
  file->Write(header, sizeof header);
  unparse_context context;
  if (parser_->Root) unparseTag(file, parser_->Root, context);
  return !file->HasError();
}

void binary_writer::unparseTag(o_file* file, const tag* element, unparse_context& context) const {
  WriteName(file, element->Name, context);
  // At most 255 (unparse checks the whole tree first).
  const unsigned char count = static_cast<unsigned char>(element->Attributes.size());
  file->Write(&count, 1);
  for (const auto& attribute : element->Attributes) {
    WriteName(file, attribute.first, context);
    unparseText(file, attribute.second.Value);
  }
  if (element->Text.size() != element->Children.size() + 1)
    XML_ASSERT_FAILED("tag->Text.size() == (tag->Children.size() + 1)");
  // The count written must match what follows: missing texts are written empty, null children are
  // left out with their following text joined to the one before.
  std::vector<const tag*> children;
  std::vector<std::u16string> texts(1, element->Text.empty() ? std::u16string() : element->Text[0]);
  for (std::size_t i = 0; i < element->Children.size(); ++i) {
    const std::u16string after = i + 1 < element->Text.size() ? element->Text[i + 1] : std::u16string();
    if (element->Children[i]) {
      children.push_back(element->Children[i]);
      texts.push_back(after);
    } else {
      texts.back() += after;
    }
  }
  WriteNumber(file, static_cast<std::uint32_t>(texts.size()));
  unparseText(file, texts[0]);
  for (std::size_t i = 0; i < children.size(); ++i) {
    unparseTag(file, children[i], context);
    unparseText(file, texts[i + 1]);
  }
}

void binary_writer::unparseText(o_file* file, const std::u16string& text) const {
  std::string bytes;
  Common::ConvertToUtf8(bytes, text.c_str());  // up to the first NUL
  WriteNumber(file, static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) file->Write(bytes.data(), bytes.size());
}
