/*
 * Describes directory entries with lstat and readdir: stat_iterator holds the shared state and the
 * attribute getters, self_iterator stands for one path, and iterator walks an open listing.
 * Getters go through Stat, which calls the derived class's StatFile; the listing runs lstat anew
 * each time, while self_iterator relies on the one made by its constructor. Once LastError is set,
 * Stat fails and the getters built on it give fallback values. Names, allocated sizes and link
 * targets are cached, so Clear must run before the listing moves on.
 */
#include <errno.h>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <new>

#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"

namespace {

long long Milliseconds(const struct timespec& time) {
  // For a time before 1970 tv_nsec still counts forwards: -1 s and 500000000 ns give -1000 + 500 =
  // -500.
  return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

file_type TypeOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return FT_FIFO;
    case S_IFCHR: return FT_CHAR_DEVICE;
    case S_IFDIR: return FT_DIRECTORY;
    case S_IFBLK: return FT_BLOCK_DEVICE;
    case S_IFREG: return FT_REGULAR;
    case S_IFLNK: return FT_SYMLINK;
    case S_IFSOCK: return FT_SOCKET;
    default: return FT_REGULAR;
  }
}

}  // namespace

// --- stat_iterator ---

void posix_dir::stat_iterator::Clear() {
  name_.clear();
  linkTarget_.clear();
  statusKnown_ = false;
  linkPath_.clear();
  linkState_ = 0;
  allocatedSize_ = 0;
  allocatedSizeKnown_ = false;
}

void posix_dir::stat_iterator::DoStat(const char* path) {
  if (::lstat(path, &status_) != 0) {
    statusKnown_ = false;
    LastError = posix_base_file::ConvertErrorCode(COMMON_LINE_TAG, FileError::ReadError,
                                                  FileError::Text(FileError::ReadError), path, nullptr);
    return;
  }
  LastError = Common::Success;
  statusKnown_ = true;
  if (S_ISLNK(status_.st_mode)) {
    // Kept for SymbolicLinkTarget, which reads the link only on demand; state 0 means not read
    // yet, 1 read, -1 unreadable.
    linkPath_ = path;
    linkState_ = 0;
  }
}

bool posix_dir::stat_iterator::Stat() {
  StatFile();
  return !HasError() && statusKnown_;
}

void posix_dir::stat_iterator::DoAcquireAllocatedSize(const char*) {
  if (HasError() || allocatedSizeKnown_) return;
  // No attribute interface for the allocated size here: the status's block count is it.
  StatFile();
  if (HasError() || !statusKnown_) return;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes, and a sparse file can come out below its st_size.
  allocatedSize_ = static_cast<long long>(status_.st_blocks) * 512;
  allocatedSizeKnown_ = true;
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  const char* native = GetFileName();
  if (!native) return nullptr;
  return the_identifier::Make(FileName(), native, static_cast<unsigned>(std::strlen(native) + 1));
}

const char16_t* posix_dir::stat_iterator::FileName() {
  // An empty name_ means not converted yet. Without a native name the result is an empty text, not
  // null.
  if (name_.empty()) {
    if (const char* native = GetFileName()) name_ = ConvertFileNameFromAscii(native);
  }
  return name_.c_str();
}

long long posix_dir::stat_iterator::Size() { return Stat() ? static_cast<long long>(status_.st_size) : 0; }

long long posix_dir::stat_iterator::SizeOnDisk() {
  AcquireAllocatedSize();
  return !HasError() && allocatedSizeKnown_ ? allocatedSize_ : 0;
}

file_type posix_dir::stat_iterator::FileType() { return Stat() ? TypeOfMode(status_.st_mode) : FT_REGULAR; }

long long posix_dir::stat_iterator::ModificationTime() { return Stat() ? Milliseconds(status_.st_mtim) : 0; }

long long posix_dir::stat_iterator::StatusChangeTime() { return Stat() ? Milliseconds(status_.st_ctim) : 0; }

long long posix_dir::stat_iterator::AccessTime() { return Stat() ? Milliseconds(status_.st_atim) : 0; }

std::uint32_t posix_dir::stat_iterator::UnixPermissions() {
  // The mask keeps the type bits too: a regular file with mode 0644 gives octal 0100644. No masked
  // value can equal the failure value 0xFFFFFFFF.
  return Stat() ? static_cast<std::uint32_t>(status_.st_mode & 0xFFFF) : 0xFFFFFFFFu;
}

bool posix_dir::stat_iterator::IsHidden() {
  if (HasError()) return true;
  const char* native = GetFileName();
  return !native || native[0] == '.';
}

std::uint32_t posix_dir::stat_iterator::OwnerID() { return Stat() ? status_.st_uid : 0xFFFFFFFFu; }

std::uint32_t posix_dir::stat_iterator::GroupID() { return Stat() ? status_.st_gid : 0xFFFFFFFFu; }

std::uint32_t posix_dir::stat_iterator::HardLinkCount() {
  return Stat() ? static_cast<std::uint32_t>(status_.st_nlink) : 1;
}

// st_rdev is the device that a device node stands for; the one the file lies on is st_dev.
std::uint32_t posix_dir::stat_iterator::DeviceMajor() { return Stat() ? major(status_.st_rdev) : 0; }

std::uint32_t posix_dir::stat_iterator::DeviceMinor() { return Stat() ? minor(status_.st_rdev) : 0; }

std::uint64_t posix_dir::stat_iterator::InodeId() { return Stat() ? static_cast<std::uint64_t>(status_.st_ino) : 0; }

const char16_t* posix_dir::stat_iterator::SymbolicLinkTarget() {
  if (!Stat() || !S_ISLNK(status_.st_mode)) return nullptr;
  if (linkState_ == 1) return linkTarget_.c_str();
  if (linkState_ == -1) return nullptr;
  char buffer[4096];
  // readlink appends no terminating zero, so one byte of the buffer is held back for it.
  const ssize_t length = ::readlink(linkPath_.c_str(), buffer, sizeof buffer - 1);
  if (length < 1) {
    linkState_ = -1;
    return nullptr;
  }
  buffer[length] = '\0';
  // A text handed out earlier for this entry stays valid while the link is unchanged.
  const std::u16string target = ConvertFileNameFromAscii(buffer);
  if (target != linkTarget_) linkTarget_ = target;
  const std::size_t slash = linkPath_.rfind('/');
  // From here linkPath_ no longer names the link but what GetPosixPath makes of its folder and the
  // target: "/a/b/link" starts from "/a/b", "/link" from "/". State 1 keeps later calls from
  // running readlink on that new path until DoStat stores the link's own again.
  std::string resolved = slash == std::string::npos || slash == 0 ? std::string("/") : linkPath_.substr(0, slash);
  GetPosixPath(resolved, buffer);
  linkPath_ = resolved;
  linkState_ = 1;
  return linkTarget_.c_str();
}

// --- self_iterator ---

posix_dir::self_iterator::self_iterator(const char* path) : path_(path ? path : "") {
  const std::size_t slash = path_.rfind('/');
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name_.empty()) name_ = "/";
  DoStat(path_.c_str());
}

void posix_dir::self_iterator::Next() {
  if (!HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
}

void posix_dir::self_iterator::StatFile() {
  if (!HasError() && !StatusKnown()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
}

// --- iterator (listing) ---

posix_dir::iterator::iterator(const std::string& path, DIR* listing)
    : path_(path), listing_(listing), folder_(path.c_str()) {
  // Only path_ gets the slash; folder_ was built from the path as given. With a trailing slash
  // lstat would follow a link and describe its target, and FileType could not tell that the folder
  // was reached through one.
  if (path_ != "/") path_ += '/';
  Next();
}

posix_dir::iterator::~iterator() {
  if (listing_) ::closedir(listing_);
}

void posix_dir::iterator::Next() {
  if (HasError()) return;
  Clear();
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    current_ = ::readdir(listing_);
    if (!current_) break;
    const char* name = current_->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return;
  }
  LastError = posix_base_file::ConvertErrorCode(COMMON_LINE_TAG, FileError::EndOfFile,
                                                FileError::Text(FileError::EndOfFile), path_.c_str(), nullptr);
}

void posix_dir::iterator::StatFile() {
  if (HasError()) return;
  if (!current_) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
    return;
  }
  DoStat(EntryPath().c_str());
}

void posix_dir::iterator::AcquireAllocatedSize() {
  if (!current_) {
    if (!HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
    return;
  }
  DoAcquireAllocatedSize(EntryPath().c_str());
}

file_type posix_dir::iterator::FileType() {
  // Runs first because its Stat fills the status whose st_dev is compared below; on failure it
  // gives FT_REGULAR, so the comparison is not reached.
  const file_type type = stat_iterator::FileType();
  if (type != FT_DIRECTORY) return type;
  // A folder on another device than the listed folder is a mount point, unless the listed folder is
  // itself reached through a link.
  const bool folderKnown = folder_.StatusKnown();
  if (folderKnown && S_ISLNK(folder_.Status().st_mode)) return type;
  const dev_t folderDevice = folderKnown ? folder_.Status().st_dev : 0;
  return Status().st_dev != folderDevice ? FT_MOUNT_POINT : type;
}
