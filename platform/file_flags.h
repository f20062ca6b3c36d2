#ifndef PLATFORM_FILE_FLAGS_H
#define PLATFORM_FILE_FLAGS_H

// The BSD file flags of an entry (st_flags: immutable, hidden, ...), read and set like
// lstat/fstat and lchflags/fchflags: 0, or -1 with errno. This system has no such flags: every
// entry reads as 0, and setting 0 succeeds while any other value fails with ENOTSUP. The entry must
// exist (a link itself, not its target).

#include <cstdint>

namespace Platform {

int GetEntryFlags(const char* path, std::uint32_t& flags);
int SetEntryFlags(const char* path, std::uint32_t flags);
int GetDescriptorFlags(int fd, std::uint32_t& flags);
int SetDescriptorFlags(int fd, std::uint32_t flags);

}  // namespace Platform

#endif
