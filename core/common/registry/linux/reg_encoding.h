#ifndef CORE_COMMON_REGISTRY_LINUX_REG_ENCODING_H
#define CORE_COMMON_REGISTRY_LINUX_REG_ENCODING_H

// The text forms of registry values: a "type" attribute naming the alternative and the data as text,
// stored between double quotes.

#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/include/common/registry/registry.h"

namespace Common {
namespace Registry {

extern const char16_t QuoteStr[];

struct TypeAndData {
  std::u16string Type;
  std::u16string Data;
};

// The type name and data text of a variant.
TypeAndData Serialize(const RegVariant& value);
// The data text between `QuoteStr`s.
std::u16string AddQuotes(const std::u16string& data);
// The data text of a stored text: what lies strictly between its first and last double quote, or the
// whole text when it has fewer than two.
std::u16string RemoveQuotes(const std::u16string& stored);
// Decodes a data text by its type name; on failure `value` is left as it was.
Error Deserialize(const std::u16string& type, const std::u16string& data, RegVariant& value);
// Strict Base64 with the standard table.
bool FromString(const std::u16string& text, std::vector<unsigned char>& bytes);

}  // namespace Registry
}  // namespace Common

#endif
