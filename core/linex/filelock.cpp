#include "core/linex/filelock.h"

#include <errno.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/assert.h"
#include "core/common/no_destructor.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/common/unix/mutex.h"

namespace {

constexpr long long MaxOffset = std::numeric_limits<long long>::max();

// The expression texts of the checks are those of the original conditions, so reports stay
// comparable whatever the code around them.
bool Check(bool condition, const char* expression, int line) {
  if (!condition) AssertionFailed(expression, __FILE__, line);
  return condition;
}
#define LX_CHECK(condition, text) Check((condition), text, __LINE__)

// ---------------------------------------------------------------------------------------------
// Diagnostics on standard error.

int GetLxSuppLogValue() {
  static const int level = [] {
    const std::u16string value = Common::GetEnvVariable(u"LX_SUPP_LOG");
    if (value.empty()) return 0;
    return value[0] == u'f' || value[0] == u'F' ? 2 : 1;
  }();
  return level;
}

std::string FormatCurrentThreadId() { return std::to_string(static_cast<unsigned long long>(::syscall(SYS_gettid))); }

// The file's path, which anyone who named a file may have chosen: escaped, as it goes into a line.
std::string DescriptorName(int fd) {
  std::string path;
  return Platform::GetDescriptorPath(fd, path) ? Common::EscapeOutsideText(path) : "(invalid fd)";
}

// One diagnostic line: "time:[pid:thread] " and then the formatted text, cut at 4095 bytes.
__attribute__((format(printf, 1, 2))) void WriteLine(const char* format, ...) {
  char line[4096];
  const int prefix = std::snprintf(line, sizeof line, "%llu:[%d:%s] ", static_cast<unsigned long long>(::time(nullptr)),
                                   static_cast<int>(::getpid()), FormatCurrentThreadId().c_str());
  if (prefix < 0) return;
  const std::size_t used = std::min(static_cast<std::size_t>(prefix), sizeof line - 1);
  va_list arguments;
  va_start(arguments, format);
  const int text = std::vsnprintf(line + used, sizeof line - used, format, arguments);
  va_end(arguments);
  if (text < 0) return;
  const std::size_t size = std::min(used + static_cast<std::size_t>(text), sizeof line - 1);
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, size);
}

// The numbers of the failure diagnostics, each with its label. They are fixed, not this file's
// __LINE__: people and scripts that read "LX_SUPP_LOG" output know a failure by its label and number,
// so the numbers must not move when the code does.
enum FailureLine : int {
  LockConflict = 477,          // LockRegion: a conflicting range and no wait
  SystemLockRefused = 514,     // LockRegion: the system lock failed
  SystemLockWaitFailed = 527,  // LockRegion: the waiting system lock failed
  RangeNotHeld = 541,          // UnlockRegion
  ShareUnlockFailed = 618,     // ReleaseDescriptor: the parked descriptor's share lock
  ShareLockRefused = 900,      // GetDescriptor: a parked descriptor's share lock
  StatFailed = 931,            // GetDescriptor
  NewShareLockRefused = 946,   // GetDescriptor: a new descriptor's share lock
  CloseUnknown = 986,          // ReleaseDescriptor: not given out here
  LockUnknown = 1010,          // DoLockOp: not given out here
  CloseOutOfMemory = 1101,     // LinuxExClose
  NullLock = 1114,             // LinuxExRangeLock
  UnsupportedCommand = 1122,   // LinuxExRangeLock: command or origin
  NegativeRange = 1130,        // LinuxExRangeLock
  RangeTooLong = 1138,         // LinuxExRangeLock: no room for the range
  LockOutOfMemory = 1155,      // LinuxExRangeLock
};

// A numbered failure (level 1 and above), with the errno of the failure.
void LogFailure(const char* label, FailureLine line, int fd) {
  if (GetLxSuppLogValue() < 1) return;
  const int saved = errno;
  WriteLine("%s:Line = %d, Error = %d, name = %s\n", label, static_cast<int>(line), saved, DescriptorName(fd).c_str());
  errno = saved;
}

// Entry to an operation (level 2).
void LogCall(const char* label, int fd) {
  if (GetLxSuppLogValue() < 2) return;
  const int saved = errno;
  WriteLine("%s:called with fd = %d, name = %s\n", label, fd, DescriptorName(fd).c_str());
  errno = saved;
}

const char* FlockTypeName(short type) {
  switch (type) {
    case F_RDLCK:
      return "F_RDLCK";
    case F_UNLCK:
      return "F_UNLCK";
    case F_WRLCK:
      return "F_WRLCK";
    default:
      return "Unknown";
  }
}

const char* WhenceName(short whence) {
  switch (whence) {
    case SEEK_SET:
      return "SEEK_SET";
    case SEEK_CUR:
      return "SEEK_CUR";
    case SEEK_END:
      return "SEEK_END";
    default:
      return "Unknown";
  }
}

// ---------------------------------------------------------------------------------------------
// Lock state of one file.

enum LockType { LOCK_NONE = 0, LOCK_SHARED = 1, LOCK_EXCLUSIVE = 2 };

const char* LockTypeName(LockType type) {
  switch (type) {
    case LOCK_NONE:
      return "LOCK_NONE";
    case LOCK_SHARED:
      return "LOCK_SHARED";
    case LOCK_EXCLUSIVE:
      return "LOCK_EXCLUSIVE";
    default:
      return "Unknown";
  }
}

struct FileId {
  unsigned char fsid[8];
  std::int32_t device;
  std::uint64_t inode;
  std::uint32_t fsType;
  char fsTypeName[16];

  bool operator<(const FileId& other) const {
    if (const int c = std::memcmp(fsid, other.fsid, sizeof fsid)) return c < 0;
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

FileId MakeFileId(const struct stat& st, const Platform::FileSystemInfo& fs) {
  FileId id{};
  std::memcpy(id.fsid, fs.id, sizeof id.fsid);
  id.device = static_cast<std::int32_t>(st.st_dev);
  id.inode = st.st_ino;
  id.fsType = fs.type;
  return id;
}

struct FileRegion {
  long long Start;
  long long Len;
  int OwnerFd;

  long long End() const { return Start + Len; }
  bool Overlaps(const FileRegion& other) const { return Start < other.End() && other.Start < End(); }
  bool operator<(const FileRegion& other) const {
    return std::tie(Start, Len, OwnerFd) < std::tie(other.Start, other.Len, other.OwnerFd);
  }
  bool operator==(const FileRegion& other) const {
    return Start == other.Start && Len == other.Len && OwnerFd == other.OwnerFd;
  }
};

struct LockStatus {
  LockType Type;
  int LockCount;
};

struct LockRequest {
  FileRegion Region;
  LockType Type;
  pthread_cond_t* Cond;
  bool* Granted;
};

// Lock order of the pool: the global table's lock (`GlobalMtx`) before a file's own lock, never the
// other way round: a thread that holds a file's lock does not take the table's. The file locks this
// thread holds are counted, and taking the table's lock checks the count.
thread_local int FileLocksHeld = 0;

// Requests that wait: queued in a file's table, and in the system's blocking lock.
std::atomic<int> QueuedRequests{0};
std::atomic<int> SystemWaits{0};

// A file's own lock (recursive).
class FileMutex {
 public:
  FileMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~FileMutex() { pthread_mutex_destroy(&mutex_); }
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;

  void Lock() {
    LX_CHECK(pthread_mutex_lock(&mutex_) == 0, "res == 0");
    ++FileLocksHeld;
  }
  void Unlock() {
    --FileLocksHeld;
    LX_CHECK(pthread_mutex_unlock(&mutex_) == 0, "res == 0");
  }
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

class FileObject {
 public:
  FileObject() = default;
  virtual ~FileObject();

  // The system record lock on the range (through fcntl).
  virtual int SysLockOp(int fd, long long start, long long len, LockType type, bool wait) const;
  // The system release of a range whose region is being removed.
  virtual int DoUnlockRegion(int fd, long long start, long long len) const = 0;

  void Lock() { mutex_.Lock(); }
  void Unlock() { mutex_.Unlock(); }

  static int AccessMode(int flags) { return (flags & O_RDWR) ? 2 : (flags & O_WRONLY) ? 1 : 0; }
  std::optional<int> TakeParked(int mode);
  void ParkFront(int fd, int mode) { parked_[mode].push_front(fd); }
  void ParkBack(int fd, int mode) { parked_[mode].push_back(fd); }
  void CloseFds();

  int LockRegion(int fd, long long start, long long len, LockType type, bool wait);
  int UnlockRegion(int fd, long long start, long long len);
  // Drops every hold of the descriptor, however often it entered a region.
  void ReleaseAllOf(int fd);
  bool HasRegions() const { return !Regions.empty(); }

  std::uint64_t RefCount = 0;

 protected:
  // Every region of the table that overlaps the range, in table order; also regions that start
  // before the range and reach into it, however far back (shared regions nest).
  std::vector<std::map<FileRegion, LockStatus>::const_iterator> GetOverlappedRegions(long long start,
                                                                                     long long len) const;

  std::map<FileRegion, LockStatus> Regions;

 private:
  bool IsCompatible(const FileRegion& region, LockType type) const;
  void AddHold(const FileRegion& region, LockType type);
  void RemoveAndSignalNext(const FileRegion& region);

  FileMutex mutex_;
  std::deque<int> parked_[3];
  std::list<LockRequest*> waiting_;
};

// Files of POSIX file systems: the system lock is shared by all descriptors of the process, so a
// release spares what other regions still cover.
class PosixFileObject : public FileObject {
 public:
  int DoUnlockRegion(int fd, long long start, long long len) const override;
};

class WindowsFileObject : public FileObject {
 public:
  int DoUnlockRegion(int fd, long long start, long long len) const override {
    const int res = SysLockOp(fd, start, len, LOCK_NONE, false);
    LX_CHECK(res == 0, "res == 0");
    return res;
  }
};

// "smbfs": whole-file share locks only, through flock.
class WindowsFileObjectNoRanges : public WindowsFileObject {
 public:
  int SysLockOp(int fd, long long start, long long len, LockType type, bool wait) const override;
};

FileObject::~FileObject() {
  LX_CHECK(RefCount == 0, "RefCount == 0");
  CloseFds();
}

std::optional<int> FileObject::TakeParked(int mode) {
  if (parked_[mode].empty()) return std::nullopt;
  const int fd = parked_[mode].front();
  parked_[mode].pop_front();
  return fd;
}

void FileObject::CloseFds() {
  for (auto& list : parked_) {
    while (!list.empty()) {
      const int fd = list.front();
      LogCall("CloseFds", fd);
      LX_CHECK(::close(fd) == 0, "res == 0");
      list.pop_front();
    }
  }
}

int FileObject::SysLockOp(int fd, long long start, long long len, LockType type, bool wait) const {
  LogCall("SysLockOp", fd);
  struct flock lock = {};
  lock.l_type = type == LOCK_NONE ? F_UNLCK : type == LOCK_SHARED ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = start == 0 && len == MaxOffset ? 0 : len;
  const int level = GetLxSuppLogValue();
  if (level >= 2)
    WriteLine("%s:%s: LockType %s, whence %s, start %llu, len %llu\n", "DumpFlockStruct",
              "calling fcntl for ", FlockTypeName(lock.l_type), WhenceName(lock.l_whence),
              static_cast<unsigned long long>(lock.l_start), static_cast<unsigned long long>(lock.l_len));
  const int res = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock);
  if (res != 0 && level >= 2) {
    const int saved = errno;
    struct flock busy = lock;
    if (busy.l_type == F_UNLCK) busy.l_type = F_WRLCK;
    if (::fcntl(fd, F_GETLK, &busy) == 0)
      WriteLine("%s:%s: LockType %s, whence %s, start %llu, len %llu, pid %llu\n", "DumpFlockStructPid",
                "Lock err, busy lock ", FlockTypeName(busy.l_type), WhenceName(busy.l_whence),
                static_cast<unsigned long long>(busy.l_start), static_cast<unsigned long long>(busy.l_len),
                static_cast<unsigned long long>(busy.l_pid));
    errno = saved;
  }
  return res == 0 ? 0 : -1;
}

int WindowsFileObjectNoRanges::SysLockOp(int fd, long long start, long long len, LockType type, bool wait) const {
  LogCall("SysLockOp", fd);
  if (start != 0 || len != MaxOffset) {
    if (GetLxSuppLogValue() >= 2)
      WriteLine("%s:Lock %s not supp name='%s', fd=%d, start=%llu, len=%llu, wait=%d\n", "SysLockOp",
                LockTypeName(type), DescriptorName(fd).c_str(), fd, static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(len), static_cast<int>(wait));
    errno = ENOTSUP;
    return -1;
  }
  int operation = type == LOCK_NONE ? LOCK_UN : type == LOCK_SHARED ? LOCK_SH : LOCK_EX;
  if (!wait) operation |= LOCK_NB;
  return ::flock(fd, operation);
}

std::vector<std::map<FileRegion, LockStatus>::const_iterator> FileObject::GetOverlappedRegions(long long start,
                                                                                               long long len) const {
  const FileRegion range{start, len, -1};
  std::vector<std::map<FileRegion, LockStatus>::const_iterator> found;
  const auto end = Regions.lower_bound(FileRegion{start + len, 0, -1});
  for (auto it = Regions.begin(); it != end; ++it)
    if (it->first.Overlaps(range)) found.push_back(it);
  return found;
}

bool FileObject::IsCompatible(const FileRegion& region, LockType type) const {
  LX_CHECK(region.Start >= 0, "reg.Start >= 0");
  LX_CHECK(region.Len > 0, "reg.Len > 0");
  LX_CHECK(region.OwnerFd >= 0, "reg.OwnerFd >= 0");
  LX_CHECK(type != LOCK_NONE, "type != LOCK_NONE");
  for (const auto& it : GetOverlappedRegions(region.Start, region.Len))
    if (type == LOCK_EXCLUSIVE || it->second.Type != LOCK_SHARED) return false;
  return true;
}

void FileObject::AddHold(const FileRegion& region, LockType type) {
  auto inserted = Regions.emplace(region, LockStatus{type, 0});
  LockStatus& status = inserted.first->second;
  if (!inserted.second)
    LX_CHECK(status.Type == LOCK_SHARED && type == LOCK_SHARED, "st.Type == LOCK_SHARED && type == LOCK_SHARED");
  ++status.LockCount;
}

void FileObject::RemoveAndSignalNext(const FileRegion& region) {
  const auto it = Regions.find(region);
  if (!LX_CHECK(it != Regions.end(), "it != Regions.end()")) return;
  LX_CHECK(it->second.Type != LOCK_NONE, "it->second.Type != LOCK_NONE");
  LX_CHECK(it->second.LockCount == 1, "it->second.LockCount == 1");
  Regions.erase(it);
  // Every waiter that no longer conflicts goes on, in queue order; one that still conflicts keeps
  // its place and does not hold back those behind it.
  for (auto request = waiting_.begin(); request != waiting_.end();) {
    LockRequest& r = **request;
    if (!IsCompatible(r.Region, r.Type)) {
      ++request;
      continue;
    }
    AddHold(r.Region, r.Type);
    *r.Granted = true;
    pthread_cond_signal(r.Cond);
    request = waiting_.erase(request);
    QueuedRequests.fetch_sub(1);
  }
}

int FileObject::LockRegion(int fd, long long start, long long len, LockType type, bool wait) {
  LogCall("LockRegion", fd);
  MutexLocker<FileObject> held(*this);
  const FileRegion region{start, len, fd};
  if (IsCompatible(region, type)) {
    AddHold(region, type);
  } else if (!wait) {
    errno = EAGAIN;
    LogFailure("LockRegion", LockConflict, fd);
    return -1;
  } else {
    pthread_cond_t cond;
    if (const int rc = pthread_cond_init(&cond, nullptr)) {
      errno = rc;
      return -1;
    }
    bool granted = false;
    LockRequest request{region, type, &cond, &granted};
    try {
      waiting_.push_back(&request);
    } catch (...) {
      pthread_cond_destroy(&cond);
      throw;
    }
    QueuedRequests.fetch_add(1);
    // The granter adds the hold before it signals.
    while (!granted) pthread_cond_wait(&cond, mutex_.native());
    pthread_cond_destroy(&cond);
  }

  // The same descriptor holding the same shared region again needs no system call.
  if (Regions.find(region)->second.LockCount > 1) return 0;

  if (!wait) {
    if (SysLockOp(fd, start, len, type, false) == 0) return 0;
    const int saved = errno;
    RemoveAndSignalNext(region);
    errno = saved;
    LogFailure("LockRegion", SystemLockRefused, fd);
    return -1;
  }
  held.Unlock();
  SystemWaits.fetch_add(1);
  const int res = SysLockOp(fd, start, len, type, true);
  SystemWaits.fetch_sub(1);
  if (res == 0) return 0;
  const int saved = errno;
  held.Lock();
  auto it = Regions.find(region);
  if (it != Regions.end() && it->second.LockCount > 1)
    --it->second.LockCount;  // the descriptor entered the region again meanwhile
  else
    RemoveAndSignalNext(region);
  errno = saved;
  LogFailure("LockRegion", SystemLockWaitFailed, fd);
  return -1;
}

int FileObject::UnlockRegion(int fd, long long start, long long len) {
  LogCall("UnlockRegion", fd);
  MutexLocker<FileObject> held(*this);
  const FileRegion region{start, len, fd};
  const auto it = Regions.find(region);
  if (it == Regions.end()) {
    errno = EINVAL;
    LogFailure("UnlockRegion", RangeNotHeld, fd);
    return -1;
  }
  if (it->second.LockCount > 1) {
    --it->second.LockCount;
    return 0;
  }
  const int res = DoUnlockRegion(fd, start, len);
  const int saved = errno;
  RemoveAndSignalNext(region);
  errno = saved;
  return res;
}

void FileObject::ReleaseAllOf(int fd) {
  std::vector<FileRegion> owned;
  for (const auto& entry : Regions)
    if (entry.first.OwnerFd == fd) owned.push_back(entry.first);
  for (const FileRegion& region : owned) {
    Regions.find(region)->second.LockCount = 1;
    LX_CHECK(UnlockRegion(fd, region.Start, region.Len) == 0, "res == 0");
  }
}

int PosixFileObject::DoUnlockRegion(int fd, long long start, long long len) const {
  LogCall("DoUnlockRegion", fd);
  const FileRegion released{start, len, fd};
  const long long end = start + len;
  std::vector<FileRegion> parts;
  long long cursor = start;
  for (const auto& it : GetOverlappedRegions(start, len)) {
    if (it->first == released) continue;
    LX_CHECK(it->first.Overlaps(released), "i->first.Overlaps(FileRegion(start, len))");
    LX_CHECK(it->second.Type == LOCK_SHARED, "i->second.Type == LOCK_SHARED");
    LX_CHECK(it->second.LockCount >= 1, "i->second.LockCount >= 1");
    if (it->first.Start > cursor) parts.push_back({cursor, it->first.Start - cursor, fd});
    // Never back: a region nested in an earlier one ends before it.
    cursor = std::max(cursor, std::min(it->first.End(), end));
    if (cursor >= end) break;
  }
  if (cursor < end) parts.push_back({cursor, end - cursor, fd});
  int result = 0;
  for (const FileRegion& part : parts) {
    const int res = SysLockOp(fd, part.Start, part.Len, LOCK_NONE, false);
    if (!LX_CHECK(res == 0, "res == 0")) result = res;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The process-wide pool.

using PoolMap = std::map<FileId, std::unique_ptr<FileObject>>;

struct FdRegistration {
  int flags;
  PoolMap::iterator entry;
};

struct FileObjPool {
  // Made on first use and never destroyed: descriptors may be closed by code that runs at exit.
  static PoolMap& Pool() {
    static Common::NoDestructor<PoolMap> pool;
    return *pool;
  }
  static std::map<int, FdRegistration>& FdPool() {
    static Common::NoDestructor<std::map<int, FdRegistration>> fds;
    return *fds;
  }
  static void RegisterFd(int fd, int flags, PoolMap::iterator entry) {
    LX_CHECK(entry->second != nullptr, "it->second");
    FdPool()[fd] = FdRegistration{flags, entry};
    ++entry->second->RefCount;
  }
};

// The lock of the pool's tables; statically initialised and never destroyed.
struct GlobalMutex {
  void Lock() {
    LX_CHECK(FileLocksHeld == 0, "FileLocksHeld == 0");
    LX_CHECK(pthread_mutex_lock(&mutex) == 0, "res == 0");
  }
  void Unlock() { LX_CHECK(pthread_mutex_unlock(&mutex) == 0, "res == 0"); }
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
GlobalMutex GlobalMtx;

std::unique_ptr<FileObject> NewFileObject(const FileId& id) {
  if (std::strcmp(id.fsTypeName, "smbfs") == 0) return std::make_unique<WindowsFileObjectNoRanges>();
  return std::make_unique<PosixFileObject>();
}

// Hands out a parked descriptor of the file, share-locked as the open asks. nullopt when there is
// none; -1 (with errno) when the share lock is refused.
std::optional<int> ReuseParked(const char* path, int flags) {
  struct stat st;
  // An open that follows no link is never given a descriptor of a link's target: it fails as a new
  // open would.
  if (((flags & O_NOFOLLOW) ? ::lstat(path, &st) : ::stat(path, &st)) != 0) return -1;
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  Platform::FileSystemInfo fs;
  Platform::StatFileSystem(path, fs);
  const FileId id = MakeFileId(st, fs);

  MutexLocker<GlobalMutex> global(GlobalMtx);
  const auto entry = FileObjPool::Pool().find(id);
  if (entry == FileObjPool::Pool().end()) return std::nullopt;
  FileObject& object = *entry->second;
  const int mode = FileObject::AccessMode(flags);
  std::optional<int> parked;
  {
    MutexLocker<FileObject> held(object);
    parked = object.TakeParked(mode);
  }
  if (!parked) return std::nullopt;
  const int fd = *parked;
  LX_CHECK(fd >= 0, "fd >= 0");
  LX_CHECK(::lseek(fd, 0, SEEK_SET) == 0, "res == 0");
  const int share = (flags & O_EXLOCK) ? LOCK_EX : (flags & O_SHLOCK) ? LOCK_SH : 0;
  if (share && ::flock(fd, share | LOCK_NB) != 0) {
    const int saved = errno;
    LogFailure("GetDescriptor", ShareLockRefused, fd);
    MutexLocker<FileObject> held(object);
    object.ParkFront(fd, mode);
    errno = saved;
    return -1;
  }
  // As a new open would: the status flags of this call, and the truncation it asks for.
  constexpr int statusFlags = O_APPEND | O_NONBLOCK | O_ASYNC | O_DIRECT | O_NOATIME;
  const int current = ::fcntl(fd, F_GETFL);
  if (current != -1 && (current & statusFlags) != (flags & statusFlags))
    ::fcntl(fd, F_SETFL, (current & ~statusFlags) | (flags & statusFlags));
  if ((flags & O_TRUNC) && mode != 0 && ::ftruncate(fd, 0) != 0) {
    const int saved = errno;
    if (share) ::flock(fd, LOCK_UN | LOCK_NB);
    MutexLocker<FileObject> held(object);
    object.ParkFront(fd, mode);
    errno = saved;
    return -1;
  }
  FileObjPool::RegisterFd(fd, flags, entry);
  return fd;
}

int DoLockOp(int fd, int cmd, long long start, long long len, LockType type) {
  LogCall("DoLockOp", fd);
  MutexLocker<GlobalMutex> global(GlobalMtx);
  const auto registration = FileObjPool::FdPool().find(fd);
  if (registration == FileObjPool::FdPool().end()) {
    errno = EBADF;
    LogFailure("DoLockOp", LockUnknown, fd);
    return -1;
  }
  FileObject& object = *registration->second.entry->second;
  if (type == LOCK_NONE) return object.UnlockRegion(fd, start, len);
  if (cmd == F_SETLK) return object.LockRegion(fd, start, len, type, false);
  // A waiting request holds only the file's own lock while it waits.
  global.Unlock();
  return object.LockRegion(fd, start, len, type, true);
}

}  // namespace

int LinuxEx::Detail::QueuedLockRequests() { return QueuedRequests.load(); }
int LinuxEx::Detail::WaitingLockRequests() { return QueuedRequests.load() + SystemWaits.load(); }

int LinuxExOpen(const char* path, int flags, mode_t mode) {
  try {
    if (!(flags & (O_CREAT | O_EXCL))) {
      if (const std::optional<int> reused = ReuseParked(path, flags)) return *reused;
    }
    int fd;
    do {
      fd = ::open(path, flags & ~(O_SHLOCK | O_EXLOCK), mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;

    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int saved = errno;
      LX_CHECK(false, "false");
      LogFailure("GetDescriptor", StatFailed, fd);
      ::close(fd);
      errno = saved;
      return -1;
    }
    Platform::FileSystemInfo fs;
    Platform::StatFileSystem(fd, fs);
    FileId id = MakeFileId(st, fs);

    LogCall("GetFileObject", fd);
    {
      MutexLocker<GlobalMutex> global(GlobalMtx);
      auto entry = FileObjPool::Pool().find(id);
      try {
        if (entry == FileObjPool::Pool().end()) {
          Platform::FileSystemTypeName(st.st_dev, fs.type, id.fsTypeName);
          entry = FileObjPool::Pool().emplace(id, NewFileObject(id)).first;
        }
        FileObjPool::RegisterFd(fd, flags, entry);
      } catch (const std::bad_alloc&) {
        if (entry != FileObjPool::Pool().end() && entry->second->RefCount == 0) FileObjPool::Pool().erase(entry);
        global.Unlock();
        ::close(fd);
        throw;
      }
    }
    // The share lock comes once the descriptor is in the pool (a waiting one must not hold the pool):
    // a refused descriptor then leaves through the pool's close, which parks it while other
    // descriptors of this process hold ranges of the file. A plain close would drop them all.
    if (Platform::TakeShareLock(fd, flags) != 0) {
      const int saved = errno;
      LogFailure("GetDescriptor", NewShareLockRefused, fd);
      LX_CHECK(LinuxExClose(fd) == 0, "res == 0");
      errno = saved;
      return -1;
    }
    return fd;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int LinuxExClose(int fd) {
  LogCall("LinuxExClose", fd);
  try {
    MutexLocker<GlobalMutex> global(GlobalMtx);
    const auto registration = FileObjPool::FdPool().find(fd);
    if (registration == FileObjPool::FdPool().end()) {
      errno = EBADF;
      LogFailure("ReleaseDescriptor", CloseUnknown, fd);
      return -1;
    }
    const PoolMap::iterator entry = registration->second.entry;
    FileObject& object = *entry->second;
    {
      MutexLocker<FileObject> held(object);
      LX_CHECK(object.RefCount > 0, "RefCount > 0");
      object.ReleaseAllOf(fd);
      if (!object.HasRegions()) {
        object.CloseFds();
        LogCall("ReleaseDescriptor", fd);
        LX_CHECK(::close(fd) == 0, "res == 0");
      } else {
        // Closing would drop the ranges other descriptors hold: keep it for the next open.
        LX_CHECK(object.RefCount > 1, "RefCount > 1");
        if (::flock(fd, LOCK_UN | LOCK_NB) != 0) LogFailure("ReleaseDescriptor", ShareUnlockFailed, fd);
        object.ParkBack(fd, FileObject::AccessMode(registration->second.flags));
      }
      --object.RefCount;
    }
    if (object.RefCount == 0) FileObjPool::Pool().erase(entry);
    FileObjPool::FdPool().erase(registration);
    return 0;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    LogFailure("LinuxExClose", CloseOutOfMemory, fd);
    return -1;
  }
}

int LinuxExRangeLock(int fd, int cmd, struct flock* lock) {
  LogCall("LinuxExRangeLock", fd);
  if (!lock) {
    errno = EFAULT;
    LogFailure("LinuxExRangeLock", NullLock, fd);
    return -1;
  }
  if ((cmd != F_SETLK && cmd != F_SETLKW) || lock->l_whence != SEEK_SET) {
    errno = ENOTSUP;
    LogFailure("LinuxExRangeLock", UnsupportedCommand, fd);
    return -1;
  }
  const long long start = lock->l_start;
  long long len = lock->l_len;
  if (start < 0 || len < 0) {
    errno = EINVAL;
    LogFailure("LinuxExRangeLock", NegativeRange, fd);
    return -1;
  }
  if (len == 0) {
    if (start == MaxOffset) {
      errno = EINVAL;
      LogFailure("LinuxExRangeLock", RangeTooLong, fd);
      return -1;
    }
    len = MaxOffset - start;
  } else if (len > MaxOffset - start) {
    errno = EOVERFLOW;
    LogFailure("LinuxExRangeLock", RangeTooLong, fd);
    return -1;
  }
  const LockType type = lock->l_type == F_RDLCK ? LOCK_SHARED : lock->l_type == F_WRLCK ? LOCK_EXCLUSIVE : LOCK_NONE;
  try {
    return DoLockOp(fd, cmd, start, len, type);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    LogFailure("LinuxExRangeLock", LockOutOfMemory, fd);
    return -1;
  }
}
