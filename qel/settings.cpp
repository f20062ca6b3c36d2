#include "qel/settings.h"

#include <cstdio>
#include <mutex>

#include "qel/log.h"

namespace Qel {

Settings GlobalSettings;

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
  std::lock_guard<std::mutex> lock(StdOutLoggerMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace Qel
