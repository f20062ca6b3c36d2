// Prints the executable's path and the system-log entry "entry" of this process. Given a path, it
// first removes that file (a copy of itself), as an uninstall script removes the uninstaller that
// runs it; nothing has asked for the path before.

#include <unistd.h>

#include <cstdio>

#include "core/common/program.h"
#include "platform/process_image.h"
#include "platform/system_log.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc > 1 && unlink(argv[1]) != 0) {
    std::perror("unlink");
    return 2;
  }
  std::printf("%s\n%s", Platform::ExecutablePath().c_str(), Platform::SystemLogEntry("entry").c_str());
  return 0;
}
