#ifndef CORE_FILE_CONTROL_CODES_H
#define CORE_FILE_CONTROL_CODES_H

// Control codes of files and folders, and the records their IOCTL calls pass. Each record begins
// with the code; the parameters follow in the order the code fixes.

#include <cstdint>

#include "core/file/file.h"

namespace ControlCode {

// Files.
constexpr std::uint64_t PhysicalSector = IoctlCode("CESG");
constexpr std::uint64_t DeviceControl = IoctlCode("COIU");
constexpr std::uint64_t GetFileFlags = IoctlCode("FUMG");
constexpr std::uint64_t SetFileFlags = IoctlCode("FUMS");
constexpr std::uint64_t AppendMode = IoctlCode("IMAS");
constexpr std::uint64_t SetFileTimes = IoctlCode("MTFS");
constexpr std::uint64_t PunchHole = IoctlCode("TADS");
// Ext2-style flags of a file: sent, but answered by no file of this system.
constexpr std::uint64_t GetExt2FileFlags = IoctlCode("LFUG");

// Folders.
constexpr std::uint64_t SetEntryTimes = IoctlCode("EMTS");
constexpr std::uint64_t GetEntryFlags = IoctlCode("NFMG");
constexpr std::uint64_t SetEntryFlags = IoctlCode("NFMS");
constexpr std::uint64_t VolumeDevice = IoctlCode("PYSG");
constexpr std::uint64_t FileSystemType = IoctlCode("TSFG");
constexpr std::uint64_t Backup = IoctlCode("PUKB");
constexpr std::uint64_t Restore = IoctlCode("RTSR");

}  // namespace ControlCode

// 'FUMG', 'FUMS' and 'LFUG': the flags of the file.
struct ioctl_file_flags : ioctl_argument {
  std::uint32_t flags;
};

// 'NFMG' and 'NFMS': the flags of a named entry of the folder.
struct ioctl_entry_flags : ioctl_argument {
  const char16_t* name;
  std::uint32_t flags;
};

// 'CESG': the 512-byte device sector that holds the file's position (-1 in a hole), the sectors
// from it to the end of its file-system block, and a flag that is always 0.
struct ioctl_physical_sector : ioctl_argument {
  std::int64_t sector;
  std::uint64_t count;
  std::uint8_t flag;
};

// 'COIU': a raw device-control request on the file's descriptor. `error` is written only when
// `result` is not 0.
struct ioctl_device_control : ioctl_argument {
  std::int32_t request;
  void* parameter;
  std::int32_t result;
  std::int32_t error;
};

// 'MTFS': times in milliseconds since 1970-01-01 00:00 UTC; the creation time is not used.
struct ioctl_file_times : ioctl_argument {
  std::int64_t modification;
  std::int64_t creation;
  std::int64_t access;
};

// 'TADS': the byte range to deallocate.
struct ioctl_punch_hole : ioctl_argument {
  std::int64_t offset;
  std::int64_t length;
};

// 'EMTS': as 'MTFS', for a named entry of the folder.
struct ioctl_entry_times : ioctl_argument {
  const char16_t* name;
  std::int64_t modification;
  std::int64_t creation;
  std::int64_t access;
};

// 'PYSG': the device of the folder's volume. The two leading fields are neither read nor written;
// `path` is the folder's own path, valid while the folder lives.
struct ioctl_volume_device : ioctl_argument {
  std::uint64_t reserved[2];
  const char16_t* path;
  std::uint32_t major;
  std::uint32_t minor;
};

// 'TSFG': the upper-case type name of the folder's file system, NUL-terminated.
struct ioctl_file_system_type : ioctl_argument {
  char16_t name[16];
};

#endif
