// The installer services set up with the uninstaller's message table: their texts are shared texts,
// so a program that links them formats them right whichever table it is declared with.

#include <gtest/gtest.h>

#include <json/value.h>

#include <fstream>
#include <map>
#include <string>

#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_transport.h"
#include "enterprise/common/http/http_errors.h"
#include "inst_supp/common/json_text.h"
#include "inst_supp/common/messages/services_texts.h"
#include "inst_supp/common/string_format.h"
#include "tests/rigs/refused_port.h"
#include "tests/support/test_support.h"

namespace {

// The English texts of the services' text source, read with JsonCpp: identifier to text.
std::map<std::string, std::string> SourceTexts() {
  // If the file cannot be opened, the loop reads nothing and the map stays empty, which the size
  // check in EveryIdentifierGivesItsText then reports.
  std::ifstream source(TestSupport::SourcePath("inst_supp/common/messages/services.texts"));
  std::map<std::string, std::string> texts;
  for (std::string line; std::getline(source, line);) {
    // The first " = " splits the line, so a text may itself contain that sequence.
    const std::size_t equals = line.find(" = ");
    // rfind with position 0 can match only at the start, which makes it a prefix test. Lines that
    // do not start with TEXT_ or have no separator are skipped.
    if (line.rfind("TEXT_", 0) != 0 || equals == std::string::npos) continue;
    // The separator is three characters long, so for TEXT_A = "x" equals is 6 and the value starts
    // at 9, quotes included. It is parsed as a JSON string, which resolves its escapes. A repeated
    // identifier overwrites the earlier text and adds nothing to the map's size.
    texts[line.substr(0, equals)] = InstSupp::ParseJson(line.substr(equals + 3), COMMON_LINE_TAG).asString();
  }
  return texts;
}

TEST(ServiceTextsInTheUninstallersTable, EveryIdentifierGivesItsText) {
// The # operator takes the argument as spelled, without macro expansion, so the string matches the
// key in the source even if the identifier is itself a macro.
#define ID(name) {#name, name}
  const std::pair<const char*, TextFromMessageFile> identifiers[] = {
    ID(TEXT_INST_SUPP_MARKUP_BYTES),
    ID(TEXT_INST_SUPP_MARKUP_KBYTES),
    ID(TEXT_INST_SUPP_MARKUP_MBYTES),
    ID(TEXT_INST_SUPP_MARKUP_GBYTES),
    ID(TEXT_INST_SUPP_MARKUP_TBYTES),
    ID(TEXT_ERROR_HTTP_TRANSFER),
    ID(TEXT_ERROR_HTTP_COMMUNICATION),
    ID(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_INTERNAL),
    ID(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_CANCELED),
    ID(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_CANT_GET_FILE_BY_URL),
    ID(TEXT_ENTERPRISE_INSTALLER_INSTALLER_FILES_ERROR_RESPONSE_CODE_FROM_SERVER),
    ID(TEXT_BRANDING_ERROR_UNEXPECTED_JSON_FORMAT),
    ID(TEXT_BRANDING_ERROR_OPTION_NOT_FOUND),
    ID(TEXT_BRANDING_ERROR_OPTION_IS_NOT_STRING),
    ID(TEXT_BRANDING_ERROR_RECEIVE_DATA_FROM_SERVER),
    ID(TEXT_BRANDING_ERROR_EMPTY_RESPONSE),
    ID(TEXT_BRANDING_ERROR_INVALID_LOGO_DATA),
    ID(TEXT_BRANDING_ERROR_COLOR_SCHEME_NOT_FOUND),
    ID(TEXT_ENROLLMENT_TOKEN_ERROR_RECEIVE_DATA_FROM_SERVER),
    ID(TEXT_ENROLLMENT_TOKEN_ERROR_EMPTY_RESPONSE),
    ID(TEXT_ENROLLMENT_TOKEN_ERROR_UNEXPECTED_JSON_FORMAT),
    ID(TEXT_ENROLLMENT_TOKEN_ERROR_OPTION_NOT_FOUND),
    ID(TEXT_ENROLLMENT_TOKEN_ERROR_OPTION_IS_NOT_STRING),
    ID(TEXT_LEGACY_FILES_ERROR_UNEXPECTED_JSON_FORMAT),
    ID(TEXT_LEGACY_FILES_ERROR_GET_HTTP_PROXY_SETTINGS),
    ID(TEXT_LEGACY_FILES_ERROR_GET_UID),
    ID(TEXT_LEGACY_FILES_ERROR_DROP_PRIVILEGES),
    ID(TEXT_LEGACY_FILES_ERROR_SETTINGS_NOT_FOUND),
    ID(TEXT_LEGACY_FILES_ERROR_EMPTY_REGISTRATION_ADDRESS),
    ID(TEXT_LEGACY_FILES_ERROR_EMPTY_REFRESH_TOKEN),
    ID(TEXT_LEGACY_FILES_ERROR_GET_REGISTRATION_DATA),
    ID(TEXT_LEGACY_FILES_ERROR_HTTP_PROXY_SETTINGS_NOT_USED),
    ID(TEXT_LEGACY_FILES_ERROR_EMPTY_HTTP_PROXY_ADDRESS),
    ID(TEXT_LEGACY_FILES_ERROR_EMPTY_HTTP_PROXY_PASSWORD),
  };
#undef ID
  const std::map<std::string, std::string> texts = SourceTexts();
  // A text added to the source must be added to the array too, or the sizes differ. The check does
  // not stop the test, so the loop below can still name the entry at fault.
  EXPECT_EQ(texts.size(), std::size(identifiers)) << "every text of the source is listed here";
  for (const auto& [name, id] : identifiers) {
    const auto text = texts.find(name);
    // This must be an ASSERT, because the next line dereferences the iterator and end() may not be
    // dereferenced.
    ASSERT_NE(text, texts.end()) << name;
    EXPECT_EQ(Common::ToUtf8(GetTextFromMessageFile(id)), text->second) << name;
  }
}

TEST(ServiceTextsInTheUninstallersTable, TheFormatterNamesByteSizes) {
  // Units step by 1024: 1536 / 1024 gives 1.5 KB, and 1374389534720 / 1024^4 gives 1.25 TB. Whole
  // results carry no decimals.
  const std::pair<const char*, const char*> cases[] = {
      {"512", "512 Bytes"}, {"1536", "1.5 KB"}, {"1048576", "1 MB"}, {"3221225472", "3 GB"}, {"1374389534720", "1.25 TB"},
  };
  for (const auto& [size, expected] : cases) {
    // Each case gets a new formatter, so placeholder 0 takes that case's size and not one fed in
    // earlier.
    InstSupp::StringFormatter formatter(u"{0,bytesize,0}");
    formatter << std::string(size);
    EXPECT_EQ(Common::ToUtf8(formatter.GetText()), expected) << size;
  }
}

TEST(ServiceTextsInTheUninstallersTable, TheTransportNamesAFailedTransfer) {
  // Declared before the transport, this object is destroyed after it and so covers the whole
  // request.
  const TestRigs::RefusedLoopbackPort refusing;
  const int port = refusing.Port();
  auto transport = Http::Curl::TransportFactory(std::make_shared<Http::Curl::GlobalOptions>())
                       .Create({"https://127.0.0.1", port}, Common::Credentials{});
  Http::TransportRequest request;
  request.path = "x";
  try {
    (void)transport->Get(request);
    // Reached only if Get returns normally. An exception of another type passes the handler below
    // and is reported by GoogleTest as a failure.
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Http::Errors::TransferError);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "HTTP transfer error");
    // Comparing rfind with 0 checks only how the reason begins. The port is known only at run
    // time, so it is built into the expected text, and the error detail after the colon is left
    // open.
    EXPECT_EQ(Common::ToUtf8(error.GetReason().GetText()).rfind(
                  "The network communication with server https://127.0.0.1:" + std::to_string(port) +
                      " has failed with the following error: ",
                  0),
              0u)
        << Common::ToUtf8(error.GetReason().GetText());
  }
}

}  // namespace
