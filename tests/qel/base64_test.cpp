/*
 * Compares base64 encoding and URL-safe decoding with Python's, and checks the error text for
 * input that cannot be decoded. Padding is written percent-encoded, as "%3d", and the decoder adds
 * what is missing itself. Python receives the bytes as hexadecimal digits, so zero bytes and
 * quotes survive the command line.
 */
#include "qel/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Each missing character adds one three-character fill: five characters lack three, so three fills
// follow. The text is not judged here; decoding that same "abcde" fails below.
TEST(Base64Url, FillPaddingToFourCharacters) {
  EXPECT_EQ(Qel::FixPadding(""), "");
  EXPECT_EQ(Qel::FixPadding("abcde"), "abcde%3d%3d%3d");
  EXPECT_EQ(Qel::FixPadding("abcdef"), "abcdef%3d%3d");
  EXPECT_EQ(Qel::FixPadding("abcdefg"), "abcdefg%3d");
  EXPECT_EQ(Qel::FixPadding("abcdefgh"), "abcdefgh");
}

TEST(Base64Url, DecodesWhatPythonEncodes) {
  // Every length remainder and all 64 characters of the alphabet.
  std::string bytes;
  // 7 and 256 share no factor, so the 256 steps produce each byte value once.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i * 7 + 3);
  for (std::size_t length : {0, 1, 2, 3, 4, 5, 64, 255, 256}) {
    const std::string data = bytes.substr(0, length);
    const std::string encoded = TestSupport::RunCommand(
        TestSupport::Python() + " -c 'import base64,sys; print(base64.urlsafe_b64encode(bytes.fromhex(" +
        "sys.argv[1])).rstrip(b\"=\").decode(), end=\"\")' '" + TestSupport::ToHex(data) + "'");
    EXPECT_EQ(Qel::Base64UrlDecode(encoded), data) << encoded;
    if (length % 3 == 1) {
      // Two fills keep the length a multiple of four; a single one is taken as text to be filled.
      EXPECT_EQ(Qel::Base64UrlDecode(encoded + "%3d%3d"), data) << "padding written as the fill";
    }
  }
}

TEST(Base64, EncodesAsPythonDoes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 64, 255, 256}) {
    const std::string data = bytes.substr(0, length);
    const std::string expected = TestSupport::RunCommand(
        TestSupport::Python() + " -c 'import base64,sys; print(base64.b64encode(bytes.fromhex(" +
        "sys.argv[1])).decode(), end=\"\")' '" + TestSupport::ToHex(data) + "'");
    EXPECT_EQ(Qel::Base64Encode(data), expected) << length;
  }
  EXPECT_EQ(Qel::Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Qel::Base64Encode("a"), "YQ==");
  EXPECT_EQ(Qel::Base64Encode(""), "");
}

TEST(Base64Url, RejectsWhatIsNotBase64Url) {
  // "QUI%3d" counts as six characters, so two more fills are added and three are too many. Plain
  // "=" is refused as a foreign character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcde", "Invalid input: too much fill"},
      {"QQ==", "Invalid input: not within alphabet"},
      {"ab+/", "Invalid input: not within alphabet"},
      {"ab c", "Invalid input: not within alphabet"},
      {"ab.c", "Invalid input: not within alphabet"},
      {"QQ%3d%3d%3d", "Invalid input: too much fill"},
      {"QUI%3d", "Invalid input: too much fill"},  // the length, fill included, decides the fill added
      {"%3d", "Invalid input: incorrect total size"},
  };
  for (const auto& [text, error] : cases) {
    try {
      (void)Qel::Base64UrlDecode(text);
      // Reached when nothing was thrown; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << text << " decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), error.c_str()) << text;
    }
  }
}

}  // namespace
