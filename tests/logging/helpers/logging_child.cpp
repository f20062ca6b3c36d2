// A program that renders log lines in a process of its own, run by the logging tests.
//
//   logging_child tzd            prints the timestamp with zone designator, the one without, and the
//                                seconds since 1970 taken just after, one per line
//   logging_child console FLAGS  sends the events below to a console channel with the output flags
//                                FLAGS (hexadecimal), as the manager would
//   logging_child panic          reports panics before and after the panic channel is a console
//   logging_child curl           the installer's own use of the C interface on a fresh manager, with
//                                what it leaves in the manager printed as "key: value" lines
//   logging_child shared PATH MAXSIZE TAG COUNT PAD
//                                configures a shared-file channel on PATH rotating past MAXSIZE
//                                bytes, prints "ready", waits for a line on its input, then logs
//                                COUNT lines "line TAG NNNNN" followed by PAD 'x', and prints "done"
//   logging_child compress2 FOLDER
//                                logs through a LogScope channel with compress 2 into FOLDER until file 0
//                                has been rotated once (about 8 MiB), and returns from main at once

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/program.h"
#include "core/common/unix/mutex.h"
#include "logging/ext/include/logging/log.h"
#include "logging/manager.h"
#include "logging/simple_backends.h"

namespace {

void Send(Logging::Backend& backend, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logging::LogEvent event("console", level, nullptr, format, args);
  va_end(args);
  MutexLocker locker(*backend.GetLock());
  backend.HandleEvent(event);
}

int Timestamps(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logging::LogEvent event("tzd", 2, nullptr, format, args);
  va_end(args);
  std::printf("%s\n", event.GetTimestamp(OF_TIMESTAMP | OF_TZD));
  std::printf("%s\n", event.GetTimestamp(OF_TIMESTAMP));
  // The event's own clock: time() reads a coarser one, which can still be in the second before.
  timeval now{};
  (void)gettimeofday(&now, nullptr);
  std::printf("%lld\n", static_cast<long long>(now.tv_sec));
  return 0;
}

int Console(const char* flags) {
  Logging::ConsoleConfig config;
  config.flags = static_cast<unsigned>(std::strtoul(flags, nullptr, 16));
  config.level = 1;
  Logging::ConsoleBackend console;
  if (console.SetConfig("console", config) != 0) return 2;

  Send(console, 1, "debug-line %d", 1);
  Send(console, 2, "info-line %s", "two");
  Send(console, 3, "warn-line");
  Send(console, 4, "error-line");
  Send(console, 2, "a\033[1;31mred\033[0mb");
  Send(console, 2, "bad\033[5xseq");
  // A colour sequence that the text limit cuts open: "\033[1;" is all that is left of it.
  const std::string cut = std::string(16378, 'x') + "\033[1;31mtail";
  Send(console, 2, "%s", cut.c_str());
  Send(console, 2, "last-line");
  return 0;
}

int Panic() {
  Logging::Logger.PanicMessage("no panic channel %d", 0);
  Logging::ConsoleConfig config;
  config.flags = 0;
  if (Logging::Logger.TuneChannel("panic", config) != 0) return 2;
  Logging::Logger.PanicMessage("disk %s full", "d1");
  return 0;
}

int Curl() {
  std::printf("check: %d\n", Logging_CheckLevel("curl", 1));
  for (int i = 0; i < 3; ++i) Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 1, "curl", "line %d", i);
  Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 5, "curl", "critical");
  _log_tracer_t* tracer = Logging_GetTracer();
  std::printf("same tracer: %d\n", tracer == Logging_GetTracer());
  tracer->AddRef(tracer);
  std::printf("release: %ld %ld\n", static_cast<long>(tracer->Release(tracer)),
              static_cast<long>(tracer->Release(tracer)));
  tracer->TraceError(tracer, "curl", 4, reinterpret_cast<const _log_error_t*>("error record"));
  tracer->Trace(tracer, "curl", 4, 1, 2, u"text");
  std::printf("channels: %zu\n", Logging::Logger.GetChannels().size());
  for (const auto& entry : Logging::Logger.GetAccessMap())
    std::printf("count %s: %u\n", entry.first.c_str(), entry.second);
  return 0;
}

int Shared(const char* path, const char* maxSize, const char* tag, const char* count, const char* pad) {
  Logging::SharedFileConfig config;
  config.file = path;
  config.maxSize = static_cast<unsigned>(std::strtoul(maxSize, nullptr, 10));
  config.timeout = 600000;  // a line waits as long as it takes: none may be lost here
  if (Logging::Logger.TuneChannel("shared", config) != 0) return 2;
  const std::string padding(std::strtoul(pad, nullptr, 10), 'x');
  const long lines = std::strtol(count, nullptr, 10);
  std::printf("ready\n");
  std::fflush(stdout);
  char go[16];
  if (!std::fgets(go, sizeof go, stdin)) return 3;
  for (long i = 0; i < lines; ++i)
    Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 2, "shared", "line %s %05ld %s", tag, i, padding.c_str());
  std::printf("done\n");
  return 0;
}

int Compress2(const char* folder) {
  Logging::LogScopeConfig config;
  config.flags = 0;
  config.folder = folder;
  config.prefix = "app";
  config.compress = 2;
  config.maxSize = 8 << 20;
  config.maxFiles = 3;
  if (Logging::Logger.TuneChannel("app", config) != 0) return 2;
  const std::string padding(88, 'x');
  // 100 bytes a line: the line that reaches maxSize rotates the file, the next one starts file 0.
  const long lines = (8L << 20) / 100 + 2;
  for (long i = 0; i < lines; ++i)
    Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 2, "app", "line %06ld%s", i, i ? padding.c_str() : "");
  Log(Logging_BuildLineTag(__FILE__, __func__, __LINE__), 5, "app", "written");  // waits for the worker
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "tzd") return Timestamps("tzd");
  if (command == "console" && argc > 2) return Console(argv[2]);
  if (command == "panic") return Panic();
  if (command == "curl") return Curl();
  if (command == "shared" && argc > 6) return Shared(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (command == "compress2" && argc > 2) return Compress2(argv[2]);
  std::fprintf(stderr, "usage: logging_child tzd | console FLAGS | panic | curl | shared PATH MAXSIZE TAG COUNT PAD | "
               "compress2 FOLDER\n");
  return 2;
}
