#ifndef CORE_XML_BINARY_XML_H
#define CORE_XML_BINARY_XML_H

// Binary XML: "BXML", a version byte (1 or 2), a reserved byte, then the root element. Names are
// defined once per document and referred to by number; numbers are unsigned LEB128 of at most 32
// bits. Version 1 counts attributes and texts; version 2 ends lists with the number 0 and can carry
// binary blobs where texts stand. The writer produces version 1.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/xml/xml_parser.h"

class i_file;
class o_file;

// The events of a binary document, in document order; each does nothing by default.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface();
  virtual void onDocumentStart() {}
  virtual void onDocumentEnd() {}
  virtual void onElementStart(const std::string& name);
  virtual void onElementEnd() {}
  virtual void onAttributeFound(const std::string& name, const std::u16string& value);
  virtual void onTextFound(const std::u16string& text);
  virtual void onBinaryFound(const std::string& bytes);

  // Reads a document whose signature the caller has already read. True when the whole root element
  // was read and the file reports no error.
  bool doParse(i_file* file);
};

// Builds the tree of an xml_parser from the events. Blobs are dropped.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(xml_parser* parser) : parser_(parser) {}
  bool parse(i_file* file) { return doParse(file); }

  void onDocumentStart() override;
  void onDocumentEnd() override;
  void onElementStart(const std::string& name) override;
  void onElementEnd() override;
  void onAttributeFound(const std::string& name, const std::u16string& value) override;
  void onTextFound(const std::u16string& text) override;

 private:
  xml_parser* parser_;
  std::vector<xml_parser::tag*> tagStack;
};

// What the two format readers share: the input, the event target and the name table.
class xml_reader_core {
 public:
  xml_reader_core(i_file* file, xml_reader_interface* target) : file_(file), target_(target) {}
  virtual ~xml_reader_core();
  // Reads one element with everything in it.
  virtual bool readTag() = 0;
  // A name reference; false at the list end marker 0 (when zeroEndsList), when the file fails, and
  // (failed) when the names handed out grow out of proportion to the bytes read.
  bool readName(std::string& name, bool zeroEndsList);
  // Set when the input broke a rule of the format (besides running short).
  bool failed() const { return failed_; }

 protected:
  bool readByte(unsigned char& byte);
  bool readNumber(std::uint32_t& value);
  // length bytes, taken in pieces so that a length beyond the end of the file costs no memory.
  bool readBytes(std::uint32_t length, std::string& bytes);
  bool fileFailed() const;
  bool fail() {
    failed_ = true;
    return false;
  }
  // Counts a level on entering an element; false (and failed) beyond MaxNestingDepth.
  bool enter();
  void leave() { --depth_; }

  i_file* file_;
  xml_reader_interface* target_;
  std::map<std::uint32_t, std::string> names_;

 private:
  unsigned depth_ = 0;
  bool failed_ = false;
  // Bytes read from the file, and bytes of the names handed out (see readName).
  std::uint64_t consumed_ = 0;
  std::uint64_t nameBytes_ = 0;
};

class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool readTag() override;
  bool readText(std::u16string& text);

 private:
  bool readContent();
};

class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool readTag() override;
  bool readTextOrBinary();
  bool readBinary(unsigned length, std::string& bytes) { return readBytes(length, bytes); }
};

// The writer's state for one document: names numbered in order of first use.
struct unparse_context {
  std::uint32_t nextName = 0;
  std::map<std::string, std::uint32_t> names;
};

class binary_writer {
 public:
  explicit binary_writer(const xml_parser* parser) : parser_(parser) {}
  // Writes the document in version 1; true when the file reports no error afterwards. A document with
  // an element of more than 255 attributes is not written: the file gets a write error.
  bool unparse(o_file* file);
  void unparseTag(o_file* file, const xml_parser::tag* element, unparse_context& context) const;
  void unparseText(o_file* file, const std::u16string& text) const;

 private:
  const xml_parser* parser_;
};

#endif
