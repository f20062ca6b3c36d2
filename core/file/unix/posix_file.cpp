#include "core/file/unix/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/assert.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/linex/filelock.h"
#include "platform/file_flags.h"

namespace {
Common::Error SystemError(const Common::LineTag& where, unsigned code) {
  return posix_base_file::ConvertErrorCode(where, code, FileError::Text(code), nullptr, nullptr);
}
}  // namespace

void posix_base_file::Read(void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (HasError()) return;
  auto* out = static_cast<char*>(buffer);
  while (done < size) {
    const std::size_t rest = size - done;
    const ssize_t rr = ::read(descriptor_, out + done, rest);
    if (rr == 0) break;
    if (rr < 0) {
      LastError = SystemError(COMMON_LINE_TAG, FileError::ReadError);
      break;
    }
    if (static_cast<std::size_t>(rr) > rest) {
      AssertionFailed("rr <= Size", __FILE__, __LINE__);
      break;
    }
    done += static_cast<std::size_t>(rr);
  }
}

void posix_base_file::Write(const void* data, std::size_t size, std::size_t& done) {
  done = 0;
  if (HasError()) return;
  const auto* in = static_cast<const char*>(data);
  while (done < size) {
    const std::size_t rest = size - done;
    const ssize_t rr = ::write(descriptor_, in + done, rest);
    if (rr < 0) {
      // A full volume or a size limit: the short count tells the caller.
      if (errno != EINVAL && errno != EFBIG && errno != ENOSPC)
        LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
      break;
    }
    if (rr == 0) break;
    if (static_cast<std::size_t>(rr) > rest) {
      AssertionFailed("rr <= Size", __FILE__, __LINE__);
      break;
    }
    done += static_cast<std::size_t>(rr);
  }
}

void posix_base_file::Flush() {
  if (HasError()) return;
  if (::fsync(descriptor_) != 0) LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
}

long long posix_base_file::Seek(long long offset, int whence) {
  const off_t result = ::lseek(descriptor_, static_cast<off_t>(offset), whence);
  if (result < 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::SeekError);
    return 0;
  }
  return result;
}

long long posix_base_file::SeekEnd(long long offset) {
  errno = 0;
  const long long result = Seek(offset, SEEK_END_ORIGIN);
  // Only this seek's own failure counts, not an older error with a stale errno.
  if (errno != EBADF || !HasError()) return result;
  struct stat st;
  if (::fstat(descriptor_, &st) != 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::SeekError);
    return 0;
  }
  LastError = Common::Success;
  return Seek(offset + st.st_size, SEEK_SET_ORIGIN);
}

void posix_base_file::Truncate(long long size) {
  if (HasError()) return;
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
}

void posix_base_file::IOCTL(ioctl_argument& argument) {
  if (HasError()) return;
  auto& record = static_cast<ioctl_file_flags&>(argument);
  if (argument.code == ControlCode::GetFileFlags) {
    std::uint32_t flags = 0;
    if (Platform::GetDescriptorFlags(descriptor_, flags) != 0)
      LastError = SystemError(COMMON_LINE_TAG, FileError::ReadError);
    else
      record.flags = flags;
  } else if (argument.code == ControlCode::SetFileFlags) {
    if (Platform::SetDescriptorFlags(descriptor_, record.flags) != 0)
      LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
  } else {
    file_object::IOCTL(argument);
  }
}

posix_file::~posix_file() { LinuxExClose(descriptor_); }

void posix_file::LockShared(long long offset, long long length, bool wait) {
  DoLockFileHandle(wait ? F_SETLKW : F_SETLK, F_RDLCK, offset, length);
}

void posix_file::LockExclusive(long long offset, long long length, bool wait) {
  DoLockFileHandle(wait ? F_SETLKW : F_SETLK, F_WRLCK, offset, length);
}

void posix_file::Unlock(long long offset, long long length) { DoLockFileHandle(F_SETLK, F_UNLCK, offset, length); }

void posix_file::DoLockFileHandle(int command, short type, long long offset, long long length) {
  if (HasError() || !shared_) return;
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  range.l_pid = 0;
  if (LinuxExRangeLock(descriptor_, command, &range) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::LockError);
  else
    LastError = Common::Success;
}
