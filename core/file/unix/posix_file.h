#ifndef CORE_FILE_UNIX_POSIX_FILE_H
#define CORE_FILE_UNIX_POSIX_FILE_H

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "core/common/error.h"
#include "core/file/file.h"

struct ioctl_physical_sector;

// A file of the operating system, read and written on a descriptor. Transfers loop until the whole
// request is moved, so callers never see a partial transfer only because the system returned early;
// the end of the file, a full volume (EINVAL, EFBIG, ENOSPC: a short count without error) or an error
// ends them. Interrupted calls are not repeated.
class posix_base_file : public rio_file {
 public:
  // Does not take ownership of `descriptor`.
  explicit posix_base_file(int descriptor) : descriptor_(descriptor) {}

  using i_file::Read;
  using o_file::Write;

  void Read(void* buffer, std::size_t size, std::size_t& done) override;
  void Write(const void* data, std::size_t size, std::size_t& done) override;
  // fsync.
  void Flush() override;
  // Seeks act whatever the last error; a failed one replaces it and returns 0.
  long long Seek(long long position) override { return Seek(position, SEEK_SET_ORIGIN); }
  long long SeekRel(long long offset) override { return Seek(offset, SEEK_CUR_ORIGIN); }
  // Where the descriptor cannot seek (EBADF), the length comes from fstat.
  long long SeekEnd(long long offset) override;
  // Leaves the position as it is.
  void Truncate(long long size) override;
  // The file codes ('CESG', 'COIU', 'FUMG', 'FUMS', 'IMAS', 'MTFS', 'TADS'); with an error set,
  // nothing. Other codes: not supported. Success leaves the last error as it was.
  void IOCTL(ioctl_argument& argument) override;

  // lseek with the platform's whence (0 start, 1 current, 2 end).
  long long Seek(long long offset, int whence);

  int GetDescriptor() const { return descriptor_; }

  // The error of a failed system call, from errno (which it leaves as it found it): the caller's code
  // and text, replaced for the errno values that have a code of their own; a PosixTwoFilesError with
  // both paths, a PosixFileError with `path1`, a plain error without; the errno as reason.
  static Common::Error ConvertErrorCode(Common::LineTag where, unsigned code, const char16_t* text,
                                        const char* path1, const char* path2);

 protected:
  // 'CESG'; failures are made at `where`.
  void PhysicalSector(ioctl_physical_sector& record, const Common::LineTag& where);

  static constexpr int SEEK_SET_ORIGIN = 0;
  static constexpr int SEEK_CUR_ORIGIN = 1;
  static constexpr int SEEK_END_ORIGIN = 2;

  int descriptor_;
};

// A file opened by a POSIX folder: owns its pool descriptor (LinuxExOpen) and takes byte-range locks
// through the pool, which makes them behave per descriptor.
class posix_file : public posix_base_file {
 public:
  // `shared`: opened without a whole-file lock; only such a file takes range locks, the others
  // ignore them.
  posix_file(int descriptor, bool shared) : posix_base_file(descriptor), shared_(shared) {}
  // Closes the descriptor through LinuxExClose.
  ~posix_file() override;

  void LockShared(long long offset, long long length, bool wait) override;
  void LockExclusive(long long offset, long long length, bool wait) override;
  void Unlock(long long offset, long long length) override;

 private:
  void DoLockFileHandle(int command, short type, long long offset, long long length);

  bool shared_;
};

// Access and modification times (in that order, as futimens and utimensat take them) from
// milliseconds since 1970-01-01 00:00 UTC.
void SetTimesOfMilliseconds(struct timespec (&times)[2], std::int64_t modification, std::int64_t access);

#endif
