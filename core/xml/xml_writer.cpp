#include <algorithm>
#include <cstdio>

#include "core/common/text_conversion.h"
#include "core/xml/xml_text.h"

namespace {

using tag = xml_parser::tag;

const char ByteOrderMark[] = "\xEF\xBB\xBF";
const char Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsNonCharacter(std::uint32_t c) { return c == 0xFFFE || c == 0xFFFF; }

// The next code point of text at i, a surrogate pair combined; an unpaired surrogate comes back as
// itself.
std::uint32_t NextCodePoint(const std::u16string& text, std::size_t& i) {
  const std::uint32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((c & 0x3FF) << 10 | (text[i++] & 0x3FF));
  return c;
}

void AppendTabs(std::string& out, int count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), '\t');
}

// Content of a comment: two hyphens never stand together, line feeds become CR LF, and what XML
// cannot hold in a comment becomes U+FFFD.
void EncodeComment(std::string& out, const std::u16string& text) {
  bool hyphen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = NextCodePoint(text, i);
    if (c == '\n') {
      out += "\r\n";
    } else {
      if (c == '-' && hyphen) XmlText::EncodeChar(out, 0x200B);
      if (IsSurrogate(c) || IsNonCharacter(c) || (c < 0x20 && c != '\t' && c != '\r')) c = 0xFFFD;
      XmlText::EncodeChar(out, c);
    }
    hyphen = c == '-';
  }
}

// A text that a CDATA section can carry: it has a line feed (which is why the section is worth it),
// and nothing that the section could not give back unchanged.
bool FitsCData(const std::u16string& text) {
  if (text.find(u"]]>") != std::u16string::npos) return false;
  bool lineFeed = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::uint32_t c = NextCodePoint(text, i);
    if (c == '\n') {
      lineFeed = true;
    } else if ((c < 0x20 && c != '\t') || IsSurrogate(c) || IsNonCharacter(c)) {
      return false;
    }
  }
  return lineFeed;
}

void WriteTag(const tag& element, XmlText::Sink& sink, int depth) {
  std::string out;
  out += '<';
  out += element.Name;
  if (element.Name == tag::CommentTagName) {
    out += ' ';
    if (!element.Text.empty()) EncodeComment(out, element.Text.front());
    out += " -->";
    sink.Write(out);
    return;
  }
  for (const auto& attribute : element.Attributes) {
    out += ' ';
    out += attribute.first;
    out += "=\"";
    XmlText::EncodeString(out, attribute.second.Value, true);
    out += '"';
  }
  const bool indent = depth >= 0;
  const std::size_t texts = element.Text.size();
  if (depth != 0 && element.Children.empty()) {
    if (texts == 0 || element.Text.front().empty()) {
      out += indent ? " />" : "/>";
    } else {
      out += '>';
      XmlText::EncodeString(out, element.Text.front(), false);
      out += "</";
      out += element.Name;
      out += '>';
    }
    sink.Write(out);
    return;
  }
  out += '>';
  const int inner = depth + 1;  // tabs inside this element; 0 when not indenting
  // A space at a text's boundary with a child becomes a line break, which the reader turns back into
  // that one space.
  const std::size_t count = std::max(texts, element.Children.size() + 1);
  for (std::size_t k = 0; k < count; ++k) {
    std::u16string text = k < texts ? element.Text[k] : std::u16string();
    const bool childFollows = k < element.Children.size();
    bool lineBreak = indent;
    if (childFollows && !text.empty() && text.back() == u' ') {
      text.pop_back();
      lineBreak = true;
    }
    if (!text.empty()) {
      if (k > 0 && text.size() > 1 && text.front() == u' ') {
        text.erase(0, 1);
        out += "\r\n";
        AppendTabs(out, inner);
      } else if (indent) {
        out += "\r\n";
        AppendTabs(out, inner);
      }
      XmlText::EncodeString(out, text, false);
    }
    if (lineBreak) {
      out += "\r\n";
      if (childFollows) AppendTabs(out, inner);
    }
    if (childFollows && element.Children[k]) {
      sink.Write(out);
      out.clear();
      WriteTag(*element.Children[k], sink, indent ? inner : -1);
    }
  }
  AppendTabs(out, depth);
  out += "</";
  out += element.Name;
  out += '>';
  sink.Write(out);
}

}  // namespace

void XmlText::EncodeChar(std::string& out, std::uint32_t c) { Common::AppendUtf8(out, c); }

void XmlText::EncodeString(std::string& out, const std::u16string& text, bool attribute) {
  if (!attribute && FitsCData(text)) {
    out += "<![CDATA[";
    for (std::size_t i = 0; i < text.size();) {
      const std::uint32_t c = NextCodePoint(text, i);
      if (c == '\n') {
        out += "\r\n";
      } else {
        EncodeChar(out, c);
      }
    }
    out += "]]>";
    return;
  }
  // Spaces are written plainly only where the reader keeps them: between two other characters and
  // not after another plain space.
  bool plainSpace = false;
  int brackets = 0;  // ']' written just before, so that "]]>" never appears in content
  for (std::size_t i = 0; i < text.size();) {
    const bool first = i == 0;
    const std::uint32_t c = NextCodePoint(text, i);
    const bool last = i == text.size();
    const bool wasPlainSpace = plainSpace;
    plainSpace = false;
    if (c == ' ') {
      plainSpace = !first && !last && !wasPlainSpace;
      out += plainSpace ? " " : "&#32;";
    } else if (c < 0x20 || IsSurrogate(c) || IsNonCharacter(c)) {
      char number[16];
      std::snprintf(number, sizeof number, "&#%u;", static_cast<unsigned>(c));
      out += number;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '>' && brackets >= 2 && !attribute) {
      out += "&gt;";
    } else {
      EncodeChar(out, c);
    }
    brackets = c == ']' ? brackets + 1 : 0;
  }
}

void XmlText::WriteDocument(const tag& root, Sink& sink, unsigned flags) {
  std::string head;
  if (flags & 2) head += ByteOrderMark;
  if (!(flags & 4)) head += Declaration;
  if (!head.empty()) sink.Write(head);
  WriteTag(root, sink, (flags & 1) ? 0 : -1);
  sink.Write("\r\n");
}
