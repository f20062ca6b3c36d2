// Link markup split into the shown text and the link's range.

#include "enterprise/installer/mac/onramp/link_markup.h"

#include <gtest/gtest.h>

#include "core/common/text_conversion.h"

namespace {

TEST(LinkMarkup, ShippedAcceptanceLabel) {
  const Onramp::LinkMarkup label = Onramp::MakeAcceptanceLabel(u"I accept the terms of this license agreement and the {0}",
                                                               u"<url=\"{0}\">privacy statement</url>");
  EXPECT_EQ(Common::ToUtf8(label.displayText), "I accept the terms of this license agreement and the privacy statement");
  EXPECT_EQ(label.displayText.size(), 70u);
  EXPECT_EQ(label.location, 53);
  EXPECT_EQ(label.length, 17);
  EXPECT_EQ(Common::ToUtf8(label.linkText), "privacy statement");
}

TEST(LinkMarkup, TextsAndTheirSplit) {
  struct Case {
    const char* text;
    const char* display;
    int location;
    int length;
    const char* link;
  };
  const Case cases[] = {
      {"no link here", "no link here", 0, 0, ""},
      {"only <url=x>opening", "only <url=x>opening", 0, 0, ""},
      {"only closing</url>", "only closing</url>", 0, 0, ""},
      {"<url=t>all</url>", "all", 0, 3, "all"},
      {"a <url=t>b</url> c <url=u>d</url>", "a b c <url=u>d</url>", 2, 1, "b"},
      {"tag with > inside <url=\"a>b\">link</url>", "tag with > inside b\">link", 18, 7, "b\">link"},
      {"\xc3\xa9t\xc3\xa9 <url=\"\">\xf0\x9f\x94\x97 lien</url>!", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x94\x97 lien!", 4, 7,
       "\xf0\x9f\x94\x97 lien"},
      // No link text: nothing to lay a link over.
      {"empty <url=x></url> link", "empty  link", 0, 0, ""},
      // A closing marker before the opening one, or inside the opening tag, gives no range inside the
      // shown text: shown without a link.
      {"a </url> b <url=c", "a  b <url=c", 0, 0, ""},
      {"a</url>b<url=x>c", "abc", 0, 0, ""},
      {"<url=a</url>>text</url>", ">text", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const Onramp::LinkMarkup split = Onramp::SplitLinkMarkup(Common::FromUtf8(c.text));
    EXPECT_EQ(Common::ToUtf8(split.displayText), c.display) << c.text;
    EXPECT_EQ(split.location, c.location) << c.text;
    EXPECT_EQ(split.length, c.length) << c.text;
    EXPECT_EQ(Common::ToUtf8(split.linkText), c.link) << c.text;
  }
}

}  // namespace
