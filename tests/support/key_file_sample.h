#ifndef TESTS_SUPPORT_KEY_FILE_SAMPLE_H
#define TESTS_SUPPORT_KEY_FILE_SAMPLE_H

// One registry key file, byte for byte, as the registry saves it and the XML writer writes it: the
// key "Global" with the text values "BrandId" ("7") and "language" ("en") and the subkey "Installer".
// UTF-8 with a byte-order mark, the XML declaration, tab indentation and CR LF line ends.

namespace TestSupport {

inline constexpr char GlobalKeyFile[] =
    "\xEF\xBB\xBF"
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<registry name=\"Global\">\r\n"
    "\t<value name=\"BrandId\" type=\"TString\">\"7\"</value>\r\n"
    "\t<value name=\"language\" type=\"TString\">\"en\"</value>\r\n"
    "\t<key name=\"Installer\" />\r\n"
    "</registry>\r\n";

}  // namespace TestSupport

#endif
