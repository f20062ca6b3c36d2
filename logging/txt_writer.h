#ifndef LOGGING_TXT_WRITER_H
#define LOGGING_TXT_WRITER_H

// The plain writer of a LogScope channel: appends the queued lines to file 0 and rotates the series
// by size or by day; with compress 2 every file rotated out of place 0 is compressed in the
// background (GzCompressor).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/unix/mutex.h"
#include "logging/file_io.h"
#include "logging/logscope_backend.h"

namespace Logging {

class TxtWriter : public LogScopeBackend::LogWriter, public FileIo {
 public:
  TxtWriter(std::string& homeFolder, LogScopeBackend* backend);

  unsigned int ApplyConfig() override;
  void Write(std::vector<char>& data, std::vector<unsigned long>& sizes) override;
  // Every write goes straight to the file.
  void Flush() override {}
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  // With compress 2 the rotated files (index 1 and above) end in ".gz".
  std::string GenerateName(int index, bool fullPath) override;
  void RenameFirstLog(const std::string& from, const std::string& to) override;
  std::string GetPathName(int index) override;

 private:
  bool RotateOneDayLogs();
  // A new, empty file 0 after a rotation.
  bool Reopen();
  // Writes all `length` bytes; false after a failure (reported).
  bool WriteAll(const char* data, std::size_t length);

  std::atomic<std::uint64_t> ownerThread_{0};
  Mutex writerLock_;
};

}  // namespace Logging

#endif
