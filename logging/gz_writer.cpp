#include "logging/gz_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/assert.h"
#include "logging/file_io.h"
#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

const char GzWriter::CompressionLevel[] = "w5";

namespace {

// How much of a file's end is checked, and the most text one member may inflate to.
constexpr std::size_t TailSize = 0x20000;
constexpr std::size_t InflateLimit = 0x20000;
constexpr std::uint32_t LargestMember = 0x1FFFF;
// No member with text fits in so few bytes.
constexpr std::int64_t SmallestMember = 18;
// Restored text is queued in pieces of this size, so that no member it goes into passes
// LargestMember and is taken for damaged at the next check.
constexpr std::size_t RestorePiece = 0x8000;
constexpr unsigned NoSizeLimit = 0xFFFFFFFF;

const char RestoreBegin[] = "\n------ begin of restored log ------\n";
const char RestoreEnd[] = "\n------ end of restored log ------\n";

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A member header as this writer makes them: deflate, no flags, XFL 0 (time and OS not looked at).
bool IsHeader(const unsigned char* at) {
  return at[0] == 0x1F && at[1] == 0x8B && at[2] == 0x08 && at[3] == 0 && at[8] == 0;
}

}  // namespace

GzWriter::GzWriter(std::string& homeFolder, LogScopeBackend* backend) : LogWriter(homeFolder, backend) {}

GzWriter::~GzWriter() { Close(); }

std::string GzWriter::GenerateName(int index, bool fullPath) {
  return LogWriter::GenerateName(index, fullPath) + ".gz";
}

unsigned int GzWriter::ApplyConfig() {
  DarnHoles();
  Close();
  Name = GenerateName(0, false);
  LogTraceAsync("process=%i LogScope %s", static_cast<int>(GetCurrentProcessId()), Name.c_str());
  (void)StartIo();  // a failure is reported; the next flush tries again
  return LOGGING_RC_NOERROR;
}

// ---- File 0 and its members

unsigned int GzWriter::StartIo() {
  if (Handle != -1) {
    AssertionFailed("Handle == -1", __FILE__, __LINE__);
    return 1;
  }
  if (GZFile) {
    AssertionFailed("!GZFile", __FILE__, __LINE__);
    return 1;
  }
  const std::string path = GenerateName(0, true);
  bool created = false;
  int fd = FileIo::OpenFile(path.c_str(), O_RDWR, 0);
  if (fd < 0 && errno == ENOENT) {
    fd = FileIo::OpenFile(path.c_str(), O_RDWR | O_CREAT | O_SYNC, LogFileMode);
    if (fd < 0) {
      Logger.PanicMessage("GzWriter(%s): failed to create log file: %s", Name.c_str(), std::strerror(errno));
      return 1;
    }
    created = true;
  } else if (fd < 0) {
    Logger.PanicMessage("gzWriter(%s): failed to open log: %s", Name.c_str(), std::strerror(errno));
    return 1;
  }
  Handle = fd;
  if (const unsigned int rc = Lock()) return rc;
  struct stat st;
  if (!created && ::fstat(Handle, &st) == 0) FileIo::DropWorldWrite(Handle, st);
  OpenTime = created ? LogScopeNow() : FileIo::GetLastWriteTime(Handle);
  return created ? BeginChunk(-1) : Verify();
}

unsigned int GzWriter::Lock() {
  if (NeedUnlock) {
    AssertionFailed("NeedUnlock == false", __FILE__, __LINE__);
    return LOGGING_RC_INTERNAL;
  }
  // A lock of the open file itself, not of the process: every member is written through a duplicate
  // that gzclose closes, and closing any descriptor of a file drops a process's record locks.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(Handle, F_OFD_SETLK, &lock) != 0) {
    Logger.PanicMessage("gzWriter(%s): %s() failed: %i", Name.c_str(), "flock", errno);
    Close();
    return LOGGING_RC_NO_ACCESS;
  }
  NeedUnlock = true;
  return LOGGING_RC_NOERROR;
}

void GzWriter::Close() {
  CompleteChunk();
  if (Handle == -1) return;
  if (NeedUnlock) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(Handle, F_OFD_SETLK, &lock) != 0)
      Logger.PanicMessage("gzWriter(%s): %s() failed: %i", Name.c_str(), "funlock", errno);
  }
  NeedUnlock = false;
  if (::close(Handle) != 0) Logger.PanicMessage("gzWriter(%s): _close failed: %i", Name.c_str(), errno);
  Handle = -1;
}

void GzWriter::CompleteChunk() {
  if (!GZFile) return;
  const int rc = gzclose(GZFile);
  GZFile = nullptr;
  if (rc == Z_OK) return;
  Logger.PanicMessage("gzWriter(%s): gzclose failed: %i", Name.c_str(), rc == Z_ERRNO ? errno : rc);
  // The member lacks its end (a full disk, say): cut away before anything else is written, so that
  // only the member open at a crash can ever be damaged. Its lines are lost.
  if (Handle != -1) (void)Truncate(ChunkStart);  // a failure is reported
}

unsigned int GzWriter::BeginChunk(std::int64_t offset) {
  if (Handle == -1) {
    AssertionFailed("Handle != -1", __FILE__, __LINE__);
    return 1;
  }
  if (GZFile) {
    AssertionFailed("!GZFile", __FILE__, __LINE__);
    return 1;
  }
  const off_t position = offset == -1 ? ::lseek(Handle, 0, SEEK_END) : ::lseek(Handle, offset, SEEK_SET);
  if (position < 0) {
    Logger.PanicMessage("gzWrite(%s): seek failed: %i", Name.c_str(), errno);
    return 1;
  }
  if (offset != -1 && position != offset) {
    Logger.PanicMessage("gzWrite(%s): seek failed: requested pos=%lli, returned=%lli", Name.c_str(),
                        static_cast<long long>(offset), static_cast<long long>(position));
    return 1;
  }
  ChunkStart = position;
  // The duplicate shares Handle's position: the member is written where Handle points.
  const int copy = FileIo::DupHandle(Handle, Name.c_str());
  if (copy < 0) return 1;
  GZFile = gzdopen(copy, CompressionLevel);
  if (!GZFile) {
    if (::close(copy) != 0)
      Logger.PanicMessage("gzWriter(%s): closing of the duplicated handle failed: %i", Name.c_str(), errno);
    Logger.PanicMessage("gzWrite(%s): failed to open zip stream", Name.c_str());
    return 1;
  }
  return LOGGING_RC_NOERROR;
}

unsigned int GzWriter::Truncate(std::int64_t length) {
  if (length < 0) length = 0;
  if (::ftruncate(Handle, length) != 0) {
    Logger.PanicMessage("gzWriter(%s): truncate(%lli) failed: %s", Name.c_str(), static_cast<long long>(length),
                        std::strerror(errno));
    return 1;
  }
  return LOGGING_RC_NOERROR;
}

unsigned int GzWriter::TruncateAndBeginChunk(std::int64_t offset) {
  if (const unsigned int rc = Truncate(offset)) return rc;
  return BeginChunk(offset <= 0 ? -1 : offset);
}

std::int64_t GzWriter::GetLogSize() {
  const off_t end = ::lseek(Handle, 0, SEEK_END);
  if (end < 0) Logger.PanicMessage("gzWrite(%s): seek failed: %i", Name.c_str(), errno);
  return end;
}

// ---- Writing

bool GzWriter::OnWriterThread() {
  const std::uint64_t id = GetCurrentThreadId();
  if (ThreadId && ThreadId != id) {
    AssertionFailed("!ThreadId || ThreadId == GetCurrentThreadId()", __FILE__, __LINE__);
    return false;
  }
  return true;
}

bool GzWriter::NewDay() const { return Config.oneday && DayChanged(OpenTime, LogScopeNow()); }

void GzWriter::Write(std::vector<char>& data, std::vector<unsigned long>& sizes) {
  if (!OnWriterThread()) return;  // two writers would interleave inside one member
  if (!ThreadId) ThreadId = GetCurrentThreadId();
  if (NewDay()) Flush();  // rotates before the day's first lines
  std::size_t done = 0;
  while (done < data.size() && !sizes.empty()) {
    if (!GZFile) break;  // no file: the rest is lost
    z_off_t position = gztell(GZFile);
    if (position < 0) {
      Logger.PanicMessage("gzWriter(%s): gztell failed", Name.c_str());
      break;
    }
    if (position < ChunkSize) {
      const unsigned long chunk = std::min<unsigned long>(
          GetNextChunk(sizes, static_cast<unsigned long>(ChunkSize - position), false), data.size() - done);
      if (chunk == 0) break;
      const int written = gzwrite(GZFile, data.data() + done, static_cast<unsigned>(chunk));
      if (written < 0 || static_cast<unsigned long>(written) != chunk) {
        Logger.PanicMessage("gzWriter: gzwrite failed: nb=%lu rc=%i", chunk, written);
        CompleteChunk();
        Logger.PanicMessage("gzWriter: overwrite damaged chunk at %llxh", static_cast<unsigned long long>(ChunkStart));
        if (const unsigned int rc = TruncateAndBeginChunk(ChunkStart)) {
          Logger.PanicMessage("gzWriter: unable to begin chunk: %u", rc);
          break;
        }
      }
      done += chunk;
      position = gztell(GZFile);
      if (position < 0) {
        Logger.PanicMessage("gzWriter(%s): gztell failed", Name.c_str());
        break;
      }
      if (position < ChunkSize) continue;
    }
    Flush();  // the member is full: closed, and the next one begun
    if (GZFile && gztell(GZFile) >= ChunkSize) {
      Logger.PanicMessage("gzWriter: pos >= CHUNK_SIZE after flush");
      break;
    }
  }
}

void GzWriter::Flush() {
  if (!OnWriterThread()) return;
  if (Handle == -1 && StartIo() != 0) return;
  if (GZFile) {
    const z_off_t position = gztell(GZFile);
    if (position < 0) {
      Logger.PanicMessage("gzWriter(%s): gztell failed", Name.c_str());
      return;
    }
    // An empty member stays open, unless a new day has begun: its lines belong in a new file.
    const bool newDay = NewDay();
    if (position == 0 && !newDay) return;
    CompleteChunk();
    if (newDay) {
      RotateForDay();
      return;
    }
    if (MaxSize() != NoSizeLimit) {
      const std::int64_t size = GetLogSize();
      if (size >= 0 && static_cast<std::uint64_t>(size) >= MaxSize()) {
        LogTraceAsync("gzWrite(%s): rotate logs size=%lli limit=%u", Name.c_str(), static_cast<long long>(size),
                      MaxSize());
        RotateLogs();
        return;
      }
    }
  }
  if (Handle != -1 && BeginChunk(-1) != 0) {
    Close();
    (void)StartIo();  // a failure is reported; the next flush tries again
  }
}

void GzWriter::RotateForDay() {
  const int previous = DayOfMonth(OpenTime);
  const std::time_t now = LogScopeNow();
  LogTraceAsync("gzWrite(%s): rotate logs day=%i prev=%i", Name.c_str(), DayOfMonth(now), previous);
  RotateLogs();
  OpenTime = now;
}

void GzWriter::RotateLogs() {
  MutexLocker locker(writerLock_);
  Close();
  LogWriter::RotateLogs();
  (void)StartIo();  // a failure is reported; the next flush tries again
}

// ---- Checking the end of an existing file

unsigned int GzWriter::Verify() {
  const std::int64_t size = GetLogSize();
  if (size < 0) return SetAside();
  LogTraceAsync("gzWriter(%s): Verifying size=%lli", Name.c_str(), static_cast<long long>(size));
  Owner->DbgPrint("@@ size of file %08llX", static_cast<unsigned long long>(size));
  if (size <= SmallestMember) {
    LogTraceAsync("gzWriter(%s): size is too small", Name.c_str());
    return TruncateAndBeginChunk(-1);
  }
  const std::int64_t start = size < static_cast<std::int64_t>(TailSize) ? 0 : size - static_cast<std::int64_t>(TailSize);
  if (::lseek(Handle, start, SEEK_SET) != start) {
    Logger.PanicMessage("gzWriter(%s): _lseek error %i", Name.c_str(), errno);
    return SetAside();
  }
  std::vector<unsigned char> tail(TailSize);
  std::size_t length = 0;
  while (length < TailSize) {
    const ssize_t got = ::read(Handle, tail.data() + length, TailSize - length);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Logger.PanicMessage("gzWriter(%s): can't read tail of log - %s", Name.c_str(), std::strerror(errno));
      return SetAside();
    }
    length += static_cast<std::size_t>(got);
  }
  ChunkInfo found{};
  switch (FindAndVerifyLastChunk(start, tail.data(), length, found)) {
    case TailState::Sound:
      LogTraceAsync("gzWriter(%s): last chunk is correct. offset=%lli length=%u %s", Name.c_str(),
                    static_cast<long long>(found.offset), found.length, found.length ? "" : "(will be dropped)");
      return found.length ? BeginChunk(-1) : TruncateAndBeginChunk(found.offset);
    case TailState::Cut:
      if (const unsigned int rc = BeginChunk(found.offset)) return rc;
      if (found.length) {
        LogTraceAsync("gzWriter(%s): restored %u bytes of damaged chunk", Name.c_str(), found.length);
        QueueRestored(found.text);
      }
      return LOGGING_RC_NOERROR;
    case TailState::Fatal:
      break;
  }
  const unsigned int rc = SetAside();
  if (rc == LOGGING_RC_NOERROR && found.length) QueueRestored(found.text);
  return rc;
}

unsigned int GzWriter::SetAside() {
  Close();
  // A second failure with the fresh file 0 ends here: nothing more can be done now.
  if (settingAside_) return 1;
  Logger.PanicMessage("gzWriter(%s): the end of the log cannot be checked; it is kept as the next file", Name.c_str());
  settingAside_ = true;
  LogWriter::RotateLogs();
  const unsigned int rc = StartIo();
  settingAside_ = false;
  return rc;
}

void GzWriter::QueueRestored(const std::string& text) {
  Owner->AppendString(RestoreBegin, sizeof RestoreBegin - 1);
  for (std::size_t at = 0; at < text.size(); at += RestorePiece)
    Owner->AppendString(text.data() + at, std::min(RestorePiece, text.size() - at));
  Owner->AppendString(RestoreEnd, sizeof RestoreEnd - 1);
}

GzWriter::TailState GzWriter::FindAndVerifyLastChunk(std::int64_t start, const unsigned char* tail, std::size_t length,
                                                     ChunkInfo& found) {
  Owner->DbgPrint("@@ verifying chunks in last %08zX bytes", length);
  std::vector<ChunkInfo> list;
  const TailState state = FindLastValidChunk(start, tail, length, list);
  if (state == TailState::Sound)
    found = std::move(list.back());
  else if (!list.empty())
    found = std::move(list.front());
  return state;
}

GzWriter::TailState GzWriter::FindLastValidChunk(std::int64_t start, const unsigned char* tail, std::size_t length,
                                                 std::vector<ChunkInfo>& list) {
  if (length < 10) return TailState::Fatal;
  bool stillLast = true;
  std::size_t end = length;  // where the file ends now, in the tail
  for (std::size_t p = length - 10 + 1; p-- > 0;) {
    if (!IsHeader(tail + p)) continue;
    ChunkInfo info{p, end - 8, 0, start + static_cast<std::int64_t>(p), std::string()};
    Owner->DbgPrint("@@ analyzing chunk at %08llX", static_cast<unsigned long long>(info.offset));
    std::string text;
    const std::size_t inflated = InflateLastChunk(tail + p, end - p, text);
    Owner->DbgPrint("@@ InflateLastChunk returned %zu", inflated);
    // Judged by the 8 bytes before the file's end: the trailer of the file's last member. With less
    // room than a header and a trailer there is none, and those bytes may lie before the tail.
    const bool room = end - p >= 10 + 8;
    const std::uint32_t crc = room ? LittleEndian32(tail + end - 8) : 0;
    const std::uint32_t size = room ? LittleEndian32(tail + end - 4) : 0;
    bool damaged = true;
    if (inflated <= LargestMember) {
      info.length = static_cast<std::uint32_t>(inflated);
      info.text = std::move(text);
      if (!room) {
        Owner->DbgPrint("@@ no room for a footer");
      } else if (info.length != size) {
        Owner->DbgPrint("@@ length is not equal to specified in footer: %lu", static_cast<unsigned long>(size));
      } else if (info.length == 0) {
        Owner->DbgPrint("@@ drop empty chunk");
        damaged = false;
      } else if (crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(info.text.data()),
                       static_cast<uInt>(info.text.size())) != crc) {
        Owner->DbgPrint("@@ crc32 mismatch");
      } else {
        Owner->DbgPrint("@@ chunk is valid");
        list.push_back(std::move(info));
        return stillLast ? TailState::Sound : TailState::Cut;
      }
      // What the later members cut before held follows this one's text.
      if (!list.empty()) {
        info.length += list.front().length;
        info.text += list.front().text;
      }
    }
    list.assign(1, std::move(info));
    Owner->DbgPrint("@@ truncate file to size %08llX", static_cast<unsigned long long>(list.front().offset));
    if (Truncate(list.front().offset) != LOGGING_RC_NOERROR) return TailState::Fatal;
    end = p;
    if (damaged) stillLast = false;
  }
  // Every member down to the start of the file was cut: writing starts at the start.
  if (start == 0 && end == 0 && !list.empty()) return TailState::Cut;
  return TailState::Fatal;
}

std::size_t GzWriter::InflateLastChunk(const unsigned char* input, std::size_t length, std::string& text) {
  text.clear();
  z_stream stream = {};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 0;
  text.resize(InflateLimit);
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = reinterpret_cast<Bytef*>(&text[0]);
  stream.avail_out = static_cast<uInt>(InflateLimit);
  // Everything inflated before an error or the end of the input counts: that is what a damaged
  // member still gives back. One member only: inflate stops at its end.
  int rc;
  do {
    rc = inflate(&stream, Z_NO_FLUSH);
  } while (rc == Z_OK && stream.avail_in > 0 && stream.avail_out > 0);
  const std::size_t produced = InflateLimit - stream.avail_out;
  inflateEnd(&stream);
  text.resize(produced);
  return produced;
}

// ---- Reading

unsigned int GzWriter::UnpackToString(std::string& out, int index) {
  out.clear();
  MutexLocker locker(writerLock_);
  const std::string path = GenerateName(index, true);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LOGGING_RC_NO_ACCESS;
  gzFile gz = gzdopen(fd, "r");
  if (!gz) {
    ::close(fd);
    return LOGGING_RC_INTERNAL;
  }
  char block[4096];
  for (int got; (got = gzread(gz, block, 4095)) > 0;) out.append(block, strnlen(block, static_cast<std::size_t>(got)));
  (void)gzclose(gz);  // read only: nothing is lost when closing fails
  return LOGGING_RC_NOERROR;
}

unsigned int GzWriter::ReadLog(int lines, std::string& out, int index) {
  out.clear();
  std::string text;
  if (const unsigned int rc = UnpackToString(text, index)) return rc;
  std::vector<std::size_t> starts;
  if (!text.empty()) starts.push_back(0);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  const std::size_t count = starts.size();
  if (lines < 1 || static_cast<std::size_t>(lines) > count)
    out = std::move(text);
  else
    out = text.substr(starts[count - static_cast<std::size_t>(lines)]);
  return LOGGING_RC_NOERROR;
}

}  // namespace Logging
