/*
 * Builds the error values of the file layer. Errors without paths come from Make, which pairs a
 * code with its message-table text. The two Posix functions instead take the text from their
 * caller and attach one or two paths to it, under error kinds declared by macro. No state is kept
 * between calls.
 */
#include "core/file/file_errors.h"

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"

// The path arguments of MakeError below follow the order of these fields. "$module" is listed
// without a descriptor, and no value is passed for it.
COMMON_ERROR_KIND(PosixFileError, "path,$module", {"path", Common::ErrorField::AString});
COMMON_ERROR_KIND(PosixTwoFilesError, "path1,path2,$module", {"path1", Common::ErrorField::AString},
                  {"path2", Common::ErrorField::AString});

Common::Error PosixFileError(Common::LineTag where, unsigned code, const char16_t* text, const char* path) {
  return Common::MakeError(where, code, _ErrorMetaclass_PosixFileError, text, path);
}

// Both paths have the same type, so swapping them still compiles but files each under the other's
// field name.
Common::Error PosixTwoFilesError(Common::LineTag where, unsigned code, const char16_t* text, const char* path1,
                                 const char* path2) {
  return Common::MakeError(where, code, _ErrorMetaclass_PosixTwoFilesError, text, path1, path2);
}

namespace FileError {

// A code added to the header needs a case here as well, or its errors carry no text.
const char16_t* Text(unsigned code) {
  switch (code) {
    case ReadError: return GetTextFromMessageFile(TEXT_FILE_READ_ERROR);
    case EndOfFile: return GetTextFromMessageFile(TEXT_FILE_EOF);
    case WriteError: return GetTextFromMessageFile(TEXT_FILE_WRITE_ERROR);
    case DiskFull: return GetTextFromMessageFile(TEXT_FILE_DISK_FULL);
    case SeekError: return GetTextFromMessageFile(TEXT_FILE_SEEK_ERROR);
    case OutOfMemory: return GetTextFromMessageFile(TEXT_FILE_OUT_OF_MEMORY);
    case OpenError: return GetTextFromMessageFile(TEXT_FILE_OPEN_ERROR);
    case RemoveError: return GetTextFromMessageFile(TEXT_FILE_REMOVE_ERROR);
    case RenameError: return GetTextFromMessageFile(TEXT_FILE_RENAME_ERROR);
    case CreateError: return GetTextFromMessageFile(TEXT_FILE_CREATE_ERROR);
    case NotReady: return GetTextFromMessageFile(TEXT_FILE_NOT_READY);
    case ReadOnly: return GetTextFromMessageFile(TEXT_FILE_READONLY);
    case Corrupted: return GetTextFromMessageFile(TEXT_FILE_CORRUPTED);
    case Unsupported: return GetTextFromMessageFile(TEXT_FILE_UNSUPPORTED);
    case Canceled: return GetTextFromMessageFile(TEXT_FILE_CANCELED);
    case NotFound: return GetTextFromMessageFile(TEXT_FILE_NOT_FOUND);
    case AlreadyExists: return GetTextFromMessageFile(TEXT_FILE_ALREADY_EXIST);
    case AccessDenied: return GetTextFromMessageFile(TEXT_FILE_ACCESS_DENIED);
    case LockError: return GetTextFromMessageFile(TEXT_FILE_LOCK_ERROR);
    case BackupError: return GetTextFromMessageFile(TEXT_FILE_BACKUP_ERROR);
    case RestoreError: return GetTextFromMessageFile(TEXT_FILE_RESTORE_ERROR);
    case SecurityWriteError: return GetTextFromMessageFile(TEXT_FILE_SECURITY_WRITE_ERROR);
    // Codes of other modules and free local ones such as 0x40010 end here, so callers must accept
    // a null text.
    default: return nullptr;
  }
}

// The code is not checked: 0x40010 still gives an error with that code, only with a null text.
Common::Error Make(const Common::LineTag& where, unsigned code) { return Common::Error(where, code, Text(code)); }

}  // namespace FileError
