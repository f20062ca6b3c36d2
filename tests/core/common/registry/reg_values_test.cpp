/*
 * Pins down the values, root handles and errors that registry calls exchange, without opening a
 * registry. A variant goes in and either its held alternative comes out through
 * RegistryObtainVariable or an error does, and the errors are then taken apart into code, text,
 * fields and location. The numbers and texts are spelled out as literals instead of being taken
 * from the headers, so a change to a constant or a message shows up here as a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/include/common/registry/helpers.h"
#include "core/include/common/registry/registry.h"

namespace {

TEST(RegValues, VariantAlternativesInOrder) {
  // A default-made variant holds the first alternative, an empty string. which() is the position
  // in the variant's type list, so inserting or reordering alternatives shifts the numbers
  // expected below.
  Common::RegVariant value;
  EXPECT_EQ(value.which(), 0);
  EXPECT_EQ(boost::get<std::u16string>(value), u"");
  value = std::vector<std::u16string>{u"a"};
  EXPECT_EQ(value.which(), 1);
  value = std::uint32_t{1};
  EXPECT_EQ(value.which(), 2);
  value = std::uint64_t{1};
  EXPECT_EQ(value.which(), 3);
  value = std::vector<unsigned char>{1};
  EXPECT_EQ(value.which(), 4);
  value = Common::TypedBinaryValue{7, {1}};
  EXPECT_EQ(value.which(), 5);
}

TEST(RegValues, RootHandles) {
  // The handles must widen without sign extension: on a 64-bit system a sign-extended 0x80000000
  // would read 0xFFFFFFFF80000000 and fail the comparison.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT), 0x80000000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER), 0x80000001u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE), 0x80000002u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_USERS), 0x80000003u);
}

TEST(RegValues, ObtainVariableTakesOnlyTheHeldAlternative) {
  std::u16string text = u"kept";
  const Common::Error mismatch = RegistryObtainVariable(Common::RegVariant(std::uint32_t{5}), text);
  EXPECT_EQ(mismatch.GetCode(), 0xBE0083u);
  EXPECT_EQ(mismatch.GetText(), u"The specified registry value type is mismatched.");
  // The location names the header by its path from the source root, so moving the header or
  // renaming the function breaks these two lines.
  EXPECT_EQ(std::string(mismatch.GetLocation().function), "RegistryObtainVariable");
  EXPECT_EQ(std::string(mismatch.GetLocation().file), "core/include/common/registry/helpers.h");
  EXPECT_EQ(text, u"kept");
  EXPECT_TRUE(RegistryObtainVariable(Common::RegVariant(std::u16string(u"pt_BR")), text).IsSuccess());
  EXPECT_EQ(text, u"pt_BR");
  std::uint32_t number = 9;
  // No narrowing takes place: 5 would fit in 32 bits, yet a value held as 64 bits is refused and
  // the number keeps its 9.
  EXPECT_EQ(RegistryObtainVariable(Common::RegVariant(std::uint64_t{5}), number).GetCode(), 0xBE0083u);
  EXPECT_EQ(number, 9u);
}

TEST(RegValues, ErrorKindsCarryTheirField) {
  const Common::Error key = Common::ErrorRegistryTextAndKey(COMMON_LINE_TAG, Common::RegistryError::SubkeyNotFound,
                                                            Common::RegistryError::Text(0xBE0081), u"SOFTWARE\\X");
  EXPECT_EQ(key.GetCode(), 0xBE0081u);
  EXPECT_EQ(std::u16string(key.GetWString("Key")), u"SOFTWARE\\X");
  // A field the error does not carry reads as null, not as an empty string.
  EXPECT_EQ(key.GetWString("Value"), nullptr);
  EXPECT_STREQ(key.GetFieldList(), "Key,$module");
  EXPECT_EQ(key.GetText(), u"The subkey cannot be found.");

  std::u16string name = u"Port";
  const Common::Error value = Common::ErrorRegistryTextAndValue(
      COMMON_LINE_TAG, Common::RegistryError::ValueNotFound, Common::RegistryError::Text(0xBE0082), name.c_str());
  name = u"changed";  // the field is a copy
  EXPECT_EQ(std::u16string(value.GetWString("Value")), u"Port");
  EXPECT_EQ(value.GetWString("Key"), nullptr);
  EXPECT_STREQ(value.GetFieldList(), "Value,$module");
  EXPECT_NE(value.GetAString("$module"), nullptr);
}

struct TextCase {
  unsigned code;
  const char16_t* text;
};

TEST(RegValues, CodesAndTexts) {
  const TextCase cases[] = {
      {0xBE0060, u"This operation on Linux registry is not supported."},
      {0xBE0061, u"The registry directory initializer is invalid."},
      {0xBE0062, u"Failed to read the registry value."},
      {0xBE0063, u"Invalid type of value."},
      {0xBE0064, u"Cannot get access to deleted registry items."},
      {0xBE0065, u"There is an attempt to dereference an iterator to a deleted registry entry."},
      {0xBE0066, u"Failed to create the directory."},
      {0xBE0068, u"Failed to remove the tag."},
      {0xBE0081, u"The subkey cannot be found."},
      {0xBE0082, u"The value cannot be found."},
      {0xBE0083, u"The specified registry value type is mismatched."},
  };
  // The failing code is printed in hex so that it can be looked up in the table as written.
  for (const auto& c : cases) {
    EXPECT_EQ(Common::RegistryError::Make(COMMON_LINE_TAG, c.code).GetText(), c.text) << std::hex << c.code;
  }
  // The gap in the table between 0xBE0066 and 0xBE0068: a code without a text gives null.
  EXPECT_EQ(Common::RegistryError::Text(0xBE0067), nullptr);
  EXPECT_EQ(std::u16string(GetTextFromMessageFile(TEXT_BRAND_NAME)), u"Orvelin");
}

}  // namespace
