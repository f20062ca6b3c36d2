#include "core/xml/xml_scanner.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t BlockSize = 32768;
// The first read asks for no more than the binary signature, so the binary reader can take over.
constexpr std::size_t SignatureSize = 4;

inline bool IsSpace(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsSpaceByte(unsigned char c) { return IsSpace(c); }
inline bool IsNameStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
inline bool IsNameByte(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool IsContentRunByte(unsigned char c) { return c > 0x20 && c != '&' && c != '<'; }
inline bool IsDoubleValueByte(unsigned char c) { return c > 0x20 && c != '"' && c != '&' && c != '<'; }
inline bool IsSingleValueByte(unsigned char c) { return c > 0x20 && c != '\'' && c != '&' && c != '<'; }
inline bool IsCDataRunByte(unsigned char c) { return c >= 0x20 && c != ']'; }
inline bool IsComment(unsigned char c) { return c != '-' && (c >= 0x20 || IsSpace(c)); }
inline bool IsInstruction(unsigned char c) { return c != '?' && (c >= 0x20 || IsSpace(c)); }
inline bool IsDocumentType(unsigned char c) {
  return c != '>' && c != '[' && c != '"' && c != '\'' && (c >= 0x20 || IsSpace(c));
}
inline bool IsDocumentTypeWord(unsigned char c) { return IsDocumentType(c) && !IsSpace(c); }
inline bool IsDoubleLiteral(unsigned char c) { return c != '"' && (c >= 0x20 || IsSpace(c)); }
inline bool IsSingleLiteral(unsigned char c) { return c != '\'' && (c >= 0x20 || IsSpace(c)); }
// The characters of a public identifier (XML's PubidChar).
inline bool IsPublicIdByte(unsigned char c) {
  return c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
         (c != 0 && std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr);
}
inline bool IsDoublePublicId(unsigned char c) { return c != '"' && IsPublicIdByte(c); }
inline bool IsSinglePublicId(unsigned char c) { return c != '\'' && IsPublicIdByte(c); }
inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

xml_scanner::xml_scanner(ReadFunction read, void* context) : read_(read), context_(context) { next(); }

bool xml_scanner::Fill() {
  if (atEnd_) return false;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    cursor_ -= start_;
    marker_ = marker_ >= start_ ? marker_ - start_ : 0;
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  std::size_t want = BlockSize;
  if (mode_ == StartMode) want = old < SignatureSize ? SignatureSize - old : 1;
  buffer_.resize(old + want);
  std::size_t done = read_(context_, &buffer_[old], want);
  if (done > want) done = want;
  buffer_.resize(old + done);
  if (done == 0) atEnd_ = true;
  return done != 0;
}

int xml_scanner::Peek(std::size_t offset) {
  while (cursor_ + offset >= buffer_.size())
    if (!Fill()) return -1;
  return static_cast<unsigned char>(buffer_[cursor_ + offset]);
}

bool xml_scanner::Match(std::size_t offset, const char* text) {
  for (; *text; ++text, ++offset)
    if (Peek(offset) != static_cast<unsigned char>(*text)) return false;
  return true;
}

// Moves the cursor over the bytes the predicate accepts. With consume set the skipped bytes are
// counted and dropped as the buffer fills, so a long comment does not pile up in memory.
template <bool Consume, class Predicate>
void xml_scanner::SkipWhile(Predicate predicate) {
  for (;;) {
    const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
    const std::size_t size = buffer_.size();
    std::size_t i = cursor_;
    while (i < size && predicate(data[i])) ++i;
    cursor_ = i;
    if (i < size) return;
    if (Consume) CountPosition();
    if (!Fill()) return;
  }
}

void xml_scanner::CountPosition() {
  const char* p = buffer_.data() + start_;
  const char* const end = buffer_.data() + cursor_;
  std::uint32_t line = line_, column = column_;
  for (; p < end; ++p) {
    if (*p == '\n') {
      ++line;
      column = 0;
    } else if (*p == '\t') {
      column = (column | 7) + 1;
    } else {
      ++column;
    }
  }
  line_ = line;
  column_ = column;
  start_ = cursor_;
}

bool xml_scanner::AtEndOfInput() { return atEnd_ && cursor_ >= buffer_.size(); }

void xml_scanner::SetError() { token_ = AtEndOfInput() ? End : Error; }

void xml_scanner::ReturnText() {
  if (space_ == Pending) tokenText_.insert(tokenText_.begin(), u' ');
  space_ = None;
  token_ = Text;
}

// After '&': a predefined entity or a character reference, as a text of one character. Anything
// else falls back to the byte after the '&' and is an error.
void xml_scanner::ScanReference() {
  marker_ = cursor_ + 1;
  static const struct {
    const char* name;
    char16_t value;
  } entities[] = {{"amp;", u'&'}, {"lt;", u'<'}, {"gt;", u'>'}, {"quot;", u'"'}, {"apos;", u'\''}};
  for (const auto& entity : entities) {
    if (Match(1, entity.name)) {
      cursor_ += 1 + std::strlen(entity.name);
      tokenText_.push_back(entity.value);
      ReturnText();
      return;
    }
  }
  if (Peek(1) == '#') {
    const bool hex = Peek(2) == 'x';
    const std::size_t first = hex ? 3 : 2;
    std::size_t i = first;
    while (hex ? IsHexDigit(Peek(i)) : IsDigit(Peek(i))) ++i;
    if (i > first && Peek(i) == ';') {
      const std::string digits = buffer_.substr(cursor_ + first, i - first);
      const unsigned long n = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      cursor_ += i + 1;
      if (n > 0x10FFFF) {
        token_ = Error;
        return;
      }
      if (n > 0xFFFF) {
        tokenText_.push_back(static_cast<char16_t>(0xD800 + ((n - 0x10000) >> 10)));
        tokenText_.push_back(static_cast<char16_t>(0xDC00 + (n & 0x3FF)));
      } else {
        tokenText_.push_back(static_cast<char16_t>(n));
      }
      ReturnText();
      return;
    }
  }
  cursor_ = marker_;
  SetError();
}

// A name at offset from the cursor into the token name; the cursor ends behind it.
bool xml_scanner::ScanName(std::size_t offset) {
  if (!IsNameStart(Peek(offset))) return false;
  cursor_ += offset;
  const std::size_t begin = cursor_ - start_;  // stable across refills, which drop bytes before start_
  SkipWhile(IsNameByte);
  tokenName_.assign(buffer_, start_ + begin, cursor_ - start_ - begin);
  return true;
}

// A run of bytes from the cursor, decoded as a text token.
void xml_scanner::ScanDecodedRun(bool (*inRun)(unsigned char)) {
  SkipWhile(inRun);
  if (ConvertFromUTF8()) {
    ReturnText();
  } else {
    token_ = Error;
  }
}

// Strict UTF-8 of the bytes from the token start to the cursor, appended to the token text. Invalid:
// control bytes other than TAB, LF, CR; overlong forms; surrogates; U+FFFE, U+FFFF; anything above
// U+10FFFF; a sequence cut short. On failure the position moves to the first byte of the bad sequence.
bool xml_scanner::ConvertFromUTF8() {
  const auto* const begin = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const auto* const end = reinterpret_cast<const unsigned char*>(buffer_.data() + cursor_);
  const std::size_t base = tokenText_.size();
  tokenText_.resize(base + (end - begin));  // never more units than bytes
  char16_t* out = &tokenText_[0] + base;
  const unsigned char* p = begin;
  while (p < end) {
    const unsigned b = *p;
    const std::size_t left = end - p;
    if (b < 0x80) {
      if (b < 0x20 && !IsSpace(b)) break;
      *out++ = static_cast<char16_t>(b);
      ++p;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2 || !IsContinuation(p[1])) break;
      *out++ = static_cast<char16_t>((b & 0x1F) << 6 | (p[1] & 0x3F));
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (left < 3) break;
      const unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
      if (p[1] < low || p[1] > high || !IsContinuation(p[2])) break;
      if (b == 0xEF && p[1] == 0xBF && p[2] > 0xBD) break;
      *out++ = static_cast<char16_t>((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (left < 4) break;
      const unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
      if (p[1] < low || p[1] > high || !IsContinuation(p[2]) || !IsContinuation(p[3])) break;
      const unsigned n = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      *out++ = static_cast<char16_t>(0xD800 + ((n - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (n & 0x3FF));
      p += 4;
    } else {
      break;
    }
  }
  tokenText_.resize(out - tokenText_.data());
  if (p == end) return true;
  // The run holds no line feed, so the offset is a column offset.
  column_ += static_cast<std::uint32_t>(p - begin);
  start_ += p - begin;
  return false;
}

bool xml_scanner::StepContent() {
  const int c = Peek(0);
  if (c < 0) {
    token_ = End;
    return true;
  }
  if (IsSpace(c)) {
    SkipWhile(IsSpaceByte);
    if (preserve) {
      if (space_ == Pending) tokenText_.push_back(u' ');
      tokenText_.append(buffer_.begin() + start_, buffer_.begin() + cursor_);
      space_ = None;
      token_ = Text;
      return true;
    }
    if (space_ == None) space_ = Pending;
    return false;
  }
  if (c == '&') {
    ScanReference();
    return true;
  }
  if (c != '<') {
    if (c > 0x20) {
      ScanDecodedRun(IsContentRunByte);
    } else {
      SetError();
    }
    return true;
  }
  marker_ = cursor_ + 1;
  const int next = Peek(1);
  if (next == '!') {
    if (Match(2, "--")) {
      cursor_ += 4;
      mode_ = Comment;
      return false;
    }
    if (Match(2, "DOCTYPE") && IsSpace(Peek(9))) {
      cursor_ += 10;
      mode_ = DocumentType;
      return false;
    }
    if (Match(2, "[CDATA[")) {
      if (space_ == Pending) {  // the space first; the section is scanned again at the next call
        ReturnText();
        return true;
      }
      cursor_ += 9;
      mode_ = CData;
      space_ = None;
      return false;
    }
  } else if (next == '?') {
    cursor_ += 2;
    mode_ = Instruction;
    return false;
  } else if (next == '/') {
    if (ScanName(2)) {
      token_ = EndTag;
      mode_ = Tag;
      space_ = None;
      return true;
    }
  } else if (IsNameStart(next)) {
    if (space_ == Pending) {  // the space first; the tag is scanned again at the next call
      ReturnText();
      return true;
    }
    ScanName(1);
    token_ = StartTag;
    mode_ = Tag;
    space_ = Suppressed;
    return true;
  }
  cursor_ = marker_;
  SetError();
  return true;
}

bool xml_scanner::StepTag() {
  const int c = Peek(0);
  const bool afterValue = afterValue_;
  afterValue_ = false;
  if (IsSpace(c)) {
    SkipWhile(IsSpaceByte);
    return false;
  }
  if (c == '/' && Peek(1) == '>') {
    cursor_ += 2;
    token_ = EmptyClose;
    mode_ = Content;
    space_ = None;
  } else if (c == '>') {
    ++cursor_;
    token_ = TagClose;
    mode_ = Content;
  } else if (IsNameStart(c) && !afterValue) {  // attributes are separated by white space
    ScanName(0);
    token_ = AttributeName;
  } else if (c == '=') {
    marker_ = cursor_ + 1;
    std::size_t i = 1;
    while (IsSpace(Peek(i))) ++i;
    const int quote = Peek(i);
    if (quote == '"' || quote == '\'') {
      cursor_ += i + 1;
      token_ = ValueStart;
      mode_ = quote == '"' ? DoubleQuoted : SingleQuoted;
      space_ = Suppressed;
    } else {
      cursor_ = marker_;
      SetError();
    }
  } else {
    SetError();
  }
  return true;
}

bool xml_scanner::StepValue(char quote) {
  const int c = Peek(0);
  if (c == quote) {
    ++cursor_;
    mode_ = Tag;
    space_ = Suppressed;
    afterValue_ = true;
    return false;
  }
  if (IsSpace(c)) {
    SkipWhile(IsSpaceByte);
    if (space_ == None) space_ = Pending;
    return false;
  }
  if (c == '&') {
    ScanReference();
  } else if (c < 0x20 || c == '<') {  // also the end of the input
    SetError();
  } else {
    ScanDecodedRun(quote == '"' ? IsDoubleValueByte : IsSingleValueByte);
  }
  return true;
}

// Skips a comment or processing instruction up to its terminator ("-->" or "?>"). Runs into the
// end of the input as the end token; a control byte is an error at that byte.
bool xml_scanner::ScanUntil(const char* terminator) {
  const bool comment = terminator[0] == '-';
  for (;;) {
    SkipWhile<true>(comment ? IsComment : IsInstruction);
    CountPosition();
    const int c = Peek(0);
    if (c == terminator[0]) {
      if (Match(1, terminator + 1)) {
        cursor_ += std::strlen(terminator);
        mode_ = Content;
        return false;
      }
      ++cursor_;
      continue;
    }
    SetError();
    return true;
  }
}

// Skips a document type declaration up to its '>'. Quoted literals are skipped whole, so a '>' or '['
// inside a system literal does not count. The word after the name says what the literals are: PUBLIC
// a public identifier, which holds only its own characters, and a system literal; SYSTEM a system
// literal. Other words are skipped.
bool xml_scanner::StepDocumentType() {
  int words = 0;
  int literalsOwed = 0;
  bool publicIdNext = false;
  for (;;) {
    SkipWhile<true>(IsSpaceByte);
    CountPosition();
    const int c = Peek(0);
    if (c == '"' || c == '\'') {
      ++cursor_;
      if (publicIdNext)
        SkipWhile<true>(c == '"' ? IsDoublePublicId : IsSinglePublicId);
      else
        SkipWhile<true>(c == '"' ? IsDoubleLiteral : IsSingleLiteral);
      CountPosition();
      if (Peek(0) != c) break;  // a byte the literal may not hold, or the end
      ++cursor_;
      publicIdNext = false;
      if (literalsOwed > 0) --literalsOwed;
      continue;
    }
    if (c == '>') {
      if (literalsOwed > 0) break;
      ++cursor_;
      mode_ = Content;
      return false;
    }
    if (c < 0 || !IsDocumentTypeWord(static_cast<unsigned char>(c))) break;  // '[', a control byte or the end
    // Enough of the word to know a keyword; the rest is skipped.
    char word[8] = {};
    for (std::size_t length = 0; length + 1 < sizeof word; ++length) {
      const int b = Peek(0);
      if (b < 0 || !IsDocumentTypeWord(static_cast<unsigned char>(b))) break;
      word[length] = static_cast<char>(b);
      ++cursor_;
    }
    SkipWhile<true>(IsDocumentTypeWord);
    if (++words == 2) {
      if (std::strcmp(word, "PUBLIC") == 0) {
        literalsOwed = 2;
        publicIdNext = true;
      } else if (std::strcmp(word, "SYSTEM") == 0) {
        literalsOwed = 1;
      }
    }
  }
  SetError();
  return true;
}

bool xml_scanner::StepCData() {
  const int c = Peek(0);
  if (c == ']') {
    if (Match(1, "]>")) {
      cursor_ += 3;
      mode_ = Content;
    } else {
      ++cursor_;
      tokenText_.push_back(u']');
    }
    ReturnText();
  } else if (c == '\t' || c == '\n') {
    ++cursor_;
    tokenText_.push_back(static_cast<char16_t>(c));
    ReturnText();
  } else if (c == '\r') {
    ++cursor_;
    return false;
  } else if (c >= 0x20) {
    ScanDecodedRun(IsCDataRunByte);
  } else {
    SetError();
  }
  return true;
}

void xml_scanner::next() {
  tokenName_.clear();
  tokenText_.clear();
  if (token_ == End) return;
  for (;;) {
    CountPosition();
    bool done = false;
    switch (mode_) {
      case StartMode:
        if (Match(0, "BXML")) {
          cursor_ += 4;
          mode_ = Content;
          token_ = BinarySignature;
          return;
        }
        if (Match(0, "\xEF\xBB\xBF")) cursor_ += 3;
        mode_ = Content;
        break;
      case Content:
        done = StepContent();
        break;
      case Tag:
        done = StepTag();
        break;
      case DoubleQuoted:
        done = StepValue('"');
        break;
      case SingleQuoted:
        done = StepValue('\'');
        break;
      case Comment:
        done = ScanUntil("-->");
        break;
      case Instruction:
        done = ScanUntil("?>");
        break;
      case DocumentType:
        done = StepDocumentType();
        break;
      case CData:
        done = StepCData();
        break;
    }
    if (done) return;
  }
}
