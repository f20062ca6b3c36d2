#include "logging/gz_compressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/common/no_destructor.h"
#include "logging/file_io.h"
#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

struct CompressorState {
  std::mutex lock;  // guards everything below
  std::condition_variable idle;
  std::deque<GzCompressor::Task> queue;
  void* compressor = nullptr;
  bool exiting = false;
  // The running job's file under its current name; empty when none runs or its file went away.
  std::string current;
  std::string currentTemporary;  // the running job's temporary file
};

// Never destroyed: the last compressor thread is not joined at process end.
CompressorState& State() {
  static Common::NoDestructor<CompressorState> state;
  return *state;
}

void DropJobsOn(CompressorState& state, const std::string& path) {
  for (auto job = state.queue.begin(); job != state.queue.end();) {
    job = job->source == path ? state.queue.erase(job) : job + 1;
  }
  if (state.current == path) state.current.clear();
}

// Makes a rename of the file's folder entry durable.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename itself is done; only its durability is at stake
  ::close(fd);
}

// Writes the gzip form of everything `source` holds into `out`; false on any failure.
bool CompressInto(int source, int out) {
  const int copy = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  gzFile gz = gzdopen(copy, "wb");
  if (!gz) {
    ::close(copy);
    return false;
  }
  bool ok = true;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(source, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (gzwrite(gz, block, static_cast<unsigned>(got)) != got) {
      ok = false;
      break;
    }
  }
  if (gzclose(gz) != Z_OK) ok = false;
  return ok && ::fsync(out) == 0;
}

// Whether a job of this process reads `source` or writes `temporary`. Under the state's lock.
bool JobOn(const CompressorState& state, const std::string& source, const std::string& temporary) {
  if (!state.currentTemporary.empty() && (state.current == source || state.currentTemporary == temporary))
    return true;
  for (const GzCompressor::Task& job : state.queue) {
    if (job.source == source || job.temporary == temporary) return true;
  }
  return false;
}

// Whether the file begins as a gzip member; false for a missing, short or plain file.
bool InGzipForm(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[2] = {};
  const ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

void GzCompressor::Schedule(const std::string& source, const std::string& temporary) {
  CompressorState& state = State();
  std::lock_guard<std::mutex> locker(state.lock);
  ScheduleLocked(source, temporary);
}

bool GzCompressor::Resume(const std::string& path) {
  const std::string temporary = path + ".tmp";
  CompressorState& state = State();
  std::lock_guard<std::mutex> locker(state.lock);
  if (JobOn(state, path, temporary)) return true;
  struct stat st;
  const bool leftover = ::lstat(temporary.c_str(), &st) == 0;
  // The copy of a compression that ended with its process: the source it was made from is complete.
  if (leftover && ::unlink(temporary.c_str()) != 0)
    Logger.PanicMessage("GzCompressor: unable to remove %s. error %i", temporary.c_str(), errno);
  if (::lstat(path.c_str(), &st) != 0) return leftover;
  if (S_ISREG(st.st_mode) && !InGzipForm(path)) ScheduleLocked(path, temporary);
  return true;
}

void GzCompressor::ScheduleLocked(const std::string& source, const std::string& temporary) {
  CompressorState& state = State();
  state.queue.push_back(Task{source, temporary});
  if (state.compressor && !state.exiting) return;
  if (state.compressor) {
    // It found the queue empty and ends without taking the lock again.
    (void)WaitForThreadTermination(state.compressor);  // a failure is reported; the handle is gone
    state.compressor = nullptr;
  }
  state.exiting = false;
  state.compressor = CreateThread(CompressorThread, nullptr);
  // Without a thread the jobs wait for the next Schedule.
  if (!state.compressor) Logger.PanicMessage("GzCompressor: unable to start the compressor thread");
}

unsigned int GzCompressor::CompressorThread(void*) {
  CompressorState& state = State();
  for (;;) {
    int source = -1;
    std::string temporary;
    {
      std::lock_guard<std::mutex> locker(state.lock);
      while (source < 0) {
        if (state.queue.empty()) {
          state.exiting = true;
          state.idle.notify_all();
          return 0;
        }
        const Task task = state.queue.front();
        state.queue.pop_front();
        // Opened under the lock, so that the file read is the one the job names now.
        source = ::open(task.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (source >= 0) {
          state.current = task.source;
          state.currentTemporary = task.temporary;
          temporary = task.temporary;
        }
      }
    }
    Compress(source, temporary);
    ::close(source);
    std::lock_guard<std::mutex> locker(state.lock);
    state.current.clear();
    state.currentTemporary.clear();
  }
}

void GzCompressor::Compress(int source, const std::string& temporary) {
  struct stat read;
  if (::fstat(source, &read) != 0 || !S_ISREG(read.st_mode)) return;
  const int out = FileIo::OpenFile(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, LogFileMode);
  if (out < 0) {
    Logger.PanicMessage("GzCompressor: unable to create %s: %i", temporary.c_str(), errno);
    return;
  }
  bool ok = CompressInto(source, out);
  if (::close(out) != 0) ok = false;
  CompressorState& state = State();
  std::lock_guard<std::mutex> locker(state.lock);
  if (!ok) {
    Logger.PanicMessage("GzCompressor: compression of %s failed; the file stays as it is", state.current.c_str());
    (void)::unlink(temporary.c_str());  // a leftover copy only takes room
    return;
  }
  // The source may have been moved meanwhile (the job moved with it) or removed (the job dropped).
  struct stat now;
  const bool same = !state.current.empty() && ::stat(state.current.c_str(), &now) == 0 &&
                    now.st_dev == read.st_dev && now.st_ino == read.st_ino;
  if (!same) {
    (void)::unlink(temporary.c_str());  // nothing left to replace
    return;
  }
  // One atomic step: the name holds either the plain file or the complete compressed copy.
  if (::rename(temporary.c_str(), state.current.c_str()) != 0) {
    Logger.PanicMessage("GzCompressor: unable to rename %s to %s. error %i", temporary.c_str(),
                        state.current.c_str(), errno);
    (void)::unlink(temporary.c_str());  // the plain file stays
    return;
  }
  SyncFolderOf(state.current);
}

int GzCompressor::MoveFile(const std::string& from, const std::string& to) {
  CompressorState& state = State();
  std::lock_guard<std::mutex> locker(state.lock);
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  DropJobsOn(state, to);
  for (Task& job : state.queue) {
    if (job.source == from) job.source = to;
  }
  if (state.current == from) state.current = to;
  return 0;
}

int GzCompressor::RemoveFile(const std::string& path) {
  CompressorState& state = State();
  std::lock_guard<std::mutex> locker(state.lock);
  if (::unlink(path.c_str()) != 0) return errno;
  DropJobsOn(state, path);
  return 0;
}

void GzCompressor::Drain() {
  CompressorState& state = State();
  std::unique_lock<std::mutex> locker(state.lock);
  state.idle.wait(locker, [&] { return !state.compressor || state.exiting; });
  if (state.compressor) {
    (void)WaitForThreadTermination(state.compressor);  // a failure is reported; the handle is gone
    state.compressor = nullptr;
    state.exiting = false;
  }
}

}  // namespace Logging
