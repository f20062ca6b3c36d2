#ifndef CORE_XML_XML_PARSER_H
#define CORE_XML_XML_PARSER_H

#include <map>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"

class i_file;
class o_file;

// An XML document: one owned root element, or none. Comments, processing instructions and the
// document type are not kept; an element named CommentTagName is written as a comment.
class xml_parser : Common::NonCopyable {
 public:
  class tag : Common::NonCopyable {
   public:
    class attribute {
     public:
      attribute() = default;
      attribute(const std::u16string& value) : Value(value) {}
      attribute& operator=(const std::u16string& value) {
        if (&value != &Value) Value = value;
        return *this;
      }
      // The value as UTF-8.
      std::string getCString() const;

      std::u16string Value;
    };

    static const std::string CommentTagName;

    explicit tag(const std::string& name);
    // Deletes the subtree; does not unlink the element from its parent.
    ~tag();

    // Inserts child before text `position` (see the .cpp for the exact placement) and takes it over.
    void insertTag(std::vector<std::u16string>::iterator position, tag* child);
    // Unlinks child and joins the texts around it; false when child is not a child of this element.
    // The caller owns the removed element.
    bool removeTag(tag* child);

    std::u16string getString(const std::string& name, const std::u16string& defaultValue) const;
    void setString(const std::string& name, const std::u16string& value);
    std::string getCString(const std::string& name, const std::string& defaultValue) const;
    // strtol of the value in base 10, cut to 32 bits; trailing garbage is ignored.
    int getInt(const std::string& name, int defaultValue) const;

    std::string Name;
    std::map<std::string, attribute> Attributes;
    std::vector<tag*> Children;
    // The texts around the children: always exactly one more than Children.
    std::vector<std::u16string> Text;
    tag* Parent;
  };

  // Elements nested deeper than this are refused by the readers, so input cannot exhaust the stack.
  static constexpr unsigned MaxNestingDepth = 512;

  xml_parser() : Root(nullptr) {}
  ~xml_parser();

  // Replaces the tree with the file's content, text or binary XML. line and column (1-based, bytes,
  // tab stops every 8) are where reading stopped, also on success. On failure Root holds what was
  // built, possibly nothing.
  bool read(i_file* file, unsigned& line, unsigned& column);

  // Writes the document; nothing when there is no root. Flags: 1 indent with tabs, 2 byte-order mark,
  // 4 no declaration, 8 binary XML (other flags ignored). Errors stay in the file's last error.
  void write(o_file* file, unsigned flags) const;

  tag* Root;
};

#endif
