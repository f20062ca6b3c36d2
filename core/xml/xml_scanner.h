#ifndef CORE_XML_XML_SCANNER_H
#define CORE_XML_XML_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/non_copyable.h"

class i_file;

// The tokenizer of the XML text reader. It reads its input in blocks (4 bytes for the very first
// read, so that after a binary signature the input stands directly behind it), decodes UTF-8
// strictly, resolves references, skips comments, processing instructions and the document type, and
// folds white space the way the writer expects it back. Always one token ahead of the parser.
class xml_scanner : Common::NonCopyable {
 public:
  enum Token { End, Error, StartTag, TagClose, EmptyClose, EndTag, AttributeName, ValueStart, Text, BinarySignature };

  // Reads up to size bytes into buffer; 0 means the end of the input (or a failure the caller
  // finds elsewhere).
  using ReadFunction = std::size_t (*)(void* context, char* buffer, std::size_t size);

  explicit xml_scanner(i_file* file);
  xml_scanner(ReadFunction read, void* context);

  // Scans the next token. Once End has been returned, nothing changes any more.
  void next();

  Token token() const { return token_; }
  const std::string& tokenName() const { return tokenName_; }
  std::u16string& tokenText() { return tokenText_; }
  // Where the current token starts: line from 1, column from 0 in bytes with tab stops every 8.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }

  // White space in content is kept as text while this is on (xml:space="preserve").
  bool preserve = false;

 private:
  enum Mode { StartMode, Content, Tag, DoubleQuoted, SingleQuoted, Comment, Instruction, DocumentType, CData };
  enum Space { Suppressed, None, Pending };

  bool Fill();
  int Peek(std::size_t offset);
  bool Match(std::size_t offset, const char* text);
  template <bool Consume = false, class Predicate>
  void SkipWhile(Predicate predicate);
  void CountPosition();
  void SetError();
  bool AtEndOfInput();
  void ReturnText();
  void ScanReference();
  bool ScanName(std::size_t offset);
  void ScanDecodedRun(bool (*inRun)(unsigned char));
  bool ScanUntil(const char* terminator);
  bool ConvertFromUTF8();
  bool StepContent();
  bool StepTag();
  bool StepValue(char quote);
  bool StepDocumentType();
  bool StepCData();

  ReadFunction read_;
  void* context_;
  Mode mode_ = StartMode;
  Space space_ = Suppressed;
  bool atEnd_ = false;
  // The closing quote of a value was the last thing scanned in a tag: a name must not follow directly.
  bool afterValue_ = false;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t cursor_ = 0;
  std::size_t marker_ = 0;
  Token token_ = Error;
  std::string tokenName_;
  std::u16string tokenText_;
};

#endif
