#ifndef CORE_FILE_FILE_H
#define CORE_FILE_FILE_H

// The file interfaces of the file system layer. Every object of the layer carries its last error
// instead of throwing: an operation returns a plain result and records a failure in `LastError`.
// Files then refuse further transfers until the caller assigns `Common::Success` to it; seeks always
// act.
//
// The interfaces are split by direction and capability so that an implementation offers only what
// it can do and inherits a "not supported" answer (0x4000E) for the rest:
//
//   file_object <- i_file, o_file, sized_file (all virtual)
//   si_file = i_file + sized_file          raccess_file = sized_file + positioning
//   ri_file = si_file + raccess_file       ro_file = o_file + raccess_file
//   rio_file = ri_file + ro_file           (one raccess_file, one file_object)
//
// An implementation that overrides the virtual Read or Write hides the exact-count forms of the
// same name; it brings them back with `using i_file::Read;` and `using o_file::Write;`.

#include <cstddef>
#include <cstdint>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

// Entry kinds, kinds of link to create, and special folders. Values from 128 up are folders.
enum file_type : std::uint32_t {
  FT_REGULAR = 0,  // also any kind the platform does not name
  FT_CHAR_DEVICE = 1,
  FT_BLOCK_DEVICE = 2,
  FT_FIFO = 3,
  FT_SOCKET = 4,
  FT_SYMLINK = 5,
  FT_DIRECTORY = 128,
  FT_APP_SUPPORT_DIR = 143,  // "/Library/Application Support"
  FT_HOME_DIR = 144,         // the current user's home folder
  FT_USER_HOME_DIR = 145,    // the same as FT_HOME_DIR
  FT_TEMP_DIR = 149,         // "/tmp"
  FT_MOUNT_POINT = 155,      // a folder entry on another device than the folder that lists it
  FT_LOG_DIR = 156,          // "/var/log"
};

inline bool IsDirectoryType(file_type type) { return type >= FT_DIRECTORY; }

// The record of every control operation: the code (four characters in the low 32 bits, the first in
// the most significant of those bits), followed by the code's own parameters in a layout fixed per
// code; records of particular codes derive from this one.
struct ioctl_argument {
  std::uint64_t code;
};

constexpr std::uint64_t IoctlCode(const char (&name)[5]) {
  return (std::uint64_t{static_cast<unsigned char>(name[0])} << 24) |
         (std::uint64_t{static_cast<unsigned char>(name[1])} << 16) |
         (std::uint64_t{static_cast<unsigned char>(name[2])} << 8) | std::uint64_t{static_cast<unsigned char>(name[3])};
}

// Creation attributes; a null pointer asks for the implementation's defaults.
struct file_access_internals {
  std::uint32_t reserved;  // not read by the POSIX folders
  std::uint32_t mode;      // Unix permission bits
};

// The root of every file, folder and iterator: the last error and the control operation.
class file_object : private Common::NonCopyable {
 public:
  file_object() = default;
  virtual ~file_object();
  // Default: "not supported", unless an error is already set.
  virtual void IOCTL(ioctl_argument& argument);

  bool HasError() const { return LastError.IsError(); }

  // Success when the object is made; read by callers after an operation and reset by assigning
  // `Common::Success`.
  Common::Error LastError;
};

// Input stream.
class i_file : public virtual file_object {
 public:
  // Reads up to `size` bytes; fewer without an error set means the end of the data.
  virtual void Read(void* buffer, std::size_t size, std::size_t& done) = 0;
  ~i_file() override;

  // Reads exactly `size` bytes: a short read without another error sets 0x40002.
  void Read(void* buffer, std::size_t size);
};

// A length and a way back to the start.
class sized_file : public virtual file_object {
 public:
  virtual void Rewind() = 0;
  virtual long long Size() = 0;
  ~sized_file() override;
};

class si_file : public i_file, public virtual sized_file {};

// Positioning and range unlock.
class raccess_file : public virtual sized_file {
 public:
  // Default: Seek(0).
  void Rewind() override;
  // Default: the end position, the current position left as it was.
  long long Size() override;
  ~raccess_file() override;
  virtual long long Seek(long long position) = 0;
  virtual long long SeekRel(long long offset) = 0;  // SeekRel(0) reads the position
  virtual long long SeekEnd(long long offset) = 0;  // SeekEnd(0) gives the length
  // Default: "not supported", unless an error is already set.
  virtual void Unlock(long long offset, long long length);
};

class ri_file : public si_file, public virtual raccess_file {
 public:
  // Default: "not supported", unless an error is already set.
  virtual void LockShared(long long offset, long long length, bool wait);
};

// Output stream.
class o_file : public virtual file_object {
 public:
  // Writes up to `size` bytes.
  virtual void Write(const void* data, std::size_t size, std::size_t& done) = 0;
  // Pushes buffered data out. Default: nothing to do.
  virtual void Flush();
  ~o_file() override;

  // Writes exactly `size` bytes: a short write without another error sets 0x40004.
  void Write(const void* data, std::size_t size);
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void Truncate(long long size) = 0;
  // Default: "not supported", unless an error is already set.
  virtual void LockExclusive(long long offset, long long length, bool wait);
};

class rio_file : public ri_file, public ro_file {};

// The object's last error, taken: returned, and reset to `Common::Success` on the object.
Common::Error TakeLastError(file_object& object);

#endif
