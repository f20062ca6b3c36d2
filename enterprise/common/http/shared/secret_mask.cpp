// The masker of traces, log lines and error texts. Every span to hide is found on the text as it came
// (a secret header's value, a user part's password, a secret in each of its forms) and their union is
// replaced once, so no mask can break the text another mask looks for. Each finder passes over the
// text a bounded number of times: the cost is linear in the text, whatever a server puts into it.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "enterprise/common/http/shared/curl_shared.h"

namespace CurlShared {

namespace {

constexpr char Mask[] = "***";

// A secret of one or two bytes is not looked for where it stands: it is in nearly every text, and the
// masks it would leave ("Pro***y-Authorization") would spell it out and break what the other finders
// read. Where a credential stands (a secret header's value, a user part's password, the password of a
// word read as a proxy text) it is hidden; a secret that short anywhere else shows.
constexpr std::size_t ShortestSoughtSecret = 3;

// The spans of one text to hide and, for header values, what each is shown as.
class Spans {
 public:
  explicit Spans(const std::string& text) : text_(text) {}

  // Hides [first, last).
  void Add(std::size_t first, std::size_t last) {
    if (last <= first) return;
    if (reach_.empty()) reach_.assign(text_.size(), 0);
    reach_[first] = std::max(reach_[first], last);
  }
  // Hides [first, last) as `shown`, unless another span reaches into it. Added in the order of `first`.
  void AddHeaderValue(std::size_t first, std::size_t last, std::string shown) {
    Add(first, last);
    headers_.push_back({first, last, std::move(shown)});
  }

  // The text with each run of covered bytes (overlapping or adjacent spans) replaced once: by a header
  // value's own form when the run is that value alone, else by the mask.
  std::string Apply() const {
    if (reach_.empty()) return text_;
    std::string out;
    out.reserve(text_.size());
    std::size_t header = 0;
    for (std::size_t at = 0; at < text_.size();) {
      if (reach_[at] == 0) {
        std::size_t plain = at + 1;
        while (plain < text_.size() && reach_[plain] == 0) ++plain;
        out.append(text_, at, plain - at);
        at = plain;
        continue;
      }
      std::size_t end = reach_[at];
      for (std::size_t inside = at + 1; inside <= end && inside < text_.size(); ++inside)
        end = std::max(end, reach_[inside]);
      while (header < headers_.size() && headers_[header].first < at) ++header;
      if (header < headers_.size() && headers_[header].first == at && headers_[header].last == end)
        out += headers_[header].shown;
      else
        out += Mask;
      at = end;
    }
    return out;
  }

 private:
  struct HeaderValue {
    std::size_t first, last;
    std::string shown;
  };
  const std::string& text_;
  // Per byte: the farthest end of a span that starts there, 0 for none; empty until a span is added
  // (most texts have none).
  std::vector<std::size_t> reach_;
  std::vector<HeaderValue> headers_;
};

// Header values.

const char* const SecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names are ASCII and fold as ASCII: the user's locale may not (in a Turkish one 'I' is no
// capital 'i', and "AUTHORIZATION" would not be found).
bool SameNameAt(const std::string& text, std::size_t at, const char* name, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (AsciiLower(text[at + i]) != AsciiLower(name[i])) return false;
  return true;
}

// How far the ':' after the secret header name at `at` lies, blanks between them allowed (libcurl
// passes a server's "Set-Cookie :" on as it came); 0 when there is no such name before `end`.
std::size_t SecretNameAt(const std::string& text, std::size_t at, std::size_t end) {
  for (const char* name : SecretHeaders) {
    const std::size_t length = std::char_traits<char>::length(name);
    if (end <= at + length || !SameNameAt(text, at, name, length)) continue;
    std::size_t colon = at + length;
    while (colon < end && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
    if (colon < end && text[colon] == ':') return colon - at;
  }
  return 0;
}

// The value from the ':' at `colon` to `end`, the ':' included, shown as `shown` says.
void AddValue(Spans& spans, const std::string& text, std::size_t colon, std::size_t end, MaskedValue shown) {
  std::size_t begin = colon + 1;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  spans.AddHeaderValue(colon, end, shown == MaskedValue::Length ? ": " + std::to_string(end - begin) : std::string());
}

// In each line (its line end apart), a header line's value or those of libcurl's header echoes.
void AddHeaderValues(Spans& spans, const std::string& text, MaskedValue shown) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t next = text.find('\n', start);
    next = next == std::string::npos ? text.size() : next + 1;
    std::size_t end = next;
    while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    if (const std::size_t name = SecretNameAt(text, start, end)) {
      AddValue(spans, text, start + name, end, shown);
    } else {
      // Header echoes "[name: value]": the value runs to the line's last ']', since it may hold one
      // itself (and so holds the echoes before that ']'); after that ']', to the line's end.
      std::size_t close = std::string::npos;  // one past the line's last ']', looked for at the first echo
      for (std::size_t open = start; open < end; ++open) {
        if (text[open] != '[') continue;
        const std::size_t length = SecretNameAt(text, open + 1, end);
        if (!length) continue;
        const std::size_t colon = open + 1 + length;
        if (close == std::string::npos)
          for (close = end; close > start && text[close - 1] != ']';) --close;
        const std::size_t valueEnd = close > colon + 1 ? close - 1 : end;
        AddValue(spans, text, colon, valueEnd, shown);
        open = valueEnd;
      }
    }
    start = next;
  }
}

// User parts' passwords.

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Where an authority ends: a path, a query, a fragment, a blank or a double quote (neither is a URL's
// or a proxy text's own, and prose and JSON put them around addresses). A single quote is a URL's
// own (a sub-delimiter of the user part).
bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '"' || IsBlank(c); }

// The password of the user part of the authority at `start` ("login:password@host", up to the
// authority's end): from after its first ':' to its last '@'. Returns where the authority ends.
std::size_t AddAuthorityPassword(Spans& spans, const std::string& text, std::size_t start) {
  std::size_t colon = std::string::npos, at = std::string::npos, end = start;
  for (; end < text.size() && !EndsAuthority(text[end]); ++end) {
    if (text[end] == ':' && colon == std::string::npos) colon = end;
    if (text[end] == '@') at = end;
  }
  if (colon != std::string::npos && at != std::string::npos && colon < at) spans.Add(colon + 1, at);
  return end;
}

// Every URL's or proxy text's password: a user part stands at the start of the text, after a blank
// or a quote, or after a scheme's ':' and its slashes (libcurl reads one slash or three as well as
// two: "https:/u:PW@h"). An authority is read once: a start inside one read before adds nothing, as
// it reads the same end and its first ':' comes no sooner.
void AddUserInfoPasswords(Spans& spans, const std::string& text) {
  std::size_t readTo = 0;  // the end of the authorities read so far
  const auto read = [&](std::size_t start) {
    if (start >= readTo) readTo = AddAuthorityPassword(spans, text, start);
  };
  read(0);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (IsBlank(c) || c == '\'' || c == '"') {
      read(at + 1);
    } else if (c == ':' && at + 1 < text.size() && text[at + 1] == '/') {
      std::size_t authority = at + 1;
      while (authority < text.size() && text[authority] == '/') ++authority;
      read(authority);
      at = authority - 1;
    }
  }
}

// Secrets.

// Every place of `what` in `text`, overlapping ones included (Knuth–Morris–Pratt: linear in both).
void AddOccurrences(Spans& spans, const std::string& text, const std::string& what) {
  std::vector<std::size_t> border(what.size() + 1, 0);  // the longest proper border of each prefix
  for (std::size_t i = 1, k = 0; i < what.size(); ++i) {
    while (k > 0 && what[i] != what[k]) k = border[k];
    if (what[i] == what[k]) ++k;
    border[i + 1] = k;
  }
  for (std::size_t i = 0, matched = 0; i < text.size(); ++i) {
    while (matched > 0 && text[i] != what[matched]) matched = border[matched];
    if (text[i] == what[matched]) ++matched;
    if (matched == what.size()) {
      spans.Add(i + 1 - what.size(), i + 1);
      matched = border[matched];
    }
  }
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A short secret where it stands as the password of a word read in a proxy text's form ("login:" the
// password "@host", a scheme and "://" in front or not, the user part up to the word's last '@'):
// quoted proxy texts whose password holds a character that ends a URL's authority ("alice://@h").
void AddProxyFormPasswords(Spans& spans, const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<const std::string*> shortSecrets;
  for (const std::string& secret : secrets)
    if (!secret.empty() && secret.size() < ShortestSoughtSecret) shortSecrets.push_back(&secret);
  if (shortSecrets.empty()) return;
  const auto addIfSecret = [&](std::size_t first, std::size_t last) {
    for (const std::string* secret : shortSecrets)
      if (text.compare(first, last - first, *secret) == 0) spans.Add(first, last);
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::size_t word = start;
    while (word < end && (text[word] == '\'' || text[word] == '"')) ++word;
    std::size_t at = end, scheme = word;
    for (std::size_t i = word; i < end; ++i)
      if (text[i] == '@') at = i;
    while (scheme < end && IsSchemeCharacter(text[scheme])) ++scheme;
    const bool hasScheme = scheme > word && text.compare(scheme, 3, "://") == 0 && scheme + 3 <= at;
    // Both readings where a login looks like a scheme ("http://pw@h": login "http", password "//pw").
    for (std::size_t login : {word, hasScheme ? scheme + 3 : end}) {
      std::size_t colon = login;
      while (colon < at && text[colon] != ':') ++colon;
      if (colon < at && at < end) addIfSecret(colon + 1, at);
    }
    start = end + 1;
  }
}

// `escaped` with the hex digits of its escapes in lower case ("%2f"), as other encoders write them.
std::string WithLowerHex(std::string escaped) {
  for (std::size_t at = escaped.find('%'); at != std::string::npos && at + 2 < escaped.size();
       at = escaped.find('%', at + 3)) {
    for (std::size_t digit = at + 1; digit <= at + 2; ++digit)
      if (escaped[digit] >= 'A' && escaped[digit] <= 'F')
        escaped[digit] = static_cast<char>(escaped[digit] - 'A' + 'a');
  }
  return escaped;
}

// Each secret long enough to look for, as it stands and percent-encoded (as libcurl's escaping writes
// it, and with lower-case hex digits).
void AddSecrets(Spans& spans, const std::string& text, const std::vector<std::string>& secrets) {
  AddProxyFormPasswords(spans, text, secrets);
  for (const std::string& secret : secrets) {
    if (secret.size() < ShortestSoughtSecret) continue;
    AddOccurrences(spans, text, secret);
    const std::string escaped = Escape(secret);
    if (escaped == secret) continue;
    AddOccurrences(spans, text, escaped);
    const std::string lower = WithLowerHex(escaped);
    if (lower != escaped) AddOccurrences(spans, text, lower);
  }
}

}  // namespace

std::string RedactText(const std::string& text, const std::vector<std::string>& secrets) {
  Spans spans(text);
  AddSecrets(spans, text, secrets);
  return spans.Apply();
}

std::string MaskUserInfoPassword(const std::string& url) {
  Spans spans(url);
  AddUserInfoPasswords(spans, url);
  return spans.Apply();
}

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets, MaskedValue shown) {
  Spans spans(text);
  AddHeaderValues(spans, text, shown);
  AddUserInfoPasswords(spans, text);
  AddSecrets(spans, text, secrets);
  return spans.Apply();
}

}  // namespace CurlShared
