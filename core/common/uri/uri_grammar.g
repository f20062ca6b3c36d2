// The URI scanner: recognises one URI in a byte stream (UTF-8) and keeps its decoded components.
//
// Generic URI syntax with these differences: '\' is a slash everywhere; the space, '|' and bytes
// from 0x80 up stand unescaped in components; a scheme has at least two characters; brackets around
// a host admit nothing between them; a password after the user name is matched but kept nowhere.

header "post_include_hpp" {
#include <string>
}

header "post_include_cpp" {
#include "core/common/uri/uri_encoding.h"

namespace {

std::u16string Decoded(const std::string& text) { return UriImpl::ToString(Common::DecodeSymbols(text)); }

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Decimal digits as a number, saturated so that no text overflows it.
long DecimalValue(const std::string& digits) {
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFF) return 0xFFFFFF;
  }
  return value;
}

}  // namespace
}

options {
  language = "Cpp";
}

class URIParser extends Lexer;

options {
  k = 1;
  charVocabulary = '\u0000'..'\uFFFF';
  caseSensitive = true;
  caseSensitiveLiterals = true;
  testLiterals = false;
  defaultErrorHandler = false;
}

{
public:
  // Empties the components and sets the port to "none".
  void Init() {
    scheme.clear();
    authority = false;
    userName.clear();
    host.clear();
    port = -1;
    path.clear();
    query.clear();
    fragment.clear();
  }

  std::u16string scheme;
  // Whether the text has an authority ("//" after the scheme), even an empty one.
  bool authority = false;
  std::u16string userName;
  std::u16string host;
  int port = -1;
  std::u16string path;
  std::u16string query;
  std::u16string fragment;

private:
  // The value of the octet that starts here: the digits, three at most, that DEC_OCTET takes.
  bool OctetAheadBelow256() {
    int value = 0;
    for (unsigned i = 1; i <= 3; ++i) {
      const int c = LA(i);
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
    }
    return value < 256;
  }
}

URI
  : s:SCHEME ':' h:HIER_PART
    { scheme = Decoded(s->getText()); path = Decoded(h->getText()); }
    ( '?' q:QUERY { query = Decoded(q->getText()); } )?
    ( '#' f:FRAGMENT { fragment = Decoded(f->getText()); } )?
  ;

protected SCHEME
  : SYMBOL ( '+' | '-' | '.' | '0'..'9' | '_' | SYMBOL )+
    { std::string lower = AsciiLower($getText); $setText(lower); }
  ;

// The two slashes and the authority are left out of the text: what remains is the path.
protected HIER_PART
  : ( SLASH SLASH ) => SLASH! SLASH! { authority = true; } AUTHORITY! PATH_ABEMPTY
  | PATH_ABSOLUTE
  | PATH_ROOTLESS
  | /* empty */
  ;

protected QUERY
  : ( SLASH | '?' | PCHAR )*
  ;

protected FRAGMENT
  : ( SLASH | '?' | PCHAR )*
  ;

protected SYMBOL
  : ALPHA
  | '\u0080'..'\uFFFF'
  ;

protected SLASH
  : '/' | '\\'
  ;

protected AUTHORITY
  : ( USERINFO '@' ) => USERINFO '@' AUTHORITY_HOST
  | AUTHORITY_HOST
  ;

protected PATH_ABEMPTY
  : ( SLASH SEGMENT )*
  ;

protected PATH_ABSOLUTE
  : SLASH ( SEGMENT_NZ ( SLASH SEGMENT )* )?
  ;

protected PATH_ROOTLESS
  : SEGMENT_NZ ( SLASH SEGMENT )*
  ;

protected PCHAR
  : SUB_DELIMS
  | PCT_ENCODED
  | ':'
  | '@'
  | UNRESERVED
  ;

protected ALPHA
  : 'A'..'Z' | 'a'..'z'
  ;

protected DIGIT2
  : '0'..'9' '0'..'9'
  ;

protected DIGIT3
  : '0'..'9' '0'..'9' '0'..'9'
  ;

protected PCT_ENCODED
  : '%' HEXDIGIT HEXDIGIT
    { std::string upper = AsciiUpper($getText); $setText(upper); }
  ;

protected SUB_DELIMS
  : '!' | '$' | '&' | '\'' | '(' | ')' | '*' | '+' | ',' | ';' | '=' | '|'
  ;

protected UNRESERVED
  : ' ' | '-' | '.' | '0'..'9' | '_' | '~' | SYMBOL
  ;

protected HEXDIGIT
  : '0'..'9' | 'A'..'F' | 'a'..'f'
  ;

protected IP_LITERAL
  : '[' ']'
  ;

protected SEGMENT
  : ( PCHAR )*
  ;

protected SEGMENT_NZ
  : ( PCHAR )+
  ;

protected PORT
  : ( '0'..'9' )*
  ;

protected REG_NAME
  : ( SUB_DELIMS | PCT_ENCODED | UNRESERVED )*
  ;

protected USERNAME
  : ( SUB_DELIMS | PCT_ENCODED | UNRESERVED )*
  ;

protected USERPASSWORD
  : ( SUB_DELIMS | PCT_ENCODED | ':' | UNRESERVED )*
  ;

// The password is matched and dropped.
protected USERINFO
  : u:USERNAME { userName = Decoded(u->getText()); }
    ( ':' USERPASSWORD
    | { LA(1) == '@' }?
    )
  ;

// A port above 65535 is refused rather than cut to its low bits; an empty port is no port.
protected AUTHORITY_HOST
  : h:HOST { host = Decoded(AsciiLower(h->getText())); }
    ( ':' p:PORT
      { DecimalValue(p->getText()) <= 65535 }?
      { if (!p->getText().empty()) port = static_cast<int>(DecimalValue(p->getText())); }
    )?
  ;

protected HOST
  : ( IPV4_ADDRESS ) => IPV4_ADDRESS
  | IP_LITERAL
  | ( REG_NAME ) => REG_NAME
  ;

// Each octet is checked in trials too, so that 1.2.3.400 is no address but a name. Trials keep no
// text, so the check reads the digits ahead of the octet instead of the octet's text.
protected IPV4_ADDRESS
  : { OctetAheadBelow256() }? DEC_OCTET '.'
    { OctetAheadBelow256() }? DEC_OCTET '.'
    { OctetAheadBelow256() }? DEC_OCTET '.'
    { OctetAheadBelow256() }? DEC_OCTET
  ;

protected DEC_OCTET
  : ( DIGIT3 ) => DIGIT3
  | ( DIGIT2 ) => DIGIT2
  | '0'..'9'
  ;
