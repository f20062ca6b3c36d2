/*
 * Checks the Base64 encoder against the base64 command and the strict decoder against a Python
 * script, then settles by table the cases where blanks, padding or strictness decide. The Encode
 * and Decode helpers size the buffers for the raw pointer functions and turn the returned end
 * pointer into a string. The comparisons hand over a whole batch at once and match results to
 * inputs by line order, so each input must give exactly one line.
 */
#include "core/include/common/registry/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::string Encode(const std::string& bytes, bool pad = true) {
  // Four characters for every three bytes begun, the padded length: 4 bytes get 8. Without padding
  // the encoder stops earlier, at 6 here, and the resize below cuts the rest.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  char* end = Base64::_Encode(&out[0], data, data + bytes.size(), Base64::_EncodeTable, pad);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// The decoded bytes, or "ERR".
template <class Char>
std::string Decode(const std::basic_string<Char>& text, bool strict,
                   const unsigned char* table = Base64::_DecodeTable) {
  // A little more than three bytes for every four characters. Even an empty text gets a buffer, so
  // its end pointer is not null and cannot be taken for a refusal.
  std::vector<unsigned char> out((3 * text.size() + 6) / 4 + 1);
  unsigned char* end = Base64::_Decode(out.data(), text.data(), text.data() + text.size(), table, strict);
  if (!end) return "ERR";
  return std::string(out.begin(), out.begin() + (end - out.data()));
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(Base64, EncodingMatchesTheBase64Tool) {
  TestSupport::TempDir dir;
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> inputs;
  // Consecutive sizes go through all three remainders modulo 3, and so through no, one and two '='
  // characters.
  for (std::size_t size = 0; size <= 40; ++size) inputs.push_back(RandomBytes(random, size));
  inputs.push_back(std::string(3, '\xFF'));
  inputs.push_back(std::string(5, '\0'));
  // Numbering from 1000 keeps the names at four digits, so sorting them as text gives the order of
  // `inputs`; plain numbers would put "10" before "2".
  for (std::size_t i = 0; i < inputs.size(); ++i) TestSupport::WriteFile(dir / std::to_string(1000 + i), inputs[i]);
  int status = 0;
  // With -w0 the tool writes no line feed at all, so the echo ends each result and even the empty
  // file gets a line.
  const std::string output = TestSupport::RunCommand(
      "cd " + TestSupport::ShellQuote(dir.path()) + " && for f in $(ls | sort); do base64 -w0 \"$f\"; echo; done",
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(output);
  for (const std::string& input : inputs) {
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(Encode(input), expected) << TestSupport::ToHex(input);
    // Without padding the same characters, the '=' cut off.
    EXPECT_EQ(Encode(input, false), expected.substr(0, expected.find('=')));
  }
}

TEST(Base64, StrictDecodingAgreesWithPython) {
  std::mt19937 random(11);
  // Chosen by hand: padding that is missing, surplus or in the wrong place, unused bits that are
  // not zero ("QR=="), the URL-safe digits, and two encodings in a row.
  std::vector<std::string> texts = {
      "",     "QQ==", "QUE=",  "QUFB",   "QQ",      "QUE",  "QQ=",  "QQ===", "QUE==", "=QQ=",     "Q===",
      "QQ=a", "Q",    "QUFBQ", "QUFBQQ", "QUFBQQ=", "QR==", "QUF=", "-_-_",  "+/+/",  "QQ==QQ==", "QUE=QUE="};
  for (std::size_t size = 0; size <= 16; ++size) {
    const std::string valid = Encode(RandomBytes(random, size));
    texts.push_back(valid);
    // An empty text has no character to drop or replace, and the modulo below would divide by
    // zero.
    if (!valid.empty()) {
      texts.push_back(valid.substr(0, valid.size() - 1));
      texts.push_back(valid.substr(1));
      std::string broken = valid;
      broken[random() % broken.size()] = '*';
      texts.push_back(broken);
    }
    texts.push_back(valid.substr(0, valid.find('=')));
    texts.push_back(valid + "=");
  }
  std::string input;
  std::vector<std::string> compared;
  for (const std::string& text : texts) {
    // Python also takes '=' after a complete group of four ("AAAA="); this decoder refuses it.
    const std::size_t pad = text.find('=');
    // Skips texts whose first '=' follows complete groups, such as "QUFB=". "QQ==" has it at
    // position 2 and stays, as does a text that begins with '='.
    if (pad != std::string::npos && pad > 0 && pad % 4 == 0) continue;
    // Keeps just the texts that are sent, so that the output lines can be paired with them in
    // order.
    compared.push_back(text);
    input += text + "\n";
  }
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "in", input);
  int status = 0;
  const std::string output = TestSupport::RunCommand(
      TestSupport::Python() + " " +
          TestSupport::ShellQuote(TestSupport::SourcePath("tests/core/common/registry/base64_decode.py")) + " < " +
          TestSupport::ShellQuote(dir / "in"),
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(output);
  for (const std::string& text : compared) {
    std::string expected;
    std::getline(lines, expected);
    const std::string got = Decode(text, true);
    EXPECT_EQ(got == "ERR" ? got : TestSupport::ToHex(got), expected) << "'" << text << "'";
  }
}

struct DecodeCase {
  const char* text;
  bool strict;
  const char* hex;  // null: refused
};

TEST(Base64, DecodeTable) {
  // Strict texts need their full padding, and blanks may stand between the digits and the '='
  // signs. Texts read without strictness may leave the padding out; there "QQ=" passes but "QQ=="
  // is refused. "QQ" is 16 and 16, so its byte is 16 * 4 + 16 / 16 = 65, hex 41.
  const DecodeCase cases[] = {
      {"QQ==", true, "41"},
      {"QUE=", true, "4141"},
      {"QQ", true, nullptr},
      {"QUE", true, nullptr},
      {"QQ", false, "41"},
      {"QUE", false, "4141"},
      {"QQ=", false, "41"},
      {"QQ==", false, nullptr},
      {"QQ=", true, nullptr},
      {"QQ= =", true, "41"},
      {"QQ=\t=\r\n", true, "41"},
      {"Q Q\n= =", true, "41"},
      {"QQ=x", true, nullptr},
      {"QQ===", true, nullptr},
      {"QUE==", true, nullptr},
      {"Q===", true, nullptr},
      {"QUFB=", true, nullptr},
      {"=", true, nullptr},
      {"", true, ""},
      {"", false, ""},
      {" \t\r\n", true, ""},
      {"QU FB", true, "414141"},
      {"QUFB\x7f", true, nullptr},
      {"Q", false, nullptr},
      {"AQID", true, "010203"},
      {"/w==", true, "ff"},
      {"-w==", true, nullptr},
      {"QUE=  ", true, "4141"},
  };
  for (const auto& c : cases) {
    const std::string got = Decode(std::string(c.text), c.strict);
    EXPECT_EQ(got == "ERR" ? got : TestSupport::ToHex(got), c.hex ? c.hex : "ERR")
        << "'" << c.text << "' strict " << c.strict;
  }
}

TEST(Base64, UrlSafeTableAndWideCharacters) {
  // '-' is 62 and '_' is 63, so the bits 111110 111111 111110 111111 regroup into fb ff bf.
  EXPECT_EQ(TestSupport::ToHex(Decode(std::string("-_-_"), true, Base64::_UrlSafeDecodeTable)), "fbffbf");
  EXPECT_EQ(Decode(std::string("+/+/"), true, Base64::_UrlSafeDecodeTable), "ERR");
  // '.' counts as 'A' in the URL-safe table only.
  EXPECT_EQ(Decode(std::string("..=="), true, Base64::_UrlSafeDecodeTable), std::string(1, '\0'));
  EXPECT_EQ(Decode(std::string("..=="), true), "ERR");
  EXPECT_EQ(Decode(std::u16string(u"AQID"), true), "\x01\x02\x03");
  // A UTF-16 unit above 127 is refused, even when its low byte is a Base64 digit.
  EXPECT_EQ(Decode(std::u16string(u"AQI\u0144"), true), "ERR");
  // 0xC4 is negative where char is signed, and its low seven bits are 'D'; it must be neither used
  // as an index as it stands nor read as that digit.
  EXPECT_EQ(Decode(std::string("AQI\xC4"), true), "ERR");
}

}  // namespace
