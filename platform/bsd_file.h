#ifndef PLATFORM_BSD_FILE_H
#define PLATFORM_BSD_FILE_H

// File interfaces of the BSD family that the file layer relies on: share locks taken by open,
// the path of a descriptor, and the identity and type name of a file's file system.

#include <sys/types.h>

#include <cstdint>
#include <string>

// Open flags that take a whole-file share lock (flock) on the new descriptor, exclusive or shared:
// waiting for a conflicting lock, or failing with EAGAIN when O_NONBLOCK is given too.
#ifndef O_SHLOCK
#define O_SHLOCK 0x10000000
#endif
#ifndef O_EXLOCK
#define O_EXLOCK 0x20000000
#endif

namespace Platform {

// The share lock that O_SHLOCK or O_EXLOCK in `flags` asks for, taken on an open descriptor (waiting
// unless O_NONBLOCK is given too); 0 when the flags ask for none. -1 with errno when it is refused:
// the descriptor stays open, for the caller to close the way it closes its descriptors.
int TakeShareLock(int fd, int flags);

// The path the system reports for an open descriptor; false when it has none.
bool GetDescriptorPath(int fd, std::string& path);

struct FileSystemInfo {
  unsigned char id[8];  // the file system's id
  std::uint32_t type;   // its type number
};

// statfs of a path or of a descriptor; false (and `info` all zero) when it fails.
bool StatFileSystem(const char* path, FileSystemInfo& info);
bool StatFileSystem(int fd, FileSystemInfo& info);

// The type name ("ext4", "tmpfs", ...) of the file system of device `device` and type number `type`
// (as stat and statfs give them), NUL-terminated; empty when unknown.
void FileSystemTypeName(dev_t device, std::uint32_t type, char (&name)[16]);

// The type name and the source ("/dev/vda", "tmpfs", ...) of the mounted file system whose device is
// `device`, from the mount table; false when the table lists none.
bool MountOfDevice(dev_t device, std::string& type, std::string& source);

// Whether the system has a character device of number `device` (the BSD devname with S_IFCHR).
bool HasCharacterDevice(dev_t device);

namespace Detail {
// Where mount points and their type names are listed (replaceable in tests).
extern const char* MountInfoPath;
}  // namespace Detail

}  // namespace Platform

#endif
