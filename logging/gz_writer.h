#ifndef LOGGING_GZ_WRITER_H
#define LOGGING_GZ_WRITER_H

// The compressed writer of a LogScope channel: each log file is a chain of gzip members, closed at
// every flush and whenever one holds 64 KiB of text, so that after a crash only the last member can
// be damaged. Opening a file checks its end, cuts a damaged tail away and logs again what of it can
// still be read.

#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/common/unix/mutex.h"
#include "logging/logscope_backend.h"

namespace Logging {

class GzWriter : public LogScopeBackend::LogWriter {
 public:
  // One member found by the check of a file's end.
  struct ChunkInfo {
    std::size_t header;   // position of its header in the scanned tail
    std::size_t trailer;  // position of the trailer it was judged by
    std::uint32_t length;  // bytes of text inflated
    std::int64_t offset;   // in the file
    std::string text;
  };

  static const char CompressionLevel[];  // "w5"
  // A member is closed once its text reaches this size.
  static constexpr std::int64_t ChunkSize = 0x10000;

  GzWriter(std::string& homeFolder, LogScopeBackend* backend);
  // Closes the file (its open member gets its trailer).
  ~GzWriter() override;

  unsigned int ApplyConfig() override;
  void Write(std::vector<char>& data, std::vector<unsigned long>& sizes) override;
  void Flush() override;
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  std::string GenerateName(int index, bool fullPath) override;
  void RotateLogs() override;

  // The text of file `index`, as far as it can be inflated.
  unsigned int UnpackToString(std::string& out, int index);

 private:
  // What the check of a file's end found.
  enum class TailState { Sound, Cut, Fatal };

  unsigned int StartIo();
  unsigned int Lock();
  unsigned int BeginChunk(std::int64_t offset);
  // Closes the open member; one whose closing fails is cut away again.
  void CompleteChunk();
  void Close();
  unsigned int Truncate(std::int64_t length);
  unsigned int TruncateAndBeginChunk(std::int64_t offset);
  // The file's size, -1 when it cannot be had (reported).
  std::int64_t GetLogSize();
  unsigned int Verify();
  TailState FindAndVerifyLastChunk(std::int64_t start, const unsigned char* tail, std::size_t length,
                                   ChunkInfo& found);
  TailState FindLastValidChunk(std::int64_t start, const unsigned char* tail, std::size_t length,
                               std::vector<ChunkInfo>& list);
  // Inflates the one member at the front of `input` into `text` (at most InflateLimit bytes).
  static std::size_t InflateLastChunk(const unsigned char* input, std::size_t length, std::string& text);
  // Moves a file whose end cannot be checked out of place 0 and starts a new one.
  unsigned int SetAside();
  void QueueRestored(const std::string& text);
  bool OnWriterThread();
  bool NewDay() const;
  void RotateForDay();

  int Handle = -1;
  bool NeedUnlock = false;
  std::time_t OpenTime = 0;
  gzFile GZFile = nullptr;
  std::int64_t ChunkStart = 0;
  std::string Name;
  std::uint64_t ThreadId = 0;
  Mutex writerLock_;
  bool settingAside_ = false;
};

}  // namespace Logging

#endif
