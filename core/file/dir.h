#ifndef CORE_FILE_DIR_H
#define CORE_FILE_DIR_H

// The folder interfaces of the file system layer, with folder iterators, entry identifiers and the
// change-notification receiver.
//
//   i_dir <- si_dir <- ri_dir      folders that can be read; each level narrows what its opening
//                                  operations return (i_file, si_file, ri_file)
//   o_dir <- ro_dir                folders that can be changed
//   rio_dir = ri_dir + ro_dir      (one file_object)
//
// Names are UTF-16 and relative to the folder they are given to. Returned objects are owned by the
// caller and deleted through their virtual destructor. A failed operation returns null, 0 or false and
// sets the folder's last error. The folder defaults that answer "not supported" (0x4000E) always set
// it, whether or not an error was set before.

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/file/file.h"

class rio_dir;

// Opaque identity of a folder entry, understood only by the folder kind that made it.
class file_identifier {
 public:
  virtual ~file_identifier();
  // A new identifier owned by the caller; null when memory runs out.
  virtual file_identifier* Clone() const = 0;
};

// The identifier of the POSIX folders: a UTF-16 name and native bytes, kept in one immutable
// reference-counted block shared by all clones.
class the_identifier : public file_identifier {
 public:
  // `length` is the number of native bytes (the POSIX iterators pass the UTF-8 name with its NUL); a
  // null name counts as empty. Check `IsValid` when memory may have run out.
  the_identifier(const char16_t* name, const char* native, unsigned length);
  ~the_identifier() override;
  the_identifier* Clone() const override;

  // A new identifier, or null when memory runs out.
  static the_identifier* Make(const char16_t* name, const char* native, unsigned length);

  bool IsValid() const { return block_ != nullptr; }
  const char16_t* Name() const;
  // Null when the length is 0.
  const char* Native() const;
  unsigned NativeLength() const;

  struct Block;

 private:
  explicit the_identifier(Block* shared);
  the_identifier(const the_identifier&) = delete;
  the_identifier& operator=(const the_identifier&) = delete;

  Block* block_;
};

// A folder that can be read.
class i_dir : public virtual file_object {
 public:
  class iterator;
  class notification;
  using resolved_entry = std::pair<i_dir*, file_identifier*>;

  virtual i_file* OpenI(const char16_t* name, bool shared) = 0;
  virtual i_file* OpenI(iterator* entry, bool shared) = 0;
  virtual i_file* OpenI(const file_identifier* id, bool shared) = 0;
  // "." gives a new object for the same folder.
  virtual i_dir* OpenDir(const char16_t* name) = 0;
  virtual i_dir* OpenDir(iterator* entry) = 0;
  virtual i_dir* OpenDir(const file_identifier* id) = 0;
  // The folder of the last component of a relative path; on success `path` is advanced to that
  // component. A path without separator gives the folder itself and is left as it is.
  virtual i_dir* OpenDirOfFile(const char16_t*& path) = 0;
  // The same folder as a changeable one, or null (no error) when it cannot be changed.
  virtual rio_dir* OpenRIODir();
  // Default: null, "not supported".
  virtual i_dir* OpenSpecialDir(file_type kind);
  virtual iterator* GetIterator() = 0;
  virtual iterator* GetIterator(const char16_t* name) = 0;
  virtual iterator* GetIterator(const file_identifier* id) = 0;
  virtual iterator* GetSelfIterator() = 0;
  // Valid while the folder lives. Default: null.
  virtual const char16_t* FullPath();
  // 0: the same folder; 1: `other` lies inside this folder; 2: anything else (null, another kind).
  virtual int CompareDir(i_dir* other) = 0;
  // 0 when both name the same entry.
  virtual int CompareIDs(const file_identifier* a, const file_identifier* b) = 0;
  // Default 137; the POSIX folders answer 131.
  virtual std::uint32_t DriveType();
  // Default: all 0, "not supported".
  virtual void GetDriveSize(long long& total, long long& free, long long& available);
  // Default: an empty label when `size` is not 0, "not supported".
  virtual void GetVolumeLabel(char16_t* buffer, unsigned size);
  virtual bool IsPathSeparator(char16_t c) const;  // default: '\\' and '/'
  virtual char16_t PathSeparator() const;          // default: '\\'
  virtual bool IsNativePath() const;               // default: false
  // Default: "not supported".
  void IOCTL(ioctl_argument& argument) override;
  // Default: "not supported".
  virtual void EnableNotification(notification* receiver);
  // Default: nothing.
  virtual void ResumeNotification();
  // The folder holding the resolved entry and the entry's identifier, both owned by the caller.
  // Default: no link is followed: OpenDir(".") and a clone of `id`.
  virtual resolved_entry ResolveSymLinks(const file_identifier* id, unsigned flags);
  // Shell item lists and objects: no folder of this system has them. Defaults: null.
  virtual void* GetShellIDLIST(const file_identifier* id, bool flag);
  virtual resolved_entry ResolveShellIDLIST(const void* list);
  virtual void* GetShellObject();
  ~i_dir() override;
};

// One position in a folder listing. A new iterator stands on its first entry; past the last one
// `Next` sets 0x40002. Listings contain neither "." nor "..". Times are milliseconds since
// 1970-01-01 00:00 UTC; 0xFFFFFFFF in the 32-bit attributes means "no value".
class i_dir::iterator : public virtual file_object {
 public:
  ~iterator() override;
  virtual void Next() = 0;
  virtual file_identifier* GetIdentifier() = 0;
  // Valid until the next `Next`.
  virtual const char16_t* FileName() = 0;
  virtual const char16_t* ShortName();      // default: null
  virtual const char16_t* DisplayName();    // default: FileName()
  virtual const char16_t* PrincipalName();  // default: null
  virtual long long Size() = 0;
  virtual long long SizeOnDisk();  // default: Size()
  virtual file_type FileType() = 0;
  virtual long long ModificationTime();  // defaults: 0
  virtual long long StatusChangeTime();
  virtual long long CreationTime();
  virtual long long AccessTime();
  virtual std::uint32_t DOSAttributes();    // defaults: 0xFFFFFFFF
  virtual std::uint32_t UnixPermissions();
  virtual bool IsHidden();                  // default: false
  virtual std::uint32_t OwnerID();          // default: 0xFFFFFFFF
  virtual std::uint32_t GroupID();          // default: 0xFFFFFFFF
  virtual const void* OwnerSID();           // default: null
  virtual std::uint32_t HardLinkCount();    // default: 1
  virtual std::uint32_t DeviceMajor();      // default: 0
  virtual std::uint32_t DeviceMinor();      // default: 0
  virtual bool HasSubdirectories();         // default: true
  virtual std::uint64_t InodeId();          // default: 0
  virtual const char16_t* SymbolicLinkTarget();  // default: null
};

// Receiver of folder-change callbacks, shared by reference count. A new receiver holds one reference
// for its creator; the `Release` that drops the count from 1 to 0 deletes it.
class i_dir::notification {
 public:
  notification() = default;
  notification(const notification&) = delete;
  notification& operator=(const notification&) = delete;

  // Called with the changed folder.
  virtual void OnChange(i_dir* folder) = 0;

  void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~notification();

 private:
  std::atomic<std::uint64_t> refCount_{1};
};

// A folder whose files are at least sequential with size.
class si_dir : public i_dir {
 public:
  si_file* OpenI(const char16_t* name, bool shared) override = 0;
  si_file* OpenI(iterator* entry, bool shared) override = 0;
  si_file* OpenI(const file_identifier* id, bool shared) override = 0;
  si_dir* OpenDir(const char16_t* name) override = 0;
  si_dir* OpenDir(iterator* entry) override = 0;
  si_dir* OpenDir(const file_identifier* id) override = 0;
  si_dir* OpenDirOfFile(const char16_t*& path) override = 0;
  // Default: null, "not supported".
  si_dir* OpenSpecialDir(file_type kind) override;
};

// A folder whose files allow random access.
class ri_dir : public si_dir {
 public:
  ri_file* OpenI(const char16_t* name, bool shared) override = 0;
  ri_file* OpenI(iterator* entry, bool shared) override = 0;
  ri_file* OpenI(const file_identifier* id, bool shared) override = 0;
  ri_dir* OpenDir(const char16_t* name) override = 0;
  ri_dir* OpenDir(iterator* entry) override = 0;
  ri_dir* OpenDir(const file_identifier* id) override = 0;
  ri_dir* OpenDirOfFile(const char16_t*& path) override = 0;
  // Default: null, "not supported".
  ri_dir* OpenSpecialDir(file_type kind) override;
};

// A folder that can be changed.
//
// `shared` of every open and create: false asks for a whole-file lock for the object's lifetime
// (shared when reading only, exclusive when writing), taken without waiting; true asks for none, and
// only such a file can use the range locks.
class o_dir : public virtual file_object {
 public:
  // Opens for writing without creating.
  virtual o_file* OpenO(const char16_t* name, bool shared) = 0;
  virtual void Remove(const char16_t* name) = 0;
  virtual void Rename(const char16_t* from, const char16_t* to) = 0;
  // Defaults below: "not supported".
  virtual void CreateHardLink(const char16_t* name, const char16_t* target);
  virtual void CreateSymLink(const char16_t* name, const char16_t* target, file_type kind,
                             const file_access_internals* attributes);
  virtual void CreateDir(const char16_t* name, const file_access_internals* attributes) = 0;
  // Removes an empty folder.
  virtual void RemoveDir(const char16_t* name) = 0;
  virtual void SetAccessRights(const char16_t* name, const file_access_internals* attributes);
  virtual void SetDOSAttributes(const char16_t* name, unsigned attributes);
  virtual void SetUnixPermissions(const char16_t* name, unsigned mode);
  virtual void SetUnixOwner(const char16_t* name, unsigned owner, unsigned group);
  virtual void CreateDeviceNode(const char16_t* name, file_type kind, unsigned mode, unsigned major,
                                unsigned minor);
  void IOCTL(ioctl_argument& argument) override;
  // Creates the file, or empties an existing one.
  virtual o_file* CreateO(const char16_t* name, bool shared, const file_access_internals* attributes) = 0;
  virtual o_dir* OpenDirO(const char16_t* name) = 0;
  virtual o_dir* OpenDirOfFileO(const char16_t*& path) = 0;
  ~o_dir() override;
};

class ro_dir : public o_dir {};

// A folder that can be read and changed.
class rio_dir : public ri_dir, public ro_dir {
 public:
  o_file* OpenO(const char16_t* name, bool shared) override = 0;
  virtual o_file* OpenO(iterator* entry, bool shared) = 0;
  virtual o_file* OpenO(const file_identifier* id, bool shared) = 0;
  // Opens for reading and writing without creating.
  virtual rio_file* OpenIO(const char16_t* name, bool shared) = 0;
  virtual rio_file* OpenIO(iterator* entry, bool shared) = 0;
  virtual rio_file* OpenIO(const file_identifier* id, bool shared) = 0;
  // Creates the file for reading and writing, or empties an existing one; null attributes mean mode
  // 0644.
  virtual rio_file* Create(const char16_t* name, bool shared, const file_access_internals* attributes) = 0;
  // The o_dir views of Create, OpenDir and OpenDirOfFile.
  o_file* CreateO(const char16_t* name, bool shared, const file_access_internals* attributes) override;
  o_dir* OpenDirO(const char16_t* name) override;
  o_dir* OpenDirOfFileO(const char16_t*& path) override;
  // OpenDir(".").
  rio_dir* OpenRIODir() override;
  // Default: null, "not supported".
  rio_dir* OpenSpecialDir(file_type kind) override;
  // The same as i_dir's, through whichever view it is reached.
  void IOCTL(ioctl_argument& argument) override;

  rio_dir* OpenDir(const char16_t* name) override = 0;
  rio_dir* OpenDir(iterator* entry) override = 0;
  rio_dir* OpenDir(const file_identifier* id) override = 0;
  rio_dir* OpenDirOfFile(const char16_t*& path) override = 0;
};

#endif
