// The errors of the POSIX files: the file-layer code and text an errno stands for.

#include <errno.h>

#include "core/file/file_errors.h"
#include "core/file/unix/posix_file.h"

namespace {

// The file-layer code an errno stands for; 0 keeps the caller's. (On Linux ENOTSUP and EOPNOTSUPP
// are one value.)
unsigned CodeOfErrno(int value, unsigned callerCode) {
  switch (value) {
    case EPERM:
    case EACCES:
    case ETXTBSY:
      // A lock refused for lack of permission stays a lock failure.
      return callerCode == FileError::LockError ? 0 : FileError::AccessDenied;
    case ENOENT: return FileError::NotFound;
    case ENOMEM: return FileError::OutOfMemory;
    case EBUSY:
    case ENODEV: return FileError::NotReady;
    case EEXIST: return FileError::AlreadyExists;
    case ENOSPC: return FileError::DiskFull;
    case EROFS: return FileError::ReadOnly;
    default: break;
  }
  if (value == ENOTSUP || value == EOPNOTSUPP) return FileError::Unsupported;
  return 0;
}

}  // namespace

Common::Error posix_base_file::ConvertErrorCode(Common::LineTag where, unsigned code, const char16_t* text,
                                                const char* path1, const char* path2) {
  const int value = errno;
  if (const unsigned replaced = CodeOfErrno(value, code)) {
    code = replaced;
    text = FileError::Text(replaced);
  }
  Common::Error error;
  if (path1 && path2)
    error = PosixTwoFilesError(where, code, text, path1, path2);
  else if (path1)
    error = PosixFileError(where, code, text, path1);
  else
    error = Common::Error(where, code, text);
  error.AddPosixError(value);
  // Callers still look at errno after reporting (SeekEnd does).
  errno = value;
  return error;
}
