#ifndef LOGGING_LOGSCOPE_BACKEND_H
#define LOGGING_LOGSCOPE_BACKEND_H

// The asynchronous file back end: logging threads only queue their lines; one worker thread of the
// process hands the queues to each channel's writer, which keeps a numbered series of log files
// (prefix.N.extension, file 0 the current one), compressed or plain.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/unix/event.h"
#include "logging/backend.h"

namespace Logging {

// The clocks of the LogScope back end and its writers; replaceable, so that day rotation and the
// periodic statistics can be driven without waiting for them.
struct LogScopeClock {
  std::time_t (*now)();         // the wall clock: which day it is
  std::uint32_t (*millisec)();  // as GetTimeInMillisec: the flush period and the statistics
};
// Null restores the system clocks. Set while no LogScope channel is served.
void SetLogScopeClock(const LogScopeClock* clock);
std::time_t LogScopeNow();
std::uint32_t LogScopeMillisec();

class LogScopeBackend : public BaseBackend<LogScopeConfig, 0> {
 public:
  // Names, rotates and renumbers the files of a series and cuts queued data into chunks of lines.
  // Its writing operations run on the LogScope worker only.
  class LogWriter {
   public:
    LogWriter(std::string& homeFolder, LogScopeBackend* backend);
    virtual ~LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens file 0; a non-zero answer refuses the configuration.
    virtual unsigned int ApplyConfig() = 0;
    // Writes the queued lines (their lengths in `sizes`, which the call consumes).
    virtual void Write(std::vector<char>& data, std::vector<unsigned long>& sizes) = 0;
    virtual void Flush() = 0;
    virtual unsigned int ReadLog(int lines, std::string& out, int index) = 0;
    // prefix.index.extension, below the home folder with `fullPath`.
    virtual std::string GenerateName(int index, bool fullPath);
    // Drops the oldest file and moves every other one up by one; file 0 becomes file 1.
    virtual void RotateLogs();
    virtual void RenameFirstLog(const std::string& from, const std::string& to);

    // Closes gaps in the series, so that rotation drops only the oldest file.
    void DarnHoles();
    bool DarnHole(int index);
    // Replaces `to` by `from`; false when nothing was moved (failures other than a missing `from`
    // are reported).
    static bool RenameLog(const std::string& from, const std::string& to);
    // The bytes of the lines at the front of `sizes` that form the next chunk below `maxSize` (with
    // `allowOneOver`, the line that reaches it too; a first line longer than it alone); those
    // lengths are removed from `sizes`.
    static unsigned long GetNextChunk(std::vector<unsigned long>& sizes, unsigned long maxSize, bool allowOneOver);

   protected:
    unsigned MaxSize() const { return Owner->maxSize_.load(std::memory_order_relaxed); }
    unsigned MaxFiles() const { return Owner->maxFiles_.load(std::memory_order_relaxed); }

    std::string& HomeFolder;
    const LogScopeConfig& Config;
    LogScopeBackend* Owner;
  };

  // `homeFolder`: the folder of the files unless the configuration names one; the executable's
  // folder when empty.
  explicit LogScopeBackend(const std::string& homeFolder);
  // Stops the service, should the manager not have done so.
  ~LogScopeBackend() override;

  // Refuses an invalid configuration before anything changes, so that the running service goes on;
  // otherwise stops the service, takes the configuration and starts again.
  unsigned int SetConfig(const char* name, const ChannelConfig& config) override;
  unsigned int ApplyConfig(const char* name) override;
  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  // Writes what is queued, flushes and ends the service; later lines are dropped.
  void StopChannel() override;
  // Returns once every line queued before the call is written and flushed.
  void FlushBuffers() override;
  unsigned int ReadLog(int lines, std::string& out, int index) override;
  unsigned int GetProperty(const char* name, std::string& value) override;

  // Queue raw bytes as one line (a null text queues nothing; length -1: up to the NUL).
  void AppendOutputData(const char* data, std::size_t length);
  void AppendString(const char* text, std::size_t length);
  // A note of the writer, queued as a line only when the channel's flags include OF_DEBUG.
  void DbgPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Takes the whole queue into the two vectors, which must be empty.
  void GetOutputData(std::vector<char>& data, std::vector<unsigned long>& sizes);

  // The worker's side.
  void WriteData();
  // One turn of this back end in a pass of the worker; false once it is to be shut down.
  bool WorkerFunc(bool periodElapsed);
  void OnShutdown();

  std::unique_ptr<LogWriter> CreateGzWriter();
  std::unique_ptr<LogWriter> CreateTxtWriter();

 private:
  bool HasData();
  // Stops the worker's service of this back end and deletes the writer.
  void StopService();
  // Leaves the channel without service: it takes no lines and is disabled.
  void Refuse();
  static unsigned SizeProperty(Backend* backend, const char* name, void* value, bool get);
  static unsigned ComputedProperty(Backend* backend, const char* name, void* value, bool get);

  const std::string initialHome_;
  std::string home_;
  std::unique_ptr<LogWriter> writer_;
  std::string channelName_;
  std::vector<char> line_;
  std::uint32_t lastReport_ = 0;
  std::atomic<std::uint64_t> readLog_{0};
  // Live copies of the two numbers the properties may change while the worker reads them.
  std::atomic<unsigned> maxSize_{0};
  std::atomic<unsigned> maxFiles_{0};
  std::atomic<bool> stopping_{false};
  Event stopped_{true, true};

  // Guards the queue, its statistics and the flush bookkeeping below. Taken after the worker's list
  // lock (LogScopeManager) or after this back end's handler lock, never before either.
  std::mutex queueLock_;
  std::condition_variable flushed_;
  std::vector<char> queueData_;
  std::vector<unsigned long> queueSizes_;
  unsigned maxBuffer_ = 0;
  unsigned numRelocations_ = 0;
  bool hasData_ = false;
  bool served_ = false;
  std::uint32_t lastFlush_ = 0;
  // Lines are counted as they are queued: the worker flushes up to the count a flush asked for, and
  // FlushBuffers waits for the count it saw.
  std::uint64_t appended_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t flushedUpTo_ = 0;
  std::uint64_t flushWanted_ = 0;
};

// The worker thread of the process, serving every LogScope back end in turn.
class LogScopeManager {
 public:
  // The served back ends, the thread and its stop flag; made with the first back end.
  struct Instance;

  // False when no worker can be started.
  static bool Add(LogScopeBackend* backend);
  // Ends the worker once it serves nobody.
  static void Remove(LogScopeBackend* backend);
  static void WakeUp();
  // True on the worker thread.
  static bool OnWorkerThread();

 private:
  static unsigned int WorkerStub(void* instance);
  static void ManagementThread(Instance& instance);
};

}  // namespace Logging

#endif
