/*
 * Helpers built on the folder and file interfaces: creating a folder with its missing parents,
 * copying one stream into another, passing file flags through IOCTL, and reading the wall clock.
 * Failures travel as returned Common::Error values; TakeLastError moves them off the object they
 * arose on, so that the object can be used again. CreateDirRecursive relies on this, since it
 * tries the same folder more than once.
 */
#include "core/file/utils.h"

#include <errno.h>
#include <sys/time.h>

#include <memory>
#include <new>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"

namespace {

bool HasAlreadyExists(const Common::Error& error) {
  // The code may sit below the top error, for instance as the reason of a general creation error,
  // so the whole chain is searched.
  for (Common::Error e = error; e.IsError(); e = e.GetReason())
    if (e.GetCode() == FileError::AlreadyExists) return true;
  return false;
}

// An existing entry counts as created whatever its type; CreateDirRecursive checks at its end that
// the target really is a folder.
bool Created(const Common::Error& error) { return error.IsSuccess() || HasAlreadyExists(error); }

// Whether the folder exists as a folder, or as a link that leads to one. Leaves no error on `dir`.
bool IsExistingFolder(rio_dir* dir) {
  bool folder = false;
  if (std::unique_ptr<i_dir::iterator> self{dir->GetSelfIterator()}) {
    const file_type type = self->FileType();
    if (IsDirectoryType(type)) {
      folder = true;
    } else if (type == FT_SYMLINK) {
      // Listing follows the link.
      std::unique_ptr<i_dir::iterator> listing{dir->GetIterator()};
      folder = listing != nullptr;
    }
  }
  dir->LastError = Common::Success;
  return folder;
}

Common::Error NotAFolder(rio_dir* dir) {
  std::string path;
  if (const char16_t* full = dir->FullPath()) Common::ConvertToUtf8(path, full);
  // "/a/b/" becomes "/a/b", while the root "/" keeps its only character.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return PosixFileError(COMMON_LINE_TAG, FileError::CreateError, FileError::Text(FileError::CreateError),
                        path.c_str())
      .AddPosixError(ENOTDIR);
}

// The folder's own creation, and the error it left.
Common::Error CreateItself(rio_dir* dir, const file_access_internals* attributes) {
  dir->CreateDir(u".", attributes);
  return TakeLastError(*dir);
}

}  // namespace

Common::Error CreateDirRecursive(rio_dir* dir, const file_access_internals* attributes) {
  if (IsExistingFolder(dir)) return Common::Success;

  // Every folder object opened on the way up; `dir` itself is the caller's.
  std::vector<std::unique_ptr<rio_dir>> opened;
  // Raw pointers to these folders stay valid when the vector grows, because only the owning
  // pointers are moved.
  opened.emplace_back(dir->OpenDir(u".."));
  rio_dir* parent = opened.back().get();
  Common::Error error = CreateItself(dir, attributes);

  if (!Created(error)) {
    // Walk up to the first folder that exists (or can be made), then make the rest downwards.
    std::vector<rio_dir*> missing{dir};
    bool reachedExisting = false;
    // With only "/a" present and "/a/b/c/d" wanted, d and c fail and are put on the list, then b
    // is created and ends the walk. The loop below goes through the list backwards, c before d,
    // since a folder can only be made once its parent is there.
    while (parent) {
      // At the root the parent is the folder itself: nothing above it to create.
      const char16_t* full = parent->FullPath();
      if (parent->CompareDir(missing.back()) != 1 || !full || !*full) break;
      error = CreateItself(parent, attributes);
      if (Created(error)) {
        reachedExisting = true;
        break;
      }
      missing.push_back(parent);
      opened.emplace_back(parent->OpenDir(u".."));
      parent = opened.back().get();
    }
    // This is the error of the last attempt, made on the highest folder tried, not the one `dir`
    // itself gave at first.
    if (!reachedExisting) return error;
    for (std::size_t i = missing.size(); i-- > 0;) {
      error = CreateItself(missing[i], attributes);
      if (!Created(error)) return error;
    }
  }
  // "Already exists" is also what a file or a dangling link in the folder's place gives.
  if (!IsExistingFolder(dir)) return NotAFolder(dir);
  return Common::Success;
}

Common::Error SimpleCopyFile(i_file* from, o_file* to, long long& copied, std::size_t bufferSize) {
  copied = 0;
  if (!from)
    return Common::Error(COMMON_LINE_TAG, FileError::ReadError, FileError::Text(FileError::ReadError));
  if (!to) return Common::Error(COMMON_LINE_TAG, FileError::WriteError, FileError::Text(FileError::WriteError));
  std::unique_ptr<char[]> buffer{new (std::nothrow) char[bufferSize]};
  if (!buffer) return FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
  for (;;) {
    std::size_t done = 0;
    from->Read(buffer.get(), bufferSize, done);
    if (from->HasError()) return TakeLastError(*from);
    if (done == 0) break;
    to->Write(buffer.get(), done);
    if (to->HasError()) return TakeLastError(*to);
    // Counted only after the write succeeded, so on failure `copied` covers just the blocks
    // written without an error.
    copied += static_cast<long long>(done);
    // A short read is taken as the end, so `from` has to fill the buffer as long as it has data.
    // With a buffer of 4096 bytes, 10000 bytes arrive as 4096, 4096 and 1808, and no further read
    // follows.
    if (done != bufferSize) break;
  }
  return Common::Success;
}

Common::Error SimpleCopyFile(i_file* from, o_file* to, std::size_t bufferSize) {
  long long copied = 0;
  return SimpleCopyFile(from, to, copied, bufferSize);
}

Common::Error GetExt2Flags(rio_dir* dir, const char16_t* name, unsigned& flags) {
  std::unique_ptr<i_file> file{dir->OpenI(name, true)};
  if (!file) return TakeLastError(*dir);
  ioctl_file_flags argument{};
  argument.code = ControlCode::GetExt2FileFlags;
  argument.flags = 0;
  file->IOCTL(argument);
  flags = argument.flags;
  // The error is taken before `file` is destroyed on return.
  return TakeLastError(*file);
}

Common::Error GetMacFlags(o_dir* dir, const char16_t* name, unsigned& flags) {
  ioctl_entry_flags argument{};
  argument.code = ControlCode::GetEntryFlags;
  argument.name = name;
  argument.flags = 0;
  dir->IOCTL(argument);
  flags = argument.flags;
  return TakeLastError(*dir);
}

Common::Error SetMacFlags(o_dir* dir, const char16_t* name, unsigned flags) {
  ioctl_entry_flags argument{};
  argument.code = ControlCode::SetEntryFlags;
  argument.name = name;
  argument.flags = flags;
  dir->IOCTL(argument);
  return TakeLastError(*dir);
}

Common::Error SetMacFlags(file_object* file, unsigned flags) {
  ioctl_file_flags argument{};
  argument.code = ControlCode::SetFileFlags;
  argument.flags = flags;
  file->IOCTL(argument);
  return TakeLastError(*file);
}

long long CurrentTime() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  // WaitFor in the notification code adds its delay to this value and passes the sum to
  // pthread_cond_timedwait, which by default measures against the wall clock; a monotonic clock
  // here would break those deadlines.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}
