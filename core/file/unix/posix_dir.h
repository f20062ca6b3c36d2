#ifndef CORE_FILE_UNIX_POSIX_DIR_H
#define CORE_FILE_UNIX_POSIX_DIR_H

// The folders of the operating system. Every folder object keeps its own absolute, normalised path,
// so folder objects are independent of each other and of the object that opened them; opening one
// touches nothing on disk. Names cross the interfaces as UTF-16 and reach the system as UTF-8.
//
// Opening a file with `shared` false takes a whole-file lock without waiting (shared for reading,
// exclusive for writing) and holds it while the file lives; an open that asked for truncation empties
// the file only once the lock is held.

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/file/control_codes.h"
#include "core/file/dir.h"
#include "core/file/unix/posix_file.h"

class posix_dir : public rio_dir {
 public:
  class stat_iterator;
  class iterator;
  class self_iterator;

  // `path` is taken as it is.
  explicit posix_dir(std::string path);
  // A folder object without a folder of its own (the working folder when it cannot be read): it
  // reaches absolute paths, and refuses relative names and every operation on itself with `reason`.
  static posix_dir* Unanchored(const Common::Error& reason);
  ~posix_dir() override;

  ri_file* OpenI(const char16_t* name, bool shared) override;
  ri_file* OpenI(i_dir::iterator* entry, bool shared) override;
  ri_file* OpenI(const file_identifier* id, bool shared) override;
  o_file* OpenO(const char16_t* name, bool shared) override;
  o_file* OpenO(i_dir::iterator* entry, bool shared) override;
  o_file* OpenO(const file_identifier* id, bool shared) override;
  rio_file* OpenIO(const char16_t* name, bool shared) override;
  rio_file* OpenIO(i_dir::iterator* entry, bool shared) override;
  rio_file* OpenIO(const file_identifier* id, bool shared) override;
  // Creates the file or empties an existing one (mode 0644 without attributes).
  rio_file* Create(const char16_t* name, bool shared, const file_access_internals* attributes) override;
  // The same, except that a symbolic link in the file's place is refused (ELOOP), not followed.
  rio_file* CreateNoFollow(const char16_t* name, bool shared, const file_access_internals* attributes);

  // A folder object on the resolved path; the folder need not exist.
  rio_dir* OpenDir(const char16_t* name) override;
  rio_dir* OpenDir(i_dir::iterator* entry) override;
  rio_dir* OpenDir(const file_identifier* id) override;
  rio_dir* OpenDirOfFile(const char16_t*& path) override;
  // 143 "/Library/Application Support", 144 and 145 the home folder ("HOME", absolute), 149 "/tmp",
  // 156 "/var/log".
  rio_dir* OpenSpecialDir(file_type kind) override;

  i_dir::iterator* GetIterator() override;
  i_dir::iterator* GetIterator(const char16_t* name) override;
  i_dir::iterator* GetIterator(const file_identifier* id) override;
  i_dir::iterator* GetSelfIterator() override;

  // The path with a trailing '/'.
  const char16_t* FullPath() override { return NativePath(); }
  int CompareDir(i_dir* other) override;
  int CompareIDs(const file_identifier* a, const file_identifier* b) override;
  std::uint32_t DriveType() override { return 131; }
  void GetDriveSize(long long& total, long long& free, long long& available) override;
  bool IsPathSeparator(char16_t c) const override { return c == u'/'; }
  char16_t PathSeparator() const override { return u'/'; }
  bool IsNativePath() const override { return true; }

  void Remove(const char16_t* name) override;
  void RemoveDir(const char16_t* name) override;
  // Replaces an existing `to`.
  void Rename(const char16_t* from, const char16_t* to) override;
  void CreateDir(const char16_t* name, const file_access_internals* attributes) override;
  // Permissions and owner of the entry itself, not of a link's target.
  void SetUnixPermissions(const char16_t* name, unsigned mode) override;
  void SetUnixOwner(const char16_t* name, unsigned owner, unsigned group) override;
  void SetAccessRights(const char16_t* name, const file_access_internals* attributes) override;
  // `name` becomes a new link to the existing `target`, both in this folder.
  void CreateHardLink(const char16_t* name, const char16_t* target) override;
  // `target` is stored as it is given.
  void CreateSymLink(const char16_t* name, const char16_t* target, file_type kind,
                     const file_access_internals* attributes) override;
  // A regular file, device, FIFO or local socket (kinds 0 to 4).
  void CreateDeviceNode(const char16_t* name, file_type kind, unsigned mode, unsigned major,
                        unsigned minor) override;

  // The folder codes ('EMTS', 'NFMG', 'NFMS', 'PYSG', 'TSFG', 'PUKB', 'RTSR'), whatever the last
  // error, which the outcome replaces ('TSFG' leaves it as it was on success); other codes: not
  // supported.
  void IOCTL(ioctl_argument& argument) override;

  // Change notification: one process-wide thread polls the modification time of every watched
  // folder, about once a second for up to ten folders. A change calls the receiver once, with a
  // temporary folder object on the same path; the watch then rests until `ResumeNotification` (on
  // either folder object) or another `EnableNotification`. The first poll only records the time.
  // A null receiver ends the watch, as does the destruction of the folder object.
  void EnableNotification(i_dir::notification* receiver) override;
  void ResumeNotification() override;
  // Ends the polling thread, after the callback it may be running (called from inside a callback,
  // the thread ends when the callback returns). Watches stay registered, and the next
  // `EnableNotification` with a receiver starts a thread again. The owner of the watches, the
  // program, calls it before it leaves `main`; nothing stops the thread at exit.
  static void StopNotification();
  static void* NotificationThreadProc(void* generation);
  struct NotificationNode;

  // Opens through the descriptor pool. `shared` false adds the whole-file lock (refused at once with
  // 0x40017 when another opener holds a conflicting one) and defers O_TRUNC until it is held.
  virtual posix_file* Open(const std::string& path, int flags, bool shared, int mode, bool nocache);
  virtual i_dir::iterator* CreateIterator(const char* path, DIR* listing);
  virtual i_dir::iterator* CreateSelfIterator(const char* path);

  // The UTF-8 path of a name, of an iterator's current entry (of this folder) or of an identifier.
  // The last two fail with 0x40007 when they carry no native name; anything but an absolute name fails
  // on an unanchored folder object. A failure leaves `out` empty.
  void GetPath(std::string& out, const char16_t* name);
  void GetPath(std::string& out, i_dir::iterator* entry);
  void GetPath(std::string& out, const file_identifier* id);
  // The path in UTF-16 with a trailing '/', computed once; null for an unanchored folder object.
  const char16_t* NativePath();

  const std::string& Path() const { return path_; }

 private:
  // Opens what a name, an entry or an identifier resolves to.
  template <class Key>
  posix_file* OpenEntry(Key key, int flags, bool shared);
  template <class Key>
  rio_dir* OpenDirAt(Key key);
  // A native name resolved in this folder; none is an open error made at `where`.
  void ResolveNative(std::string& out, const char* native, const Common::LineTag& where);
  // The path of a name for an operation: false, with the folder's error set (the error of `code` made
  // at `where` unless the resolution gave one), when there is none.
  bool PathFor(std::string& out, const char16_t* name, const Common::LineTag& where, unsigned code);
  // Whether the object has a folder of its own; if not, its reason becomes the last error.
  bool Anchored();
  // The folder's error from the iterator's, for the single-entry iterators.
  i_dir::iterator* TakeIteratorError(i_dir::iterator* it);
  void CreateSocketNode(const std::string& path, unsigned mode);
  // The folder codes with more to do; their failures are made at `where`.
  void SetEntryTimes(const ioctl_entry_times& record, const Common::LineTag& where);
  void VolumeDevice(ioctl_volume_device& record, const Common::LineTag& where);
  void FileSystemType(ioctl_file_system_type& record, const Common::LineTag& where);

  // Create with more open flags; a failure to create is made at `where`.
  rio_file* CreateWithFlags(const char16_t* name, bool shared, const file_access_internals* attributes, int flags,
                            const Common::LineTag& where);

  std::string path_;
  std::u16string fullPath_;
  NotificationNode* notification_ = nullptr;
  // Why an unanchored folder object has no folder; success for every other.
  Common::Error unanchored_;
};

// The common part of the iterators: the attributes of the current entry from its status (lstat, so
// a link is described as a link).
class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  file_identifier* GetIdentifier() override;
  const char16_t* FileName() override;
  long long Size() override;
  long long SizeOnDisk() override;
  file_type FileType() override;
  long long ModificationTime() override;
  long long StatusChangeTime() override;
  long long AccessTime() override;
  std::uint32_t UnixPermissions() override;
  bool IsHidden() override;
  std::uint32_t OwnerID() override;
  std::uint32_t GroupID() override;
  std::uint32_t HardLinkCount() override;
  std::uint32_t DeviceMajor() override;
  std::uint32_t DeviceMinor() override;
  std::uint64_t InodeId() override;
  // The text stored in the link, not resolved.
  const char16_t* SymbolicLinkTarget() override;

  // The current entry's native (UTF-8) name, or null.
  virtual const char* GetFileName() = 0;
  // Reads the status when needed.
  virtual void StatFile() = 0;
  virtual void AcquireAllocatedSize() = 0;

  void DoStat(const char* path);
  void DoAcquireAllocatedSize(const char* path);

  // The status read last, valid when `StatusKnown`.
  bool StatusKnown() const { return statusKnown_; }
  const struct stat& Status() const { return status_; }

 protected:
  // Forgets everything learnt about the current entry.
  void Clear();
  // The status for a query: false (the query answers its default) when an error is set.
  bool Stat();

 private:
  std::u16string name_;
  std::u16string linkTarget_;
  bool statusKnown_ = false;
  struct stat status_ {};
  std::string linkPath_;
  int linkState_ = 0;  // 0 not read, 1 read, -1 reading failed
  long long allocatedSize_ = 0;
  bool allocatedSizeKnown_ = false;
};

// One named entry, or a folder itself; its status is read once, when it is made.
class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  explicit self_iterator(const char* path);
  // Not supported: there is no other entry.
  void Next() override;
  const char* GetFileName() override { return name_.c_str(); }
  void StatFile() override;
  void AcquireAllocatedSize() override { DoAcquireAllocatedSize(path_.c_str()); }

 private:
  std::string name_;
  std::string path_;
};

// The listing of a folder, without "." and "..": one entry per Next, its status read on every query.
class posix_dir::iterator : public posix_dir::stat_iterator {
 public:
  // Owns `listing`; stands on the first entry (or carries 0x40002).
  iterator(const std::string& path, DIR* listing);
  ~iterator() override;
  void Next() override;
  // A folder on another device than the listed one is 155 (a mount point).
  file_type FileType() override;
  const char* GetFileName() override { return current_ ? current_->d_name : nullptr; }
  void StatFile() override;
  void AcquireAllocatedSize() override;

 private:
  std::string EntryPath() const { return path_ + current_->d_name; }

  std::string path_;  // with a trailing '/'
  DIR* listing_;
  struct dirent* current_ = nullptr;
  self_iterator folder_;
};

// A new folder object on the working folder as it was at the first call that could read it. While
// the working folder cannot be read (it was removed, say), the object is unanchored: absolute paths
// work, relative ones fail with 0x4000A and the system's reason. Null only without memory.
rio_dir* OpenOSFiles();

// Appends a relative path to the absolute `path`, or replaces it by an absolute one: no empty, "." or
// ".." component and no trailing '/' remain (".." at the root stays at the root).
void GetPosixPath(std::string& path, const char* relative);

std::string ConvertFileNameToAscii(const char16_t* name);

// The device node named by the mount source of an "lifs" volume (msdos://disk4s1/Untitled gives
// /dev/disk4s1); empty when the source has no such form.
std::string LifsDeviceNode(const std::string& mountSource);
std::u16string ConvertFileNameFromAscii(const char* name);

// For tests of change notification: the polling period in milliseconds (1000; a shorter one makes
// the tests wait less) and the number of polls made so far, one per folder looked at.
namespace NotificationDetail {
extern std::atomic<unsigned> PollPeriod;
extern std::atomic<std::uint64_t> Polls;
}  // namespace NotificationDetail

#endif
