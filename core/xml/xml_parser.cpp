#include "core/xml/xml_parser.h"

#include <algorithm>
#include <cstdlib>

#include "core/common/text_conversion.h"

const std::string xml_parser::tag::CommentTagName = "!--";

std::string xml_parser::tag::attribute::getCString() const { return Common::ToUtf8(Value); }

xml_parser::tag::tag(const std::string& name) : Name(name), Text(1), Parent(nullptr) {}

xml_parser::tag::~tag() {
  for (tag* child : Children) delete child;
}

// With k the index of position: the child goes to index k-1 of Children (0 when k is 0) and a new
// empty text is inserted at position, so the child ends up directly after text k-1 with the new
// text behind it. Appending at the end of Text is the usual form.
void xml_parser::tag::insertTag(std::vector<std::u16string>::iterator position, tag* child) {
  const auto k = position - Text.begin();
  Children.insert(Children.begin() + (k == 0 ? 0 : k - 1), child);
  Text.insert(Text.begin() + k, std::u16string());
  child->Parent = this;
}

bool xml_parser::tag::removeTag(tag* child) {
  const auto found = std::find(Children.begin(), Children.end(), child);
  if (found == Children.end()) return false;
  const size_t i = found - Children.begin();
  std::u16string& before = Text[i];
  std::u16string& after = Text[i + 1];
  // The reader keeps one space at an element boundary on each side; joining must not double it.
  const bool afterIsLast = i + 2 == Text.size();
  if (!before.empty() && before.back() == u' ' &&
      ((!after.empty() && after.front() == u' ') || (after.empty() && afterIsLast))) {
    before.pop_back();
  } else if (before.empty() && i == 0 && !after.empty() && after.front() == u' ') {
    after.erase(0, 1);
  }
  before += after;
  Children.erase(found);
  Text.erase(Text.begin() + i + 1);
  return true;
}

std::u16string xml_parser::tag::getString(const std::string& name, const std::u16string& defaultValue) const {
  const auto found = Attributes.find(name);
  return found == Attributes.end() ? defaultValue : found->second.Value;
}

void xml_parser::tag::setString(const std::string& name, const std::u16string& value) { Attributes[name] = value; }

std::string xml_parser::tag::getCString(const std::string& name, const std::string& defaultValue) const {
  const auto found = Attributes.find(name);
  return found == Attributes.end() ? defaultValue : found->second.getCString();
}

int xml_parser::tag::getInt(const std::string& name, int defaultValue) const {
  const auto found = Attributes.find(name);
  if (found == Attributes.end()) return defaultValue;
  return static_cast<int>(static_cast<unsigned>(std::strtol(found->second.getCString().c_str(), nullptr, 10)));
}

xml_parser::~xml_parser() { delete Root; }
