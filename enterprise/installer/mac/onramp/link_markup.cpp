#include "enterprise/installer/mac/onramp/link_markup.h"

#include "core/common/format_string.h"

namespace Onramp {

namespace {
constexpr char16_t OpeningMarker[] = u"<url=";
constexpr char16_t ClosingMarker[] = u"</url>";
constexpr std::size_t ClosingMarkerLength = 6;
}  // namespace

LinkMarkup SplitLinkMarkup(const std::u16string& text) {
  const std::size_t start = text.find(OpeningMarker);
  const std::size_t end = text.find(ClosingMarker);
  if (start == std::u16string::npos || end == std::u16string::npos) return {text, 0, 0, {}};
  // The opening tag runs to the first ">" after its marker; without one only the closing marker
  // goes and the link starts at the opening marker.
  const std::size_t close = text.find(u'>', start);
  LinkMarkup split;
  split.displayText = text;
  long long length = 0;
  if (close != std::u16string::npos) {
    const std::size_t tag = close - start;
    split.displayText.erase(start, tag + 1);
    length = static_cast<long long>(end) - static_cast<long long>(start) - static_cast<long long>(tag) - 1;
  } else {
    length = static_cast<long long>(end) - static_cast<long long>(start);
  }
  const std::size_t closing = split.displayText.find(ClosingMarker);
  if (closing != std::u16string::npos) split.displayText.erase(closing, ClosingMarkerLength);
  // A closing marker before or inside the opening tag gives no range inside the shown text: the text
  // is shown without a link.
  if (length <= 0 || start + static_cast<std::size_t>(length) > split.displayText.size() || length > INT32_MAX ||
      start > static_cast<std::size_t>(INT32_MAX))
    return {split.displayText, 0, 0, {}};
  split.location = static_cast<std::int32_t>(start);
  split.length = static_cast<std::int32_t>(length);
  split.linkText = split.displayText.substr(start, static_cast<std::size_t>(length));
  return split;
}

LinkMarkup MakeAcceptanceLabel(const std::u16string& accept, const std::u16string& link) {
  // The inserted markup is not scanned again: its own "{0}" is emptied by the second pass.
  std::u16string text = Core::FormatString(accept, link);
  text = Core::FormatString(text, std::u16string());
  return SplitLinkMarkup(text);
}

}  // namespace Onramp
