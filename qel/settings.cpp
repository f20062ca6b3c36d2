#include "qel/settings.h"

#include <cstdio>
#include <mutex>

#include "core/common/no_destructor.h"
#include "core/common/unix/mutex.h"
#include "qel/log.h"

namespace Qel {

namespace {
// Never destroyed: threads of the pool may still read the settings while the program exits.
Common::NoDestructor<Settings> TheSettings;
}  // namespace

Settings& GlobalSettings = *TheSettings;

const char* const PrefixStrings[4] = {
    "level=err; message=", "level=warn; message=", "level=inf; message=", "level=dbg; message="};

namespace {
std::mutex StdOutLoggerMutex;
}

void WriteLogLine(const std::string& line) {
  if (GlobalSettings.logCallback) {
    GlobalSettings.logCallback(line.c_str(), GlobalSettings.logUserData);
    return;
  }
  MutexLocker lock(StdOutLoggerMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace Qel
