// Lines per second written by the file back end (default output flags, through the C interface's
// `Log`, as a program logs) against spdlog's basic file sink (its default pattern) flushed after every
// line, in the same run: 1 million lines of 100 bytes each, on one thread, into a fresh file of the
// same folder. Both sides then make the same promise: each line is in the file, with one write(2), when
// the call returns. Each side's message is padded so that its lines are 100 bytes long. Prints both
// rates and the ratio; the goal is a ratio of at least 0.9, and the exit status is 2 when it is missed.
// For information it also prints spdlog's sink as it buffers by default (4 KiB at a time) and the bare
// loop of one write(2) of 100 bytes per line.
//
//   file_log_bench [FOLDER]   (default: $TMPDIR or /tmp)

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/program.h"
#include "logging/ext/include/logging/log.h"
#include "logging/manager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
constexpr long Lines = 1000000;
constexpr long LineBytes = 100;
constexpr long CalibrationLines = 1000;

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Writes `lines` lines with our file back end; seconds taken, channel set up and closed included.
double OurRun(const std::string& path, const std::string& message, long lines) {
  Logging::FileConfig config;  // default output flags
  config.file = path;
  config.append = false;
  config.maxSize = 0xFFFFFFFF;  // one file for the whole run, as spdlog's sink
  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  const auto start = Clock::now();
  if (Logging::Logger.TuneChannel("bench", config) != 0) {
    std::fprintf(stderr, "cannot configure the file channel\n");
    std::exit(1);
  }
  for (long i = 0; i < lines; ++i) Log(tag, 2, "bench", "%s", message.c_str());
  (void)Logging::Logger.RemoveChannel("bench");  // closes the file; it existed
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// spdlog's basic file sink; `flushEach`: flushed after every line (one write(2) per line).
double SpdlogRun(const std::string& path, const std::string& message, long lines, bool flushEach) {
  const auto start = Clock::now();
  {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    spdlog::logger logger("bench", sink);
    if (flushEach) logger.flush_on(spdlog::level::trace);
    for (long i = 0; i < lines; ++i) logger.info("{}", message);
    logger.flush();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double SpdlogFlushedRun(const std::string& path, const std::string& message, long lines) {
  return SpdlogRun(path, message, lines, true);
}

double SpdlogBufferedRun(const std::string& path, const std::string& message, long lines) {
  return SpdlogRun(path, message, lines, false);
}

// One write(2) per line and nothing else: the floor of writing every line as it is logged.
double BareWrites(const std::string& path, long lines) {
  const std::string line = std::string(LineBytes - 1, 'x') + "\n";
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  for (long i = 0; i < lines; ++i) {
    if (::write(fd, line.data(), line.size()) < 0) break;
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The message that makes the lines of `run` 100 bytes long: the line's own part is measured once.
template <class Run>
std::string Calibrate(const std::string& path, Run run) {
  const std::string probe(40, 'x');
  run(path, probe, CalibrationLines);
  const long long average = FileSize(path) / CalibrationLines;
  const long long padding = std::max<long long>(1, LineBytes - (average - static_cast<long long>(probe.size())));
  return std::string(static_cast<std::size_t>(padding), 'x');
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const std::string ours = folder + "/file_log_bench_ours." + std::to_string(::getpid()) + ".log";
  const std::string theirs = folder + "/file_log_bench_spdlog." + std::to_string(::getpid()) + ".log";

  const std::string ourMessage = Calibrate(ours, OurRun);
  const std::string theirMessage = Calibrate(theirs, SpdlogFlushedRun);

  // Rounds alternate, so that a busy machine weighs on all alike; the best round of each counts.
  double ourBest = 1e300, flushedBest = 1e300, bufferedBest = 1e300, bareBest = 1e300;
  for (int round = 0; round < Rounds; ++round) {
    ourBest = std::min(ourBest, OurRun(ours, ourMessage, Lines));
    flushedBest = std::min(flushedBest, SpdlogFlushedRun(theirs, theirMessage, Lines));
    bufferedBest = std::min(bufferedBest, SpdlogBufferedRun(theirs + ".buffered", theirMessage, Lines));
    bareBest = std::min(bareBest, BareWrites(ours + ".bare", Lines));
  }
  const long long ourBytes = FileSize(ours), theirBytes = FileSize(theirs);
  const long long bufferedBytes = FileSize(theirs + ".buffered");
  for (const std::string& path : {ours, theirs, theirs + ".buffered", ours + ".bare"}) ::unlink(path.c_str());

  const double ourRate = Lines / ourBest, theirRate = Lines / flushedBest;
  const double ratio = ourRate / theirRate;
  const auto row = [](const char* writer, double seconds, long long bytes) {
    std::printf("%-34s %12.0f %12.1f %10.3f\n", writer, Lines / seconds, static_cast<double>(bytes) / Lines, seconds);
  };
  std::printf("%-34s %12s %12s %10s\n", "writer", "lines/s", "bytes/line", "seconds");
  row("file back end", ourBest, ourBytes);
  row("spdlog file sink, flushed each line", flushedBest, theirBytes);
  row("spdlog file sink, buffered (info)", bufferedBest, bufferedBytes);
  row("bare write(2) per line (info)", bareBest, Lines * LineBytes);
  std::printf("ratio to spdlog flushed each line %.2f; goal (ratio >= 0.9): %s\n", ratio, ratio >= 0.9 ? "met" : "missed");
  return ratio >= 0.9 ? 0 : 2;
}
