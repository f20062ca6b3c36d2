// Reading and writing documents through the file interfaces.

#include "core/file/file.h"
#include "core/xml/binary_xml.h"
#include "core/xml/xml_parser.h"
#include "core/xml/xml_scanner.h"
#include "core/xml/xml_text.h"

namespace {

// Failures of the read show up as the end of the input; read() looks at the file's error afterwards.
std::size_t ReadFile(void* context, char* buffer, std::size_t size) {
  std::size_t done = 0;
  static_cast<i_file*>(context)->Read(buffer, size, done);
  return done;
}

class FileSink : public XmlText::Sink {
 public:
  explicit FileSink(o_file* file) : file_(file) {}
  void Write(const std::string& bytes) override { file_->Write(bytes.data(), bytes.size()); }

 private:
  o_file* file_;
};

}  // namespace

xml_scanner::xml_scanner(i_file* file) : xml_scanner(ReadFile, file) {}

bool xml_parser::read(i_file* file, unsigned& line, unsigned& column) {
  delete Root;
  Root = nullptr;
  xml_scanner scanner(file);
  bool ok;
  if (scanner.token() == xml_scanner::BinarySignature) {
    // The scanner's first read took exactly the signature: the file stands on the version byte.
    ok = binary_reader(this).parse(file);
  } else {
    ok = XmlText::ParseDocument(*this, scanner) && !file->HasError();
  }
  line = scanner.line();
  column = scanner.column() + 1;
  return ok;
}

void xml_parser::write(o_file* file, unsigned flags) const {
  if (!Root) return;
  if (flags & 8) {
    binary_writer(this).unparse(file);
  } else {
    FileSink sink(file);
    XmlText::WriteDocument(*Root, sink, flags);
  }
  file->Flush();
}
