#ifndef CORE_COMMON_ERROR_KIND_H
#define CORE_COMMON_ERROR_KIND_H

// Building error entries, and declaring error kinds that add named fields to a message.
//
// A kind is declared once in a source file at global scope:
//
//   COMMON_ERROR_KIND(PosixFileError, "path,$module", {"path", Common::ErrorField::AString})
//
// which defines `_ErrorMetaclass_PosixFileError` and its accessors. Its builder then is
//
//   Common::Error PosixFileError(Common::LineTag tag, unsigned code, const char16_t* text, const char* path) {
//     return Common::MakeError(tag, code, _ErrorMetaclass_PosixFileError, text, path);
//   }
//
// Field values are narrow (const char*) or UTF-16 (const char16_t*) texts, or unsigned numbers, in
// the order the kind declares them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>

#include "core/common/error.h"

namespace Common {

enum class ErrorField : unsigned char { AString, WString, Number };

struct ErrorFieldInfo {
  const char* name;
  ErrorField type;
};

struct ErrorKindInfo {
  const ErrorFieldInfo* fields;
  std::size_t count;
  const char* fieldList;
};

namespace Detail {

struct ErrorCell {
  enum Type : unsigned char { Narrow, Wide, Number } type;
  const void* text;
  std::uint64_t number;
};

inline ErrorCell ToErrorCell(const char* text) { return {ErrorCell::Narrow, text, 0}; }
inline ErrorCell ToErrorCell(const char16_t* text) { return {ErrorCell::Wide, text, 0}; }
inline ErrorCell ToErrorCell(const std::string& text) { return {ErrorCell::Narrow, text.c_str(), 0}; }
inline ErrorCell ToErrorCell(const std::u16string& text) { return {ErrorCell::Wide, text.c_str(), 0}; }
inline ErrorCell ToErrorCell(std::nullptr_t) { return {ErrorCell::Wide, nullptr, 0}; }
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
ErrorCell ToErrorCell(T value) {
  return {ErrorCell::Number, nullptr, static_cast<std::uint64_t>(value)};
}

// One block for the cells: texts not held by the current message table are copied into it. Returns
// null for code 0 and the out-of-memory entry when the block cannot be allocated.
Error::ErrorData* BuildErrorData(const LineTag& location, unsigned code, const ErrorMetaclass* kind,
                                 const ErrorCell* cells, std::size_t count);

// The cell rule: 0 is no value, a number below the block size an offset into the block, anything
// else the address of a text outside it.
const void* CellText(const Error::ErrorData* data, std::size_t index);
std::uint64_t CellValue(const Error::ErrorData* data, std::size_t index);

std::uint64_t KindGetNumber(const ErrorKindInfo& kind, const Error::ErrorData* data, const char* name);
const char* KindGetAString(const ErrorKindInfo& kind, const Error::ErrorData* data, const char* name);
const char16_t* KindGetWString(const ErrorKindInfo& kind, const Error::ErrorData* data, const char* name);

// Where allocation of error blocks goes; replaceable so that tests can make it fail.
extern void* (*ErrorBlockAllocate)(std::size_t size);

}  // namespace Detail

template <class Text, class... Fields>
Error MakeError(const LineTag& location, unsigned code, const ErrorMetaclass& kind, Text text, Fields... fields) {
  const Detail::ErrorCell cells[] = {Detail::ToErrorCell(text), Detail::ToErrorCell(fields)...};
  return Error::FromData(Detail::BuildErrorData(location, code, &kind, cells, std::size(cells)));
}

}  // namespace Common

#define COMMON_ERROR_KIND(Kind, FieldList, ...)                                                           \
  namespace {                                                                                             \
  const ::Common::ErrorFieldInfo _ErrorFields_##Kind[] = {__VA_ARGS__};                                   \
  const ::Common::ErrorKindInfo _ErrorKind_##Kind = {_ErrorFields_##Kind, std::size(_ErrorFields_##Kind), \
                                                     FieldList};                                          \
  }                                                                                                       \
  std::uint64_t _ErrorGetNumber_##Kind(const ::Common::Error::ErrorData* data, const char* name) {        \
    return ::Common::Detail::KindGetNumber(_ErrorKind_##Kind, data, name);                                \
  }                                                                                                       \
  const char* _ErrorGetAString_##Kind(const ::Common::Error::ErrorData* data, const char* name) {         \
    return ::Common::Detail::KindGetAString(_ErrorKind_##Kind, data, name);                               \
  }                                                                                                       \
  const char16_t* _ErrorGetWString_##Kind(const ::Common::Error::ErrorData* data, const char* name) {     \
    return ::Common::Detail::KindGetWString(_ErrorKind_##Kind, data, name);                               \
  }                                                                                                       \
  const char* _ErrorGetFieldList_##Kind(const ::Common::Error::ErrorData*) { return FieldList; }          \
  extern const ::ErrorMetaclass _ErrorMetaclass_##Kind;                                                   \
  const ::ErrorMetaclass _ErrorMetaclass_##Kind = {                                                       \
      _ErrorDefaultDestructor,  _ErrorDefaultMakeCopy,   _ErrorDefaultGetText_WString,                    \
      _ErrorGetNumber_##Kind,   _ErrorGetAString_##Kind, _ErrorGetWString_##Kind,                         \
      _ErrorGetFieldList_##Kind}

#endif
