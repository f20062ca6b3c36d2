/*
 * Answers questions about files, locks and mounts from Linux sources: flock, the descriptor links
 * in /proc, statfs and the mount table. FileSystemTypeName asks MountOfDevice first and falls back
 * to the built-in type numbers when the table has no matching device. Only the mount table's path
 * is shared state; the table is read anew for each lookup, so later mounts are seen.
 */
#include "platform/bsd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace Platform {

namespace Detail {
const char* MountInfoPath = "/proc/self/mountinfo";
}

int TakeShareLock(int fd, int flags) {
  const int lockFlags = flags & (O_SHLOCK | O_EXLOCK);
  if (!lockFlags) return 0;
  // The exclusive lock wins when both flags are given.
  int operation = (lockFlags & O_EXLOCK) ? LOCK_EX : LOCK_SH;
  if (flags & O_NONBLOCK) operation |= LOCK_NB;
  int result;
  // A signal can interrupt a waiting flock, so EINTR repeats the call. Another error, such as a
  // conflict under LOCK_NB, ends the loop with errno left for the caller.
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool GetDescriptorPath(int fd, std::string& path) {
  if (fd < 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  // readlink cuts a long target without an error and adds no NUL, so a result that fills the
  // buffer counts as cut: at most 4095 bytes are accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  path.assign(target, static_cast<std::size_t>(n));
  return true;
}

namespace {

// Names of a few type numbers, for files whose device the mount table does not list (btrfs
// subvolumes).
const char* NameOfType(std::uint32_t type) {
  switch (type) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlay";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case 0xFE534D42: return "smb3";
    default: return "";
  }
}

}  // namespace

namespace {

// A field of the mount table with its octal escapes ("\040" for a space) undone.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit ends at 3 so that the value fits a byte: "\040" gives 0 * 64 + 4 * 8 + 0 =
      // 32, a space, and "\377" gives 255. A backslash without three such digits is copied as it
      // is.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

bool MountOfDevice(dev_t device, std::string& type, std::string& source) {
  std::ifstream table(Detail::MountInfoPath);
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(table, line)) {
    // "id parent major:minor root mount-point options [optional fields] - type source super-options"
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    const auto third = line.find(' ', second + 1);
    // The whole field is compared, so "8:1" does not match "8:10".
    if (third == std::string::npos || line.compare(second + 1, third - second - 1, wanted) != 0) continue;
    // The number of optional fields varies, so the type is found from the separator and not by
    // counting fields.
    const auto separator = line.find(" - ", third);
    if (separator == std::string::npos) continue;
    const auto typeStart = separator + 3;
    const auto typeEnd = line.find(' ', typeStart);
    // A length of npos takes the rest of the line, for a record that ends after the type.
    type = Unescape(line.substr(typeStart, typeEnd == std::string::npos ? typeEnd : typeEnd - typeStart));
    source.clear();
    if (typeEnd != std::string::npos) {
      const auto sourceEnd = line.find(' ', typeEnd + 1);
      source = Unescape(line.substr(typeEnd + 1, sourceEnd == std::string::npos ? sourceEnd : sourceEnd - typeEnd - 1));
    }
    return true;
  }
  return false;
}

// The mount whose device is `device` in the mount table names the type.
void FileSystemTypeName(dev_t device, std::uint32_t type, char (&name)[16]) {
  std::string mounted, source;
  // snprintf cuts a name to 15 characters and its NUL.
  if (MountOfDevice(device, mounted, source))
    std::snprintf(name, sizeof name, "%s", mounted.c_str());
  else
    std::snprintf(name, sizeof name, "%s", NameOfType(type));
}

bool HasCharacterDevice(dev_t device) {
  char path[64];
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(device), minor(device));
  return ::access(path, F_OK) == 0;
}

namespace {
void Fill(const struct statfs& fs, FileSystemInfo& info) {
  static_assert(sizeof fs.f_fsid == sizeof info.id, "file-system id size");
  std::memcpy(info.id, &fs.f_fsid, sizeof info.id);
  // The cast keeps the low 32 bits, so a number with the top bit set, such as 0xFF534D42, matches
  // its case in NameOfType even where f_type is signed.
  info.type = static_cast<std::uint32_t>(fs.f_type);
}
}  // namespace

bool StatFileSystem(const char* path, FileSystemInfo& info) {
  std::memset(&info, 0, sizeof info);
  struct statfs fs;
  if (::statfs(path, &fs) != 0) return false;
  Fill(fs, info);
  return true;
}

bool StatFileSystem(int fd, FileSystemInfo& info) {
  std::memset(&info, 0, sizeof info);
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  Fill(fs, info);
  return true;
}

}  // namespace Platform
