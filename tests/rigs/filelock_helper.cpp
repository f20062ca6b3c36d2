// Makes the descriptor pool meet a few failures, for the tests of its diagnostics ("LX_SUPP_LOG"):
// a close of a descriptor it did not open, a conflict within the process, the release of a range
// that is not held. Usage: filelock_helper PATH (an existing file).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/common/program.h"
#include "core/linex/filelock.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc != 2) return 2;
  const int plain = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (LinuxExClose(plain) != -1) return 3;
  close(plain);

  const int a = LinuxExOpen(argv[1], O_RDWR, 0), b = LinuxExOpen(argv[1], O_RDWR, 0);
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 10;
  if (LinuxExRangeLock(a, F_SETLK, &range) != 0) return 4;
  if (LinuxExRangeLock(b, F_SETLK, &range) != -1) return 5;
  range.l_type = F_UNLCK;
  range.l_len = 5;
  if (LinuxExRangeLock(a, F_SETLK, &range) != -1) return 6;
  LinuxExClose(b);
  LinuxExClose(a);
  printf("done\n");
  return 0;
}
