/*
 * Imitates the flag calls with lstat and fstat, which only establish that the entry exists and
 * supply errno when they fail.
 */
#include "platform/file_flags.h"

#include <errno.h>
#include <sys/stat.h>

namespace Platform {

namespace {
int SetFlags(int exists, std::uint32_t flags) {
  // Existence is checked first: a missing entry keeps the errno of its stat call even when the
  // flags are not 0.
  if (exists != 0) return -1;
  if (flags == 0) return 0;
  errno = ENOTSUP;
  return -1;
}
}  // namespace

int GetEntryFlags(const char* path, std::uint32_t& flags) {
  struct stat status;
  if (::lstat(path, &status) != 0) return -1;
  flags = 0;
  return 0;
}

int SetEntryFlags(const char* path, std::uint32_t flags) {
  struct stat status;
  return SetFlags(::lstat(path, &status), flags);
}

int GetDescriptorFlags(int fd, std::uint32_t& flags) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  flags = 0;
  return 0;
}

int SetDescriptorFlags(int fd, std::uint32_t flags) {
  struct stat status;
  return SetFlags(::fstat(fd, &status), flags);
}

}  // namespace Platform
