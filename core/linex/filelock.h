#ifndef CORE_LINEX_FILELOCK_H
#define CORE_LINEX_FILELOCK_H

// The open, close and record-lock calls of every POSIX file of the file layer. They report like the
// system calls they stand for: a result, or -1 with errno.
//
// POSIX record locks belong to the process: two descriptors of one file share them, and closing any
// descriptor of the file drops them all. These calls make range locks behave per descriptor: a
// process-wide pool knows every descriptor opened here and keeps, per file, a table of the ranges
// each descriptor holds. Conflicts between descriptors of this process are decided by that table
// (with a queue for waiting requests); the system's record locks underneath keep other processes
// out. A descriptor that still shares ranges with others is not really closed but parked, and handed
// out again by the next open of the same file with the same access mode.
//
// A descriptor from LinuxExOpen is closed only through LinuxExClose.
//
// "LX_SUPP_LOG" writes diagnostics to standard error: unset or empty nothing, a value beginning with
// 'f' or 'F' traces and failures, any other value failures only.

#include <fcntl.h>
#include <sys/types.h>

#include "platform/bsd_file.h"

// As open(2), with O_SHLOCK and O_EXLOCK honoured also on a reused descriptor (which is at offset 0
// and keeps the status flags it was first opened with).
int LinuxExOpen(const char* path, int flags, mode_t mode);

// Releases the descriptor's ranges and closes it (or parks it). -1 with EBADF for a descriptor that
// LinuxExOpen did not give out.
int LinuxExClose(int fd);

// F_SETLK or F_SETLKW with l_whence SEEK_SET; l_len 0 reaches the end of the offset range. A release
// must name a held range exactly. Errors: EFAULT (null lock), ENOTSUP (other command or origin),
// EINVAL (negative start or length, a range not held), EOVERFLOW (the range passes the largest
// offset), EBADF, EAGAIN (conflict and F_SETLK), ENOMEM, or the system lock's errno.
int LinuxExRangeLock(int fd, int cmd, struct flock* lock);

namespace LinuxEx {
namespace Detail {
// The F_SETLKW requests of this process that wait now (tests decide from them that a request
// blocks): queued behind a conflicting range of this process, whose release grants them at once;
// and in all, those queued and those in the system's blocking lock.
int QueuedLockRequests();
int WaitingLockRequests();
}  // namespace Detail
}  // namespace LinuxEx

#endif
