/*
 * Builds the error values that the URI code throws. Each function hands its caller's line tag,
 * code and text, plus one field that holds the offending input, to Common::MakeError together with
 * the kind declared for it by a macro at the top.
 */
#include "core/common/uri/uri_errors.h"

#include "core/common/error_kind.h"

// The declared field type must match the pointer its function passes: WString goes with const
// char16_t*, AString with const char*.
COMMON_ERROR_KIND(IncorrectUriComponentError, "string,$module", {"string", Common::ErrorField::WString});
COMMON_ERROR_KIND(StringConvertError, "string,$module", {"string", Common::ErrorField::AString});
COMMON_ERROR_KIND(IncorrectUriSymbolError, "symbol,$module", {"symbol", Common::ErrorField::WString});
COMMON_ERROR_KIND(DecodeStringError, "string,$module", {"string", Common::ErrorField::AString});

namespace UriImpl {

Common::Error IncorrectUriComponentError(Common::LineTag tag, unsigned code, const char16_t* text,
                                         const char16_t* string) {
  return Common::MakeError(tag, code, _ErrorMetaclass_IncorrectUriComponentError, text, string);
}

Common::Error StringConvertError(Common::LineTag tag, unsigned code, const char16_t* text, const char* string) {
  return Common::MakeError(tag, code, _ErrorMetaclass_StringConvertError, text, string);
}

Common::Error IncorrectUriSymbolError(Common::LineTag tag, unsigned code, const char16_t* text,
                                      const char16_t* symbol) {
  return Common::MakeError(tag, code, _ErrorMetaclass_IncorrectUriSymbolError, text, symbol);
}

Common::Error DecodeStringError(Common::LineTag tag, unsigned code, const char16_t* text, const char* string) {
  return Common::MakeError(tag, code, _ErrorMetaclass_DecodeStringError, text, string);
}

}  // namespace UriImpl
