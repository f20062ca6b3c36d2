/*
 * Moves bytes, positions and lengths of a file directly on its descriptor, answers control codes
 * through records the caller passes, and adds closing and range locks for descriptors owned by the
 * pool. The last error is the state these calls share: while it is set, transfers, flushing,
 * truncation, control codes and locks return without acting, whereas seeks go ahead. System call
 * failures are mostly turned into that error from errno, so errno must still be the failing call's
 * own at that moment.
 */
#include "core/file/unix/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "core/common/assert.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/linex/filelock.h"
#include "platform/file_flags.h"

namespace {
// Call it straight after the failing call, before errno can change. The code passed in is only a
// default: a write failing with EROFS ends up as ReadOnly, not WriteError.
Common::Error SystemError(const Common::LineTag& where, unsigned code) {
  return posix_base_file::ConvertErrorCode(where, code, FileError::Text(code), nullptr, nullptr);
}
}  // namespace

// Bytes moved before a failure stay counted in `done`. With a size of 10 and a first read of 6,
// the second call asks for 4 bytes at offset 6.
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
    // Checked before the addition, so `done` cannot exceed `size`.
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
    // Without this exit, a write that accepts nothing would be repeated with the same arguments.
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

// A return of 0 is also a valid position, so only the last error tells a failure apart. Success
// leaves an older error in place.
long long posix_base_file::Seek(long long offset, int whence) {
  const off_t result = ::lseek(descriptor_, static_cast<off_t>(offset), whence);
  if (result < 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::SeekError);
    return 0;
  }
  return result;
}

long long posix_base_file::SeekEnd(long long offset) {
  // A successful lseek does not reset errno, so an old EBADF would otherwise look like this seek's
  // failure.
  errno = 0;
  const long long result = Seek(offset, SEEK_END_ORIGIN);
  // Only this seek's own failure counts, not an older error with a stale errno.
  if (errno != EBADF || !HasError()) return result;
  struct stat st;
  if (::fstat(descriptor_, &st) != 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::SeekError);
    return 0;
  }
  // The failed first seek left its error here, and a successful Seek would not remove it.
  LastError = Common::Success;
  // With a length of 100 and an offset of -10 this asks for position 90.
  return Seek(offset + st.st_size, SEEK_SET_ORIGIN);
}

// A size beyond the end lengthens the file, and the added part reads as zeros.
void posix_base_file::Truncate(long long size) {
  if (HasError()) return;
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
}

namespace {

constexpr unsigned SectorShift = 9;  // 512-byte sectors

// Milliseconds since 1970 as a time of the system; the remainder is kept non-negative, so times
// before 1970 stay valid.
struct timespec TimeOfMilliseconds(std::int64_t milliseconds) {
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t rest = milliseconds % 1000;
  // Division rounds toward zero: -1500 gives -1 and -500, which becomes -2 seconds and 500 ms,
  // that is tv_nsec 500000000.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  struct timespec time;
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(rest * 1000 * 1000);
  return time;
}

}  // namespace

// The parameters come in the opposite order to the array's slots; both are 64-bit integers, so the
// compiler cannot catch a swap.
void SetTimesOfMilliseconds(struct timespec (&times)[2], std::int64_t modification, std::int64_t access) {
  times[0] = TimeOfMilliseconds(access);
  times[1] = TimeOfMilliseconds(modification);
}

// The code alone decides which record type the argument is cast to, so the caller must pass the
// record belonging to that code.
void posix_base_file::IOCTL(ioctl_argument& argument) {
  if (HasError()) return;
  switch (argument.code) {
    case ControlCode::GetFileFlags: {
      auto& record = static_cast<ioctl_file_flags&>(argument);
      // Read into a local first, so the record keeps its old flags when the call fails.
      std::uint32_t flags = 0;
      if (Platform::GetDescriptorFlags(descriptor_, flags) != 0)
        LastError = SystemError(COMMON_LINE_TAG, FileError::ReadError);
      else
        record.flags = flags;
      break;
    }
    case ControlCode::SetFileFlags:
      if (Platform::SetDescriptorFlags(descriptor_, static_cast<ioctl_file_flags&>(argument).flags) != 0)
        LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
      break;
    case ControlCode::PhysicalSector: PhysicalSector(static_cast<ioctl_physical_sector&>(argument), COMMON_LINE_TAG); break;
    case ControlCode::DeviceControl: {
      auto& record = static_cast<ioctl_device_control&>(argument);
      // The request is sign-extended to the width of the system's requests.
      const unsigned long request = static_cast<unsigned long>(static_cast<long>(record.request));
      const int result = ::ioctl(descriptor_, request, record.parameter);
      record.result = result;
      // A failure is reported in the record only, not as the last error. After a result of 0
      // `error` keeps its former value.
      if (result != 0) record.error = errno;
      break;
    }
    case ControlCode::AppendMode: {
      // F_SETFL replaces the status flags as a set, so the present ones are read first and kept.
      const int status = ::fcntl(descriptor_, F_GETFL);
      if (status == -1 || ::fcntl(descriptor_, F_SETFL, status | O_APPEND) == -1)
        LastError = Common::Error(COMMON_LINE_TAG, FileError::WriteError).AddPosixError(errno);
      break;
    }
    case ControlCode::SetFileTimes: {
      const auto& record = static_cast<const ioctl_file_times&>(argument);
      struct timespec times[2];
      SetTimesOfMilliseconds(times, record.modification, record.access);
      if (::futimens(descriptor_, times) != 0) LastError = SystemError(COMMON_LINE_TAG, FileError::WriteError);
      break;
    }
    case ControlCode::PunchHole: {
      const auto& record = static_cast<const ioctl_punch_hole&>(argument);
      int result;
      // Unlike the transfers, this call is repeated when a signal interrupts it.
      do {
        result = ::fallocate(descriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(record.offset),
                             static_cast<off_t>(record.length));
      } while (result != 0 && errno == EINTR);
      // Built without SystemError, so the code stays WriteError whatever the errno; ENOTTY is
      // recorded as ENOSYS.
      if (result != 0)
        LastError = Common::Error(COMMON_LINE_TAG, FileError::WriteError).AddPosixError(errno == ENOTTY ? ENOSYS : errno);
      break;
    }
    default: file_object::IOCTL(argument); break;
  }
}

// Finds where the current position lies on the device. With 4096-byte blocks, position 10000 is
// sector 19 of the file: block 2, remainder 3. If that block maps to device block 500, the sector
// is 500 * 8 + 3 = 4003 and the count 5.
void posix_base_file::PhysicalSector(ioctl_physical_sector& record, const Common::LineTag& where) {
  int blockSize = 0;
  if (::ioctl(descriptor_, FIGETBSZ, &blockSize) != 0) {
    LastError = SystemError(where, FileError::Unsupported);
    return;
  }
  // A negative block size counts as 0 and is turned away below, before it could become a divisor.
  const std::uint64_t sectorsPerBlock = static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 0) >> SectorShift;
  if (sectorsPerBlock == 0) {
    // Blocks smaller than a sector have no sector of their own.
    LastError = FileError::Make(where, FileError::Unsupported);
    return;
  }
  // Moving by 0 from the current position only reads it.
  const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
  if (position < 0) {
    LastError = SystemError(where, FileError::Unsupported);
    return;
  }
  const std::uint64_t sectorInFile = static_cast<std::uint64_t>(position) >> SectorShift;
  const std::uint64_t blockIndex = sectorInFile / sectorsPerBlock;
  const std::uint64_t remainder = sectorInFile % sectorsPerBlock;
  // The block map takes and gives 32-bit block numbers.
  if (blockIndex > static_cast<std::uint64_t>(INT_MAX)) {
    // No system call failed here, so errno is set by hand for SystemError to pick up.
    errno = EFBIG;
    LastError = SystemError(where, FileError::Unsupported);
    return;
  }
  // Goes in as the block's index within the file and comes back as its number on the device.
  int block = static_cast<int>(blockIndex);
  if (::ioctl(descriptor_, FIBMAP, &block) != 0) {
    LastError = SystemError(where, FileError::Unsupported);
    return;
  }
  // A block number above INT_MAX comes back negative; the 32-bit cast keeps it from being
  // sign-extended.
  const std::uint64_t physical = static_cast<std::uint32_t>(block);
  // Block 0 means nothing is mapped at this position, as in a hole, and is reported as -1.
  record.sector = physical == 0 ? -1 : static_cast<std::int64_t>(physical * sectorsPerBlock + remainder);
  // Sectors left in this block, the current one included.
  record.count = sectorsPerBlock - remainder;
  record.flag = 0;
}

// The base class does not close the descriptor, so this is its one release.
posix_file::~posix_file() { LinuxExClose(descriptor_); }

void posix_file::LockShared(long long offset, long long length, bool wait) {
  DoLockFileHandle(wait ? F_SETLKW : F_SETLK, F_RDLCK, offset, length);
}

void posix_file::LockExclusive(long long offset, long long length, bool wait) {
  DoLockFileHandle(wait ? F_SETLKW : F_SETLK, F_WRLCK, offset, length);
}

void posix_file::Unlock(long long offset, long long length) { DoLockFileHandle(F_SETLK, F_UNLCK, offset, length); }

void posix_file::DoLockFileHandle(int command, short type, long long offset, long long length) {
  // Unlocking passes through here too, so it is equally skipped.
  if (HasError() || !shared_) return;
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  range.l_pid = 0;
  // A refusal with EACCES stays a LockError, because ConvertErrorCode exempts that code from
  // becoming AccessDenied.
  if (LinuxExRangeLock(descriptor_, command, &range) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::LockError);
  else
    LastError = Common::Success;
}
