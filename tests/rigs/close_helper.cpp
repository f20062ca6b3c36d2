// Runs one close scenario and prints what the closing call returned: "result <r> errno <name>".
// The guarded close may end the process instead, which is what the tests look for.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "core/common/program.h"
#include "core/linex/close_impl.h"

namespace {

int Report(int result) {
  const int saved = errno;
  printf("result %d errno %s\n", result, result == 0 ? "0" : strerrorname_np(saved));
  return 0;
}

int UnusedDescriptor() {
  int fd = 700;
  while (fcntl(fd, F_GETFD) != -1) ++fd;
  return fd;
}

int Interrupted(int) {
  errno = EINTR;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc != 2) return 2;
  const std::string action = argv[1];
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (action == "double-close" || action == "resolved-double-close") {
    if (action == "resolved-double-close") LinuxEx::ForceResolveStdFunctions();
    int fd = open("/dev/null", O_RDONLY);
    if (close(fd) != 0) return 3;
    errno = 0;
    return Report(close(fd));
  }
  if (action == "disabled") {
    LinuxEx::DisableErrorsOnCloseCheck();
    return Report(close(UnusedDescriptor()));
  }
  if (action == "interrupted") {
    LinuxEx::Detail::CloseHandle = Interrupted;
    return Report(close(0));
  }
  if (action == "fclose-bad-descriptor") {
    FILE* stream = fdopen(open("/dev/null", O_RDONLY), "r");
    if (!stream || close(fileno(stream)) != 0) return 3;
    return Report(fclose(stream));
  }
  if (action == "fclose-full") {
    FILE* stream = fopen("/dev/full", "w");
    if (!stream) return 3;
    fputs("buffered", stream);
    return Report(fclose(stream));
  }
  if (action == "fclose-good") {
    FILE* stream = fopen("/dev/null", "w");
    if (!stream) return 3;
    fputs("buffered", stream);
    return Report(fclose(stream));
  }
  if (action == "zlib") {
    // zlib closes the invalid descriptor itself, through the C library.
    gzFile file = gzdopen(UnusedDescriptor(), "rb");
    if (!file) return 3;
    const int result = gzclose(file);
    printf("gzclose %s\n", result == Z_ERRNO ? "Z_ERRNO" : std::to_string(result).c_str());
    return 0;
  }
  return 2;
}
