#ifndef CORE_FILE_FILE_ERRORS_H
#define CORE_FILE_FILE_ERRORS_H

#include "core/common/error.h"

// Codes of the file system layer (module 0x0004). Other subsystems raise them too for their own
// file-like failures. The local codes 0x10, 0x12, 0x15, 0x16, 0x18 and 0x1B to 0x22 stay free.
namespace FileError {

constexpr unsigned ReadError = 0x40001;
constexpr unsigned EndOfFile = 0x40002;
constexpr unsigned WriteError = 0x40003;
constexpr unsigned DiskFull = 0x40004;
constexpr unsigned SeekError = 0x40005;
constexpr unsigned OutOfMemory = 0x40006;
constexpr unsigned OpenError = 0x40007;
constexpr unsigned RemoveError = 0x40008;
constexpr unsigned RenameError = 0x40009;
constexpr unsigned CreateError = 0x4000A;
constexpr unsigned NotReady = 0x4000B;
constexpr unsigned ReadOnly = 0x4000C;
constexpr unsigned Corrupted = 0x4000D;
constexpr unsigned Unsupported = 0x4000E;
constexpr unsigned Canceled = 0x4000F;
constexpr unsigned NotFound = 0x40011;
constexpr unsigned AlreadyExists = 0x40013;
constexpr unsigned AccessDenied = 0x40014;
constexpr unsigned LockError = 0x40017;
constexpr unsigned BackupError = 0x40019;
constexpr unsigned RestoreError = 0x4001A;
constexpr unsigned SecurityWriteError = 0x40023;

// The message-table text of a code of this module ("The operation is not supported." for 0x4000E);
// null for a code that has none.
const char16_t* Text(unsigned code);

// The error of `code` with its text, made at `where`.
Common::Error Make(const Common::LineTag& where, unsigned code);

}  // namespace FileError

// Error kinds of files and folders that carry the paths involved (UTF-8). A code of 0 builds a
// success. The POSIX files make them through posix_base_file::ConvertErrorCode.

// Field "path".
Common::Error PosixFileError(Common::LineTag where, unsigned code, const char16_t* text, const char* path);
// Fields "path1" (the source or the new name) and "path2".
Common::Error PosixTwoFilesError(Common::LineTag where, unsigned code, const char16_t* text, const char* path1,
                                 const char* path2);

extern const ErrorMetaclass _ErrorMetaclass_PosixFileError;
extern const ErrorMetaclass _ErrorMetaclass_PosixTwoFilesError;

#endif
