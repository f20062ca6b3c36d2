#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_LINK_MARKUP_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_LINK_MARKUP_H

// Link markup in message texts: "<url=TARGET>link text</url>". The target is not used; only the
// link text and where it stands in the shown text matter.

#include <cstdint>
#include <string>

namespace Onramp {

struct LinkMarkup {
  std::u16string displayText;  // the text with the markup taken out
  std::int32_t location = 0;   // the link text's range in displayText (UTF-16 units); length 0: no link
  std::int32_t length = 0;
  std::u16string linkText;
};

// Splits a text at its first link: without both markers the text stands as it is, without a link.
// Markup whose link would not lie inside the shown text (a closing marker before or inside the
// opening tag) gives the text less the markup that was found, without a link.
LinkMarkup SplitLinkMarkup(const std::u16string& text);

// The end-user agreement's acceptance label: `accept` with its "{0}" replaced by `link` (itself
// markup whose "{0}" target becomes empty), split.
LinkMarkup MakeAcceptanceLabel(const std::u16string& accept, const std::u16string& link);

}  // namespace Onramp

#endif
