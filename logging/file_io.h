#ifndef LOGGING_FILE_IO_H
#define LOGGING_FILE_IO_H

// Opening, locking, writing and reading the log files of the file-writing back ends.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace Logging {

// Log files are created group-writable but never world-writable: a shared log is written by several
// processes of one group.
constexpr int LogFileMode = 0664;

class FileIo {
 public:
  FileIo() = default;
  FileIo(const FileIo&) = delete;
  FileIo& operator=(const FileIo&) = delete;
  // Closes the file as Close does.
  virtual ~FileIo();

  // The path of log file `index`; empty for an index the owner does not have.
  virtual std::string GetPathName(int index) = 0;

  // Replaces a symbolic link at the path's folder by a real folder (mode 0700) and removes one at the
  // path itself; false when either cannot be done.
  static bool PreCheckFile(const char* path);
  // PreCheckFile, then an open that follows no link in the last two components; -1 with errno EACCES
  // when the check fails.
  static int OpenFile(const char* path, int flags, int mode);
  // A close-on-exec duplicate of `fd`, or -1 (reported with `name`).
  static int DupHandle(int fd, const char* name);
  // The file's modification time; the current time when fstat fails (reported).
  static std::time_t GetLastWriteTime(int fd);
  // Takes the write bit for others off an open log file this process owns (`st` its fstat): a
  // file made world-writable by someone else does not stay so. A file left as it was still logs.
  static void DropWorldWrite(int fd, const struct stat& st);

  // Opens and exclusively locks the log file (null: GetPathName(0)), waiting up to `timeoutMs` for
  // the lock (0: one attempt). Without `append` the file is emptied once its lock is held. Every
  // write goes to the end of the file. Failures are reported; the file must be closed on entry.
  bool Open(bool append, unsigned timeoutMs, const char* path);
  // Releases the lock and closes the file; nothing when it is closed.
  void Close();
  // One write of the whole buffer at the end of the file; the bytes written, or -1 (reported).
  long long Write(const void* data, std::size_t length);
  // Puts into `out` the last `lines` + 1 lines of log file `index` (all with `lines` 0 or at least the
  // line count); LOGGING_RC_NO_ACCESS when it cannot be opened.
  unsigned int Read(int lines, std::string& out, int index);

  bool IsOpen() const { return File != -1; }
  // The path the open file was opened by.
  const std::string& OpenPath() const { return openPath_; }

 protected:
  int File = -1;
  bool NeedUnlock = false;
  std::time_t OpenTime = 0;  // the file's modification time when it was opened

 private:
  std::string openPath_;
};

// The full path of a log file: `name` expanded as a template, taken as it is when absolute, else below
// `home`; `index` 1 is the backup (".bak").
std::string LogFilePath(const std::string& home, const std::string& name, int index);
// Whether `then` falls on another calendar day (local time) than now.
bool DayChanged(std::time_t then);
bool DayChanged(std::time_t then, std::time_t now);
// The day of the month of `when`, local time.
int DayOfMonth(std::time_t when);

}  // namespace Logging

#endif
