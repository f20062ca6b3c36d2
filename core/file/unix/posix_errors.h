#ifndef CORE_FILE_UNIX_POSIX_ERRORS_H
#define CORE_FILE_UNIX_POSIX_ERRORS_H

#include "core/common/error.h"

// Error kinds of the POSIX files and folders, carrying the paths involved (UTF-8). A code of 0
// builds a success. Usually made through posix_base_file::ConvertErrorCode.

// Field "path".
Common::Error PosixFileError(Common::LineTag where, unsigned code, const char16_t* text, const char* path);
// Fields "path1" (the source or the new name) and "path2".
Common::Error PosixTwoFilesError(Common::LineTag where, unsigned code, const char16_t* text, const char* path1,
                                 const char* path2);

extern const ErrorMetaclass _ErrorMetaclass_PosixFileError;
extern const ErrorMetaclass _ErrorMetaclass_PosixTwoFilesError;

#endif
