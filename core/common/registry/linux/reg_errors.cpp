/*
 * Builds the registry's errors. Make finds the text for one of the registry's own codes through
 * Text, while the two functions that attach a key or value name take the text from their caller,
 * so they also serve codes of other families, such as a file read error.
 */
#include "core/common/registry/linux/reg_errors.h"

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"

COMMON_ERROR_KIND(ErrorRegistryTextAndKey, "Key,$module", {"Key", Common::ErrorField::WString});
COMMON_ERROR_KIND(ErrorRegistryTextAndValue, "Value,$module", {"Value", Common::ErrorField::WString});

namespace Common {

// `code` and `text` are not checked against each other: the caller has to pass a text that belongs
// to the code.
Error ErrorRegistryTextAndKey(const LineTag& where, unsigned code, const char16_t* text, const char16_t* key) {
  return MakeError(where, code, _ErrorMetaclass_ErrorRegistryTextAndKey, text, key);
}

Error ErrorRegistryTextAndValue(const LineTag& where, unsigned code, const char16_t* text, const char16_t* value) {
  return MakeError(where, code, _ErrorMetaclass_ErrorRegistryTextAndValue, text, value);
}

namespace RegistryError {

// The text is looked up anew at each call. A code without a case gives null, which Make passes on
// as the error's text, so a new code needs its case here.
const char16_t* Text(unsigned code) {
  switch (code) {
    case OperationNotSupported: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_OPERATION_IS_NOT_SUPPORTED);
    case WrongRoot: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_WRONG_ROOT);
    case FailedToReadValue: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_FAILED_TO_READ_VALUE);
    case BadValueType: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_BAD_VALUE_TYPE);
    case AccessToDeletedItem: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_ACCESS_TO_DELETED_ITEM);
    case DeletedKeyIteratorDeref: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_DELETED_KEY_ITR_DEREF);
    case FailedToCreateDir: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_FAILED_TO_CREATE_DIR);
    case FailedToRemoveTag: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_FAILED_TO_REMOVE_TAG);
    case SubkeyNotFound: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_SUBKEY_NOT_FOUND);
    case ValueNotFound: return GetTextFromMessageFile(TEXT_REG_ERROR_LX_VALUE_NOT_FOUND);
    case ValueTypeMismatch: return GetTextFromMessageFile(TEXT_REG_ERROR_VALUE_TYPE_MISMATCH);
    default: return nullptr;
  }
}

Error Make(const LineTag& where, unsigned code) { return Error(where, code, Text(code)); }

}  // namespace RegistryError

}  // namespace Common
