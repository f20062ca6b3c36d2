/*
 * Appends batches of log lines to a file and moves on to a fresh one when the day changes or the
 * size limit is reached. Write drives this: it claims the writer for its thread, opens the file if
 * needed, rotates by day, then writes and rotates by size until the batch is done. A rotation runs
 * Close, RotateLogs and Reopen in that order under writerLock_, which ReadLog takes too. With
 * Config.compress at 2, rotated files are also handed to GzCompressor.
 */
#include "logging/txt_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "logging/gz_compressor.h"
#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

constexpr unsigned NoSizeLimit = 0xFFFFFFFF;

}  // namespace

TxtWriter::TxtWriter(std::string& homeFolder, LogScopeBackend* backend) : LogWriter(homeFolder, backend) {}

std::string TxtWriter::GenerateName(int index, bool fullPath) {
  std::string name = LogWriter::GenerateName(index, fullPath);
  // Index 0 is the file being written, so it keeps its plain name even when compression is on.
  if (Config.compress == 2 && index != 0) name += ".gz";
  return name;
}

std::string TxtWriter::GetPathName(int index) { return GenerateName(index, true); }

unsigned int TxtWriter::ApplyConfig() {
  DarnHoles();
  Close();
  // A failure is reported; the next write tries again.
  if (Open(true, 0, nullptr) && Config.compress == 2) {
    // With file 0's lock this process owns the series: what an earlier process left uncompressed
    // or half compressed at its end is finished now.
    const unsigned maxFiles = MaxFiles();
    // The INT32_MAX test keeps the cast to int in range, as the configured count is unsigned. The
    // first file that cannot be resumed ends the loop.
    for (unsigned index = 1; index < maxFiles && index <= INT32_MAX; ++index) {
      if (!GzCompressor::Resume(GenerateName(static_cast<int>(index), true))) break;
    }
  }
  return LOGGING_RC_NOERROR;
}

// A failed rename schedules nothing, since `to` would not hold the log just closed.
void TxtWriter::RenameFirstLog(const std::string& from, const std::string& to) {
  if (RenameLog(from, to) && Config.compress == 2) GzCompressor::Schedule(to, to + ".tmp");
}

unsigned int TxtWriter::ReadLog(int lines, std::string& out, int index) {
  MutexLocker locker(writerLock_);
  return Read(lines, out, index);
}

bool TxtWriter::Reopen() {
  if (!Open(false, 0, nullptr)) return false;
  OpenTime = LogScopeNow();
  return true;
}

// True also when the day is unchanged, which is decided without taking the lock. False means the
// file could not be reopened, and Write then gives up the batch.
bool TxtWriter::RotateOneDayLogs() {
  const std::time_t now = LogScopeNow();
  if (!DayChanged(OpenTime, now)) return true;
  MutexLocker locker(writerLock_);
  const std::string path = GenerateName(0, true);
  Close();
  LogTraceAsync("TxtWriter(%s): Rotate logs. day=%li prev=%li", path.c_str(), static_cast<long>(DayOfMonth(now)),
                static_cast<long>(DayOfMonth(OpenTime)));
  RotateLogs();
  return Reopen();
}

// write() may take fewer bytes than asked: if 60 of 100 are taken, the next round sends the
// remaining 40. After a failure the bytes already written stay in the file.
bool TxtWriter::WriteAll(const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(File, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      Logger.PanicMessage("TxtWriter: write error %i", errno);
      return false;
    }
    if (written == 0) {
      Logger.PanicMessage("TxtWriter: write returned 0");
      // Treated as a failure, because retrying without progress could loop forever.
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void TxtWriter::Write(std::vector<char>& data, std::vector<unsigned long>& sizes) {
  const std::uint64_t self = GetCurrentThreadId();
  std::uint64_t owner = 0;
  // The first thread to write replaces 0 with its own id. When the exchange fails, `owner`
  // receives the stored id, so the same thread passes and another one is turned away.
  if (!ownerThread_.compare_exchange_strong(owner, self) && owner != self) {
    Logger.PanicMessage("TxtWriter: Multi-threaded access detected! Expected thread %llu, got %llu",
                        static_cast<unsigned long long>(owner), static_cast<unsigned long long>(self));
    return;
  }
  if (!IsOpen() && !Open(true, 0, nullptr)) return;
  const std::uint64_t limit = MaxSize() == NoSizeLimit ? std::numeric_limits<std::uint64_t>::max() : MaxSize();
  if (Config.oneday && !RotateOneDayLogs()) return;
  // Measured after the daily rotation, which may have replaced File.
  off_t end = ::lseek(File, 0, SEEK_END);
  if (end < 0) {
    Logger.PanicMessage("TxtWriter: _lseek error %i", errno);
    return;
  }
  std::uint64_t position = static_cast<std::uint64_t>(end);
  std::size_t done = 0;
  while (done < data.size()) {
    if (position < limit) {
      const std::size_t left = data.size() - done;
      // A batch that exactly fills the file does not rotate it: 10 bytes at position 90 of 100 are
      // written here, and the next Write finds 100 and rotates first.
      if (left <= limit - position) {
        (void)WriteAll(data.data() + done, left);  // a failure is reported; the lines are lost
        return;
      }
      // The whole lines below the limit and the one that crosses it: a file ends with whole lines.
      const unsigned long chunk = GetNextChunk(sizes, static_cast<unsigned long>(limit - position), true);
      // A chunk of 0 would repeat this round forever, and one above `left` would read past the
      // batch. With limit 100, position 90 and three lines of 8 bytes, the chunk is 16; position
      // becomes 106, and the last line goes to the next file.
      if (chunk < 1 || chunk > left) {
        Logger.PanicMessage("TxtWriter: GetNextChunk returned invalid size: %lu (max: %zu)", chunk, left);
        return;
      }
      if (!WriteAll(data.data() + done, chunk)) return;
      done += chunk;
      position += chunk;
    }
    if (position >= limit) {
      MutexLocker locker(writerLock_);
      const std::string path = GenerateName(0, true);
      Close();
      LogTraceAsync("TxtWriter(%s): Rotate logs. size=%llu max=%llu", path.c_str(),
                    static_cast<unsigned long long>(position), static_cast<unsigned long long>(limit));
      RotateLogs();
      if (!Reopen()) return;
      end = ::lseek(File, 0, SEEK_END);
      if (end < 0) {
        Logger.PanicMessage("TxtWriter: _lseek error %i", errno);
        return;
      }
      position = static_cast<std::uint64_t>(end);
      // Without this stop, a file that is still full after rotation would be rotated again and
      // again without writing anything.
      if (position >= limit) {
        Logger.PanicMessage("txtWriter: size >= maxSize after log rotation");
        return;
      }
    }
  }
}

}  // namespace Logging
