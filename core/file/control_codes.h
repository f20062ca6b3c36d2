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

#endif
