/*
 * Gives access to a folder of a POSIX system by its path: entry names, iterators and identifiers
 * are turned into full paths, which are then handed to the system calls. An operation first
 * resolves its entry through GetPath, PathFor or ResolveNative, which leave an error in LastError
 * or set it to success, and then overwrites LastError if its system call fails. A folder object
 * with no known path carries a stored error instead, and Anchored reports it wherever the path
 * would be needed. The folder's path is kept as text, so no descriptor is held and the disk is
 * first consulted when an operation runs.
 */
#include "core/file/unix/posix_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/common/assert.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/no_destructor.h"
#include "core/common/text_conversion.h"
#include "core/common/unix/mutex.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_backup.h"
#include "core/linex/filelock.h"
#include "platform/bsd_file.h"
#include "platform/file_flags.h"

namespace {

// Shared by the whole process, so that the signal is set to be ignored once, by the first open for
// writing, whichever folder object performs it.
std::atomic<bool> SigXfszDisabled{false};

const char16_t* Text(unsigned code) { return FileError::Text(code); }

// The error of a failed system call, with the path(s) concerned.
Common::Error SystemError(const Common::LineTag& where, unsigned code, const std::string& path) {
  return posix_base_file::ConvertErrorCode(where, code, Text(code), path.c_str(), nullptr);
}
Common::Error SystemError(const Common::LineTag& where, unsigned code, const std::string& path1,
                          const std::string& path2) {
  return posix_base_file::ConvertErrorCode(where, code, Text(code), path1.c_str(), path2.c_str());
}

// A failure that did not come from the system: no errno, no path.
Common::Error PlainError(const Common::LineTag& where, unsigned code) { return FileError::Make(where, code); }

// A link that could not be made: the file system's refusal has a text of its own and no errno.
Common::Error LinkError(const Common::LineTag& where, const TextFromMessageFile& unsupported, const std::string& path,
                        const std::string& other) {
  // Reads errno as the link call left it, so nothing that could change errno may run between that
  // call and this function.
  if (errno == EOPNOTSUPP)
    return PosixTwoFilesError(where, FileError::Unsupported, GetTextFromMessageFile(unsupported), path.c_str(),
                              other.c_str());
  return SystemError(where, FileError::CreateError, path, other);
}

// The access mode is a small number inside the flags, not a set of separate bits, and O_RDONLY is
// 0. It has to be masked out and compared whole.
bool WritesTo(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }

}  // namespace

// The result is UTF-8, so names outside ASCII survive. A null name gives an empty string, which
// the path functions take as the folder itself.
std::string ConvertFileNameToAscii(const char16_t* name) {
  std::string out;
  if (name) Common::ConvertToUtf8(out, name);
  return out;
}

std::u16string ConvertFileNameFromAscii(const char* name) {
  std::u16string out;
  if (name) Common::ConvertFromUtf8(out, name);
  return out;
}

// Applies `relative` to `path` one component at a time, purely as text: links are not followed,
// and ".." drops the last component even if that is a link. With path "/srv/data", "../x//./y"
// gives "/srv/x/y". An absolute `relative` replaces the path, and null leaves it unchanged.
void GetPosixPath(std::string& path, const char* relative) {
  if (!relative) return;
  if (*relative == '/') path = "/";
  const char* p = relative;
  while (*p) {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end && *end != '/') ++end;
    const std::size_t length = static_cast<std::size_t>(end - p);
    // Repeated or trailing slashes produce an empty component, which is dropped like ".", so
    // "logs/" and "logs" give the same path.
    if (length == 0 || (length == 1 && p[0] == '.')) {
      // dropped
    } else if (length == 2 && p[0] == '.' && p[1] == '.') {
      // From "/a/b" the cut leaves "/a". From "/a" the only slash is at 0 and the result is "/",
      // so ".." cannot climb above the root.
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0)
        path = "/";
      else
        path.resize(slash);
    } else {
      // The root already ends in its separator; adding another would give "//x". An empty path
      // also gets the slash, so "x" would become "/x": callers must rule out an unanchored folder
      // before passing a relative name.
      if (path != "/") path += '/';
      path.append(p, length);
    }
    p = end;
  }
}

// The working folder is remembered from the first call that reads it successfully, so a later
// change of the process's working folder is not seen here. The caller owns the returned object,
// which is null when memory runs out.
rio_dir* OpenOSFiles() {
  // Never destroyed: folders may be opened while the program exits.
  static std::mutex lock;
  static Common::NoDestructor<std::string> workingFolder;
  MutexLocker hold(lock);
  if (workingFolder->empty()) {
    // A working folder that cannot be read is never the root: relative names then fail, absolute
    // ones still work. It is asked again at the next call.
    char* current = ::getcwd(nullptr, 0);
    // The reason is taken before anything else can change errno. A path that was returned but does
    // not start with '/' has no errno of its own, since getcwd succeeded, and is reported as
    // ENOENT.
    const int reason = current ? ENOENT : errno;
    const bool absolute = current && current[0] == '/';
    if (absolute) *workingFolder = current;
    // getcwd allocated the buffer with malloc because it was given none, so it is released with
    // free. That also covers null.
    std::free(current);
    if (!absolute) {
      Common::Error error = PlainError(COMMON_LINE_TAG, FileError::CreateError);
      error.AddPosixError(reason);
      return posix_dir::Unanchored(error);
    }
  }
  return new (std::nothrow) posix_dir(*workingFolder);
}

posix_dir::posix_dir(std::string path) : path_(std::move(path)) {}

// Makes a folder object without a path that still accepts absolute names. A `reason` that is not
// an error is replaced by a plain one: Anchored tells the two kinds of object apart by this error
// alone, and a success stored here would make the empty path look valid.
posix_dir* posix_dir::Unanchored(const Common::Error& reason) {
  posix_dir* folder = new (std::nothrow) posix_dir(std::string());
  if (folder) folder->unanchored_ = reason.IsError() ? reason : PlainError(COMMON_LINE_TAG, FileError::CreateError);
  return folder;
}

// On failure the stored reason is copied to LastError at each call, so it is reported again even
// after an absolute name has succeeded in between. On success LastError is left as it was.
bool posix_dir::Anchored() {
  if (unanchored_.IsSuccess()) return true;
  LastError = unanchored_;
  return false;
}

posix_dir::~posix_dir() {
  if (notification_) EnableNotification(nullptr);
}

// A null or empty name means the folder itself. An absolute name does not depend on path_, so it
// is resolved even in an unanchored folder. `out` is left empty on failure.
void posix_dir::GetPath(std::string& out, const char16_t* name) {
  const std::string native = ConvertFileNameToAscii(name);
  out.clear();
  if (native.empty() || native[0] != '/') {
    if (!Anchored()) return;
  }
  out = path_;
  GetPosixPath(out, native.c_str());
  LastError = Common::Success;
}

// The form of GetPath for operations that need a usable path. True means `out` is filled and
// LastError is success, which is why callers such as Remove only touch LastError when their system
// call fails. An empty path without an error, as from a folder built on an empty string, becomes
// `code`.
bool posix_dir::PathFor(std::string& out, const char16_t* name, const Common::LineTag& where, unsigned code) {
  GetPath(out, name);
  if (!out.empty()) return true;
  if (!HasError()) LastError = PlainError(where, code);
  return false;
}

// A null iterator, one of another class and one that has failed all lead to a null name, which
// ResolveNative turns into an open error.
void posix_dir::GetPath(std::string& out, i_dir::iterator* entry) {
  auto* it = dynamic_cast<stat_iterator*>(entry);
  ResolveNative(out, it && !it->HasError() ? it->GetFileName() : nullptr, COMMON_LINE_TAG);
}

void posix_dir::GetPath(std::string& out, const file_identifier* id) {
  auto* the = dynamic_cast<const the_identifier*>(id);
  ResolveNative(out, the ? the->Native() : nullptr, COMMON_LINE_TAG);
}

// Serves the names held by iterators and identifiers. Unlike a name from the caller, null here is
// an error and not the folder itself, and the folder must be anchored whatever the name is.
void posix_dir::ResolveNative(std::string& out, const char* native, const Common::LineTag& where) {
  out.clear();
  if (!native) {
    LastError = PlainError(where, FileError::OpenError);
    return;
  }
  if (!Anchored()) return;
  out = path_;
  GetPosixPath(out, native);
  LastError = Common::Success;
}

// Converted on the first call and kept, with a separator at the end: "/srv" gives "/srv/", while
// "/" stays as it is. The pointer refers to a member, so it must not be used after the folder
// object is gone. Null means there is no path.
const char16_t* posix_dir::NativePath() {
  if (path_.empty()) return nullptr;
  if (fullPath_.empty()) {
    fullPath_ = ConvertFileNameFromAscii(path_.c_str());
    if (fullPath_.empty() || fullPath_.back() != u'/') fullPath_ += u'/';
  }
  return fullPath_.c_str();
}

// Opens a file and, unless `shared`, locks it in the same call: exclusively for writing, shared
// for reading. The order is open with lock, restore blocking mode, then truncate. Returns null
// with LastError set on failure, otherwise a new object that the caller owns.
posix_file* posix_dir::Open(const std::string& path, int flags, bool shared, int mode, bool nocache) {
  // Past the file-size limit a write then fails instead of ending the process.
  if (WritesTo(flags) && !SigXfszDisabled.exchange(true)) ::signal(SIGXFSZ, SIG_IGN);
  // An existing file is emptied only once its lock is held.
  const bool deferTruncation = !shared && (flags & O_TRUNC);
  // For example, O_RDWR | O_CREAT | O_TRUNC without sharing opens with the first two. If another
  // holder has the lock, the open fails and that holder's content is untouched.
  if (deferTruncation) flags &= ~O_TRUNC;
  // O_NONBLOCK makes a lock held elsewhere fail at once instead of waiting for it. It is wanted
  // for the open alone and is taken off the descriptor again below.
  if (!shared) flags |= (WritesTo(flags) ? O_EXLOCK : O_SHLOCK) | O_NONBLOCK;
  // Close-on-exec from the start: a program started meanwhile must not keep the lock.
  const int fd = LinuxExOpen(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode & 0xFFFF));
  if (fd < 0) {
    // A held lock gets a code of its own, so that callers can tell a busy file from one that
    // cannot be opened. CreateWithFlags passes this code on unchanged.
    if (!shared && (errno == EAGAIN || errno == EBUSY))
      LastError = Common::Error(COMMON_LINE_TAG, FileError::LockError, Text(FileError::LockError)).AddPosixError(errno);
    else
      LastError = SystemError(COMMON_LINE_TAG, FileError::OpenError, path);
    return nullptr;
  }
  // Each step runs only if those before it succeeded, so errno still belongs to the step that
  // failed. posix_fadvise returns its error number instead of setting errno, hence the assignment.
  bool ok = true;
  if (!shared) {
    const int status = ::fcntl(fd, F_GETFL);
    ok = status != -1 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != -1;
  }
  // The system's page cache cannot be switched off per descriptor here; dropping what is cached is
  // the nearest equivalent.
  if (ok && nocache) ok = (errno = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED)) == 0;
  if (ok) ok = ::fcntl(fd, F_SETFD, FD_CLOEXEC) != -1;
  if (!ok) {
    // The error is built before the descriptor is closed, because closing may change errno.
    LastError = SystemError(COMMON_LINE_TAG, FileError::OpenError, path);
    LinuxExClose(fd);
    return nullptr;
  }
  posix_file* file = new (std::nothrow) posix_file(fd, shared);
  if (!file) {
    LinuxExClose(fd);
    LastError = PlainError(COMMON_LINE_TAG, FileError::OutOfMemory);
    return nullptr;
  }
  if (deferTruncation) {
    file->Truncate(0);
    if (file->HasError()) {
      Common::Error error = SystemError(COMMON_LINE_TAG, FileError::OpenError, path);
      error.SetReason(file->LastError);
      LastError = error;
      delete file;
      return nullptr;
    }
  }
  LastError = Common::Success;
  return file;
}

// The type of the key selects the GetPath overload: name, iterator or identifier. These opens
// never create a file, so the mode of 0 has no effect.
template <class Key>
posix_file* posix_dir::OpenEntry(Key key, int flags, bool shared) {
  std::string path;
  GetPath(path, key);
  return HasError() ? nullptr : Open(path, flags, shared, 0, false);
}

ri_file* posix_dir::OpenI(const char16_t* name, bool shared) { return OpenEntry(name, O_RDONLY, shared); }
ri_file* posix_dir::OpenI(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_RDONLY, shared); }
ri_file* posix_dir::OpenI(const file_identifier* id, bool shared) { return OpenEntry(id, O_RDONLY, shared); }
o_file* posix_dir::OpenO(const char16_t* name, bool shared) { return OpenEntry(name, O_WRONLY, shared); }
o_file* posix_dir::OpenO(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_WRONLY, shared); }
o_file* posix_dir::OpenO(const file_identifier* id, bool shared) { return OpenEntry(id, O_WRONLY, shared); }
rio_file* posix_dir::OpenIO(const char16_t* name, bool shared) { return OpenEntry(name, O_RDWR, shared); }
rio_file* posix_dir::OpenIO(i_dir::iterator* entry, bool shared) { return OpenEntry(entry, O_RDWR, shared); }
rio_file* posix_dir::OpenIO(const file_identifier* id, bool shared) { return OpenEntry(id, O_RDWR, shared); }

rio_file* posix_dir::Create(const char16_t* name, bool shared, const file_access_internals* attributes) {
  return CreateWithFlags(name, shared, attributes, 0, COMMON_LINE_TAG);
}

// With O_NOFOLLOW the open fails if the last component is a symbolic link, so the file a link
// points to is neither opened nor emptied. Links in the folders leading to it are still followed.
rio_file* posix_dir::CreateNoFollow(const char16_t* name, bool shared, const file_access_internals* attributes) {
  return CreateWithFlags(name, shared, attributes, O_NOFOLLOW, COMMON_LINE_TAG);
}

// Creates the file or empties an existing one, open for reading and writing. Without attributes
// the mode is 0644; the process's umask is taken off either way, and an existing file keeps its
// own mode.
rio_file* posix_dir::CreateWithFlags(const char16_t* name, bool shared, const file_access_internals* attributes,
                                     int flags, const Common::LineTag& where) {
  std::string path;
  if (!PathFor(path, name, where, FileError::CreateError)) return nullptr;
  const int mode = attributes ? static_cast<int>(attributes->mode) : 0644;
  posix_file* file = Open(path, O_RDWR | O_CREAT | O_TRUNC | flags, shared, mode, false);
  // A failed open is reported as a failed creation with the original error as its reason. Other
  // codes, such as the one for a held lock, stay visible to the caller.
  if (!file && LastError.GetCode() == FileError::OpenError) {
    Common::Error error(where, FileError::CreateError, Text(FileError::CreateError));
    error.SetReason(LastError);
    LastError = error;
  }
  return file;
}

// Only computes the path and does not check that the folder exists. A missing folder shows up at
// the first operation on the returned object.
template <class Key>
rio_dir* posix_dir::OpenDirAt(Key key) {
  std::string path;
  GetPath(path, key);
  return HasError() ? nullptr : new (std::nothrow) posix_dir(path);
}

rio_dir* posix_dir::OpenDir(const char16_t* name) { return OpenDirAt(name); }
rio_dir* posix_dir::OpenDir(i_dir::iterator* entry) { return OpenDirAt(entry); }
rio_dir* posix_dir::OpenDir(const file_identifier* id) { return OpenDirAt(id); }

// Opens the folder part of `path` and moves `path` on to the file name: for "logs/a.txt" the
// folder is "logs/" and `path` then points to "a.txt" within the caller's own string. Without a
// slash, or with null, it opens this folder and leaves `path` alone, as it does when the open
// fails.
rio_dir* posix_dir::OpenDirOfFile(const char16_t*& path) {
  const std::u16string text = path ? path : u"";
  const std::size_t slash = text.rfind(u'/');
  if (slash == std::u16string::npos) return OpenDir(u".");
  // The slash is kept in the folder part, so "/x" opens "/" and not an empty name, which would
  // mean this folder.
  rio_dir* folder = OpenDir(text.substr(0, slash + 1).c_str());
  if (folder) path += slash + 1;
  return folder;
}

// These paths are absolute and do not depend on this folder, so the call also works on an
// unanchored object.
rio_dir* posix_dir::OpenSpecialDir(file_type kind) {
  const char* path = nullptr;
  switch (kind) {
    case FT_APP_SUPPORT_DIR:
      path = "/Library/Application Support";
      break;
    case FT_HOME_DIR:
    case FT_USER_HOME_DIR:
      path = std::getenv("HOME");
      // A relative HOME would depend on the working folder, so it is refused like an unset one.
      if (!path || path[0] != '/') {
        LastError = PlainError(COMMON_LINE_TAG, FileError::OpenError);
        return nullptr;
      }
      break;
    case FT_TEMP_DIR:
      path = "/tmp";
      break;
    case FT_LOG_DIR:
      path = "/var/log";
      break;
    default:
      LastError = PlainError(COMMON_LINE_TAG, FileError::Unsupported);
      return nullptr;
  }
  return new (std::nothrow) posix_dir(path);
}

// Returns 0 for the same folder, 1 when `other` lies below this one, and 2 otherwise, including
// when this one lies below `other`. Only the path texts are compared, so two paths that reach one
// folder through a link count as different.
int posix_dir::CompareDir(i_dir* other) {
  if (!other) return 2;
  if (other == this) return 0;
  auto* folder = dynamic_cast<posix_dir*>(other);
  // An unanchored folder object holds no folder, not every folder.
  if (!folder || path_.empty() || folder->path_.empty()) return 2;
  const std::string& a = path_;
  const std::string& b = folder->path_;
  if (b.size() < a.size()) return 2;
  // The prefix must end at a separator: "/a" contains "/a/b" but not "/ab". The root already ends
  // in '/', so anything after it is below it.
  if (!a.empty() && b.size() > a.size() && b[a.size()] != '/' && a.back() != '/') return 2;
  if (b.compare(0, a.size(), a) != 0) return 2;
  return b.size() == a.size() ? 0 : 1;
}

// Orders identifiers by the bytes of their names. Those that are null, of another class or without
// a name are equal to each other and come before the rest.
int posix_dir::CompareIDs(const file_identifier* a, const file_identifier* b) {
  auto* first = dynamic_cast<const the_identifier*>(a);
  auto* second = dynamic_cast<const the_identifier*>(b);
  const char* x = first ? first->Native() : nullptr;
  const char* y = second ? second->Native() : nullptr;
  if (x && y) return std::strcmp(x, y);
  if (x) return 1;
  if (y) return -1;
  return 0;
}

// The results are in bytes: 1000 blocks of 4096 give 4096000. `free` includes blocks reserved for
// the superuser, while `available` leaves them out. On failure the three results are not written.
void posix_dir::GetDriveSize(long long& total, long long& free, long long& available) {
  if (!Anchored()) return;
  struct statfs info;
  if (::statfs(path_.c_str(), &info) != 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::ReadError, path_);
    return;
  }
  // The block counts are in fragments on this system.
  const long long block = static_cast<long long>(info.f_frsize ? info.f_frsize : info.f_bsize);
  // A file system that reports no block size gives no usable totals. The call itself succeeded, so
  // there is no errno to report.
  if (block == 0) {
    LastError = PosixFileError(COMMON_LINE_TAG, FileError::ReadError, Text(FileError::ReadError), path_.c_str());
    return;
  }
  total = block * static_cast<long long>(info.f_blocks);
  free = block * static_cast<long long>(info.f_bfree);
  available = block * static_cast<long long>(info.f_bavail);
  LastError = Common::Success;
}

// Removes a symbolic link itself and not what it points to. Folders are refused by unlink and go
// through RemoveDir, which in turn needs them to be empty.
void posix_dir::Remove(const char16_t* name) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::RemoveError)) return;
  if (::unlink(path.c_str()) != 0) LastError = SystemError(COMMON_LINE_TAG, FileError::RemoveError, path);
}

void posix_dir::RemoveDir(const char16_t* name) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::RemoveError)) return;
  if (::rmdir(path.c_str()) != 0) LastError = SystemError(COMMON_LINE_TAG, FileError::RemoveError, path);
}

// Both names are resolved against this folder. An existing file at the target is replaced in one
// step, and a target on another file system fails, since rename does not copy.
void posix_dir::Rename(const char16_t* from, const char16_t* to) {
  std::string source, target;
  if (!PathFor(source, from, COMMON_LINE_TAG, FileError::RenameError) ||
      !PathFor(target, to, COMMON_LINE_TAG, FileError::RenameError))
    return;
  if (::rename(source.c_str(), target.c_str()) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::RenameError, source, target);
}

void posix_dir::CreateDir(const char16_t* name, const file_access_internals* attributes) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::CreateError)) return;
  const mode_t mode = attributes ? static_cast<mode_t>(attributes->mode & 0xFFFF) : 0755;
  if (::mkdir(path.c_str(), mode) == 0) return;
  if (errno == EISDIR)
    LastError = Common::Error(COMMON_LINE_TAG, FileError::AlreadyExists).AddPosixError(errno);
  else
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
}

void posix_dir::SetUnixPermissions(const char16_t* name, unsigned mode) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::OpenError)) return;
  // The entry itself: a link's own permissions cannot be changed here (EOPNOTSUPP).
  if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 0xFFFF), AT_SYMLINK_NOFOLLOW) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::AccessDenied, path);
}

// Changes a symbolic link itself, not its target. By the rule of lchown, an owner or group of
// 0xFFFFFFFF, which is -1 as an id, leaves that one unchanged.
void posix_dir::SetUnixOwner(const char16_t* name, unsigned owner, unsigned group) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::OpenError)) return;
  if (::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::AccessDenied, path);
}

void posix_dir::SetAccessRights(const char16_t* name, const file_access_internals* attributes) {
  if (!attributes) {
    AssertionFailed("Access", __FILE__, __LINE__);
    return;
  }
  SetUnixPermissions(name, attributes->mode);
}

// `name` is the new entry and `target` the existing one; link takes them the other way round. Both
// are resolved against this folder.
void posix_dir::CreateHardLink(const char16_t* name, const char16_t* target) {
  std::string path, existing;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::CreateError) ||
      !PathFor(existing, target, COMMON_LINE_TAG, FileError::CreateError))
    return;
  if (::link(existing.c_str(), path.c_str()) != 0)
    LastError = LinkError(COMMON_LINE_TAG, TEXT_FILE_HARDLINKS_UNSUPPORTED_ERROR, path, existing);
}

// The target is stored as given, without being resolved: "../x" stays "../x" and is later read
// relative to the folder containing the link. It need not exist. The last two parameters have no
// effect.
void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target, file_type, const file_access_internals*) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::CreateError)) return;
  const std::string stored = ConvertFileNameToAscii(target);
  if (::symlink(stored.c_str(), path.c_str()) != 0)
    LastError = LinkError(COMMON_LINE_TAG, TEXT_FILE_SYMLINKS_UNSUPPORTED_ERROR, path, stored);
}

// Sockets are made by binding one, the other kinds by mknod. The device numbers matter for
// character and block devices only.
void posix_dir::CreateDeviceNode(const char16_t* name, file_type kind, unsigned mode, unsigned major, unsigned minor) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::CreateError)) return;
  mode_t type;
  switch (kind) {
    case FT_REGULAR:
      type = S_IFREG;
      break;
    case FT_CHAR_DEVICE:
      type = S_IFCHR;
      break;
    case FT_BLOCK_DEVICE:
      type = S_IFBLK;
      break;
    case FT_FIFO:
      type = S_IFIFO;
      break;
    case FT_SOCKET:
      CreateSocketNode(path, mode);
      return;
    default:
      LastError = PlainError(COMMON_LINE_TAG, FileError::CreateError);
      return;
  }
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops any file type
  // contained in `mode`, which could otherwise mix with the type chosen above.
  if (::mknod(path.c_str(), (static_cast<mode_t>(mode) & 07777) | type, makedev(major, minor)) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
}

// Binding a socket to the path creates its entry, and the entry stays after the socket is closed.
// The descriptor is therefore needed only for the bind.
void posix_dir::CreateSocketNode(const std::string& path, unsigned mode) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // A path that does not fit the address is refused, never cut or written past it.
  if (path.size() >= sizeof address.sun_path) {
    // No system call has failed here, so errno is set by hand for the error built from it. The
    // comparison includes equality because the terminating zero needs a byte too.
    errno = ENAMETOOLONG;
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
    return;
  }
  // The address ends after the path's terminating zero: its length is the offset of sun_path plus
  // the path plus one, so "/tmp/s" adds 7 bytes to the offset.
  const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size() + 1);
  if (::bind(sock, reinterpret_cast<const struct sockaddr*>(&address), length) != 0) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
    const int saved = errno;
    ::close(sock);
    errno = saved;
    return;
  }
  ::close(sock);
  // bind takes no mode and applies the umask, so the requested permissions are set afterwards. If
  // this fails, the node remains in place.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode) & 07777) != 0)
    LastError = SystemError(COMMON_LINE_TAG, FileError::CreateError, path);
}

// The code decides which record type the argument is cast to, without a check, so a caller must
// pass the record that belongs to its code. Codes not handled here go to the base class.
void posix_dir::IOCTL(ioctl_argument& argument) {
  switch (argument.code) {
    case ControlCode::GetEntryFlags:
    case ControlCode::SetEntryFlags: {
      const bool get = argument.code == ControlCode::GetEntryFlags;
      auto& record = static_cast<ioctl_entry_flags&>(argument);
      std::string path;
      if (!PathFor(path, record.name, COMMON_LINE_TAG, FileError::RestoreError)) return;
      std::uint32_t flags = 0;
      const int result =
          get ? Platform::GetEntryFlags(path.c_str(), flags) : Platform::SetEntryFlags(path.c_str(), record.flags);
      if (result != 0) {
        LastError = SystemError(COMMON_LINE_TAG, FileError::RestoreError, path);
        return;
      }
      // The caller's record is written only once the flags have been read, so a failure leaves it
      // as it was.
      if (get) record.flags = flags;
      LastError = Common::Success;
      return;
    }
    case ControlCode::SetEntryTimes:
      SetEntryTimes(static_cast<ioctl_entry_times&>(argument), COMMON_LINE_TAG);
      return;
    case ControlCode::VolumeDevice:
      VolumeDevice(static_cast<ioctl_volume_device&>(argument), COMMON_LINE_TAG);
      return;
    case ControlCode::FileSystemType:
      FileSystemType(static_cast<ioctl_file_system_type&>(argument), COMMON_LINE_TAG);
      return;
    case ControlCode::Backup: {
      const auto& record = static_cast<const ioctl_backup&>(argument);
      LastError = PosixBackupFile(this, record.entry, record.params);
      return;
    }
    case ControlCode::Restore: {
      const auto& record = static_cast<const ioctl_restore&>(argument);
      // Checked first because NativePath is null for a folder without a path, and the restore
      // needs the path to name the entry in its errors.
      if (!Anchored()) return;
      LastError = PosixRestoreFile(this, NativePath(), record.name, record.params);
      return;
    }
    default:
      rio_dir::IOCTL(argument);
      return;
  }
}

// Sets both times of an entry from values in milliseconds. Symbolic links are refused as
// unsupported, which is why the entry's type is read before the times are set.
void posix_dir::SetEntryTimes(const ioctl_entry_times& record, const Common::LineTag& where) {
  std::string path;
  if (!PathFor(path, record.name, where, FileError::ReadError)) return;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    LastError = SystemError(where, FileError::ReadError, path);
    return;
  }
  if (S_ISLNK(status.st_mode)) {
    LastError = PlainError(where, FileError::Unsupported);
    return;
  }
  // Never through a link put in the entry's place meanwhile.
  struct timespec times[2];
  SetTimesOfMilliseconds(times, record.modification, record.access);
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    LastError = Common::Error(where, FileError::WriteError, Text(FileError::WriteError));
    return;
  }
  LastError = Common::Success;
}

namespace {

// The folder's path as the volume queries take it: with a trailing '/', unless it is one character.
std::string VolumeQueryPath(const std::string& path) {
  std::string out = path.empty() ? std::string("/") : path;
  if (out.size() != 1 && out.back() != '/') out += '/';
  return out;
}

}  // namespace

// Returns an empty string when the source has no ':' or '/' or no slash after the volume name; the
// caller then keeps the device it has.
std::string LifsDeviceNode(const std::string& mountSource) {
  // msdos://disk4s1/Untitled: the node is /dev/disk4s1.
  const std::size_t j = mountSource.find_first_of(":/");
  if (j == std::string::npos) return std::string();
  // In the example the ':' is at 5, so the search starts at 8, just past "://", and finds the
  // slash at 15. The piece from 7 up to there is "/disk4s1", whose leading slash joins it to
  // "/dev".
  const std::size_t end = mountSource.find('/', j + 3);
  if (end == std::string::npos) return std::string();
  return "/dev" + mountSource.substr(j + 2, end - (j + 2));
}

// Finds the device number of the volume holding the folder. It starts from the number stat reports
// and replaces it with that of the mounted device node where the mount table leads to one.
void posix_dir::VolumeDevice(ioctl_volume_device& record, const Common::LineTag& where) {
  if (!Anchored()) return;
  std::string path = VolumeQueryPath(path_);
  struct stat status;
  // A folder that does not exist (any more) is on the volume of its nearest existing ancestor.
  while (::stat(path.c_str(), &status) != 0) {
    // Only a missing component is a reason to try the parent; another failure, such as denied
    // access, ends the search. So does reaching the root, where no parent is left.
    if ((errno != ENOENT && errno != ENOTDIR) || path.size() <= 2) {
      LastError = PlainError(where, FileError::Unsupported);
      return;
    }
    // The path ends in '/', and the name before it has at least one character, so the parent's
    // slash is at size - 3 or earlier. For "/a/b/" the search starts at 2 and leaves "/a/", and
    // the next round leaves "/".
    const std::size_t slash = path.rfind('/', path.size() - 3);
    if (slash == std::string::npos) {
      LastError = PlainError(where, FileError::Unsupported);
      return;
    }
    path.resize(slash + 1);
  }
  // This number is kept if the mount is not found or its source names no node that can be read.
  dev_t device = status.st_dev;
  std::string type, source;
  if (Platform::MountOfDevice(device, type, source)) {
    struct stat node;
    if (type == "lifs") {
      const std::string dev = LifsDeviceNode(source);
      if (!dev.empty() && ::stat(dev.c_str(), &node) == 0) device = node.st_rdev;
    } else if (!Platform::HasCharacterDevice(device) && !source.empty() && source[0] == '/' &&
               ::stat(source.c_str(), &node) == 0) {
      // Only an absolute source names a node; "tmpfs" and the like would be looked up in the
      // working folder.
      device = node.st_rdev;
    }
  }
  // Points into this folder object, so the record's path must not be used after the object is
  // destroyed.
  record.path = NativePath();
  record.major = major(device);
  record.minor = minor(device);
  LastError = Common::Success;
}

void posix_dir::FileSystemType(ioctl_file_system_type& record, const Common::LineTag& where) {
  if (!Anchored()) return;
  const std::string path = VolumeQueryPath(path_);
  struct statfs info;
  if (::statfs(path.c_str(), &info) != 0) {
    LastError = SystemError(where, FileError::Unsupported, path);
    return;
  }
  // The system names file systems by number; the mount table gives the name.
  struct stat status;
  char name[16] = {0};
  // If stat fails, 0 is passed as the device, and the type number from statfs is what remains to
  // name the file system by.
  Platform::FileSystemTypeName(::stat(path.c_str(), &status) == 0 ? status.st_dev : 0,
                               static_cast<std::uint32_t>(info.f_type), name);
  std::size_t i = 0;
  // At most 15 characters are copied in upper case, so "ext4" becomes "EXT4", and the terminating
  // zero always has a place. The cast matters because toupper is undefined for negative values.
  for (; i < sizeof name - 1 && name[i]; ++i)
    record.name[i] = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(name[i])));
  record.name[i] = 0;
}

// Lists the entries of the folder. The open listing is handed to the iterator, and is closed here
// only if no iterator could be made.
i_dir::iterator* posix_dir::GetIterator() {
  if (!Anchored()) return nullptr;
  DIR* listing = ::opendir(path_.c_str());
  if (!listing) {
    LastError = SystemError(COMMON_LINE_TAG, FileError::OpenError, path_);
    return nullptr;
  }
  i_dir::iterator* it = CreateIterator(path_.c_str(), listing);
  if (!it) {
    ::closedir(listing);
    LastError = PlainError(COMMON_LINE_TAG, FileError::OutOfMemory);
    return nullptr;
  }
  LastError = Common::Success;
  return it;
}

// A self iterator reports the failure of its construction in its own LastError. This moves the
// error to the folder, so the caller gets either an iterator without an error or null with the
// folder's LastError set. The failed iterator is deleted here.
i_dir::iterator* posix_dir::TakeIteratorError(i_dir::iterator* it) {
  if (!it) {
    LastError = PlainError(COMMON_LINE_TAG, FileError::OutOfMemory);
    return nullptr;
  }
  LastError = it->LastError;
  it->LastError = Common::Success;
  if (HasError()) {
    delete it;
    return nullptr;
  }
  return it;
}

i_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
  std::string path;
  if (!PathFor(path, name, COMMON_LINE_TAG, FileError::OpenError)) return nullptr;
  return TakeIteratorError(CreateSelfIterator(path.c_str()));
}

// The identifier's name is appended as it is instead of going through GetPosixPath, so it is not
// split or interpreted. The root is again the case that needs no extra separator.
i_dir::iterator* posix_dir::GetIterator(const file_identifier* id) {
  auto* the = dynamic_cast<const the_identifier*>(id);
  const char* native = the ? the->Native() : nullptr;
  if (!native) {
    LastError = PlainError(COMMON_LINE_TAG, FileError::OpenError);
    return nullptr;
  }
  if (!Anchored()) return nullptr;
  std::string path = path_;
  if (path != "/") path += '/';
  path += native;
  return TakeIteratorError(CreateSelfIterator(path.c_str()));
}

// Describes the folder itself, whereas GetIterator without arguments walks through its entries.
i_dir::iterator* posix_dir::GetSelfIterator() {
  if (!Anchored()) return nullptr;
  return TakeIteratorError(CreateSelfIterator(path_.c_str()));
}

i_dir::iterator* posix_dir::CreateIterator(const char* path, DIR* listing) {
  return new (std::nothrow) posix_dir::iterator(path, listing);
}

i_dir::iterator* posix_dir::CreateSelfIterator(const char* path) {
  return new (std::nothrow) posix_dir::self_iterator(path);
}
