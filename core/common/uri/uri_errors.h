#ifndef CORE_COMMON_URI_URI_ERRORS_H
#define CORE_COMMON_URI_URI_ERRORS_H

#include "core/common/error.h"

// Errors of the URI code (module 0x0026). They are thrown as `Common::Error` values, never returned.
namespace UriImpl {

constexpr unsigned UriModule = 0x0026;
constexpr unsigned UriIsEmptyCode = Common::ErrorCode(UriModule, 1);
constexpr unsigned UriParseErrorCode = Common::ErrorCode(UriModule, 2);
constexpr unsigned StringConvertErrorCode = Common::ErrorCode(UriModule, 3);
constexpr unsigned IncorrectComponentCode = Common::ErrorCode(UriModule, 4);
constexpr unsigned IncorrectSymbolCode = Common::ErrorCode(UriModule, 5);
constexpr unsigned DecodeStringErrorCode = Common::ErrorCode(UriModule, 6);

// Field "string" (UTF-16): the offending component or parser message.
Common::Error IncorrectUriComponentError(Common::LineTag tag, unsigned code, const char16_t* text,
                                         const char16_t* string);
// Field "string" (narrow): the bytes that could not be converted.
Common::Error StringConvertError(Common::LineTag tag, unsigned code, const char16_t* text, const char* string);
// Field "symbol" (UTF-16): the character found after '%'.
Common::Error IncorrectUriSymbolError(Common::LineTag tag, unsigned code, const char16_t* text,
                                      const char16_t* symbol);
// Field "string" (narrow): the whole text being decoded.
Common::Error DecodeStringError(Common::LineTag tag, unsigned code, const char16_t* text, const char* string);

}  // namespace UriImpl

#endif
