#include "enterprise/installer/mac/onramp/log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/common/no_destructor.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "platform/system_log.h"
#include "platform/user_folders.h"

namespace Onramp {

namespace {

Common::NoDestructor<std::string> LogFilePath;
bool LoggingInit = false;

constexpr char LogFileName[] = "orvelin_install.log";

// The folder of the install log: the system's log folder for root, else the user's own.
std::string LogFolder() {
  if (getuid() == 0) return "/var/log";
  const std::string home = Platform::HomeFolder();
  if (home.empty()) return "/tmp";
  // With its missing parents below the home folder, which the target system always has; when one
  // exists or cannot be made, opening the log says what is wrong.
  std::string folder = home;
  for (const char* name : {"/Library", "/Logs", "/Orvelin"}) {
    folder += name;
    (void)mkdir(folder.c_str(), 0755);
  }
  return folder;
}

// Line breaks as the system counts them (line feed, vertical tab, form feed, carriage return, next
// line, line and paragraph separators).
bool IsLineBreak(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

void WriteConsoleMessage(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text += '\n';
  // A console whose reader went away (a pipe into "head") does not end the run, which has no rollback:
  // its messages are dropped, and the install log, which keeps every line, says so once.
  static std::atomic<bool> closed{false};
  if ((std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) && !closed.exchange(true))
    Log("The console was closed: its messages are dropped from here on");
}

void InitializeLogging() {
  if (LoggingInit) return;
  LoggingInit = true;
  *LogFilePath = LogFolder() + "/" + LogFileName;
  const char* path = LogFilePath->c_str();
  // A user's log lies below their HOME, which the environment names.
  const std::string shown = Common::EscapeOutsideText(*LogFilePath);
  std::fprintf(stderr, "Opening log file %s\n", shown.c_str());
  // Opened before standard error is replaced, so a log that cannot be opened leaves standard error as
  // it was instead of closed (a closed descriptor 2 would be handed to the next file opened).
  const int fd = Platform::OpenInstallLog(path);
  if (fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "Failed to open log file %s: %s\n", shown.c_str(), std::strerror(error));
  } else {
    std::fflush(stderr);
    if (fd != STDERR_FILENO) {
      if (dup2(fd, STDERR_FILENO) < 0) {
        const int error = errno;
        std::fprintf(stderr, "Failed to open log file %s: %s\n", shown.c_str(), std::strerror(error));
      }
      close(fd);
    }
  }
  Log("\n\n");
  Log("------- Started %u.%u.%u --------", VersionMajor, VersionMinor, DefaultBuild);
}

std::string GetPathToLogfile() { return *LogFilePath; }

std::optional<std::string> ToNSStringTrimNL(const char* text) {
  if (!text) return std::nullopt;
  std::u16string wide;
  if (!Common::ConvertFromUtf8(wide, text)) return std::nullopt;
  std::size_t first = 0, last = wide.size();
  while (first < last && IsLineBreak(wide[first])) ++first;
  while (last > first && IsLineBreak(wide[last - 1])) --last;
  return Common::ToUtf8(wide.substr(first, last - first));
}

std::string LoggedToolLine(const std::optional<std::string>& line) {
  return line ? *line : std::string("(null)");
}

std::string LoggedAddress(const std::string& address) {
  return Http::Curl::CurlDetails::MaskUserInfoPassword(address);
}

}  // namespace Onramp
