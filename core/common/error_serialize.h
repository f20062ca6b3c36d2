#ifndef CORE_COMMON_ERROR_SERIALIZE_H
#define CORE_COMMON_ERROR_SERIALIZE_H

// The byte form of an error chain (`Common::Error::Serialize` and `Deserialize`):
//
//   0x01, then per entry from the head: code (u32), tag (u64), text (UTF-8, NUL), then per field of
//   the kind's field list its name (NUL) and a record "A" narrow text NUL | "W" UTF-8 text NUL |
//   "N" u64; then the location's "$file", "$func" and "$line" records when it has them; then 0x00.
//   A field name never holds a comma (the separator of field lists): an entry with one is malformed.
//
// Integers are in the machine's byte order (little-endian here).

#include <cstdint>

#include "core/common/error.h"

namespace Common {
// The name and type byte that introduce a location record.
extern const char FileField[7];
extern const char FuncField[7];
extern const char LineField[7];
}  // namespace Common

// The field accessors of deserialized entries.
std::uint64_t DeserializeGetNumber(const Common::Error::ErrorData* data, const char* name);
const char* DeserializeGetAString(const Common::Error::ErrorData* data, const char* name);
const char16_t* DeserializeGetWString(const Common::Error::ErrorData* data, const char* name);
const char* DeserializeGetFieldList(const Common::Error::ErrorData* data);

#endif
