/*
 * Appends rendered log lines to a memory queue and lets a worker thread, shared by the back ends,
 * write them to a rotating series of numbered files. ApplyConfig builds a writer and hands the
 * back end to the manager; from then on senders append under the queue lock, and the worker swaps
 * the whole queue out and writes it without that lock. Running counts of lines appended, taken and
 * flushed link the two sides, so a flush waits for a count, not for an empty queue. Stopping
 * refuses new lines, lets the worker write the rest, leaves its list and then drops the writer.
 */
#include "logging/logscope_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/common/assert.h"
#include "core/common/no_destructor.h"
#include "logging/file_backends.h"
#include "logging/gz_compressor.h"
#include "logging/gz_writer.h"
#include "logging/manager.h"
#include "logging/os_services.h"
#include "logging/txt_writer.h"

namespace Logging {

namespace {

constexpr std::uint32_t ReportPeriodMs = 600000;
// Compared with ">", so a periodic flush is due once 3000 ms have passed.
constexpr std::uint32_t FlushPeriodMs = 2999;
constexpr std::size_t QueueStep = 0x10000;
constexpr std::size_t BurstSize = 0x800000;
// One byte below BurstSize: a buffer that reached the burst size is freed after writing instead of
// being kept as the next queue.
constexpr std::size_t RecycledQueue = 0x7FFFFF;
// Limits how long one busy channel can hold the worker before the next back end in the list gets
// its turn.
constexpr int BatchesPerTurn = 5;

std::time_t SystemNow() { return std::time(nullptr); }

const LogScopeClock SystemClock{SystemNow, GetTimeInMillisec};
std::atomic<const LogScopeClock*> CurrentClock{&SystemClock};

// Every living LogScope back end with the prefix it uses, for the check of duplicate prefixes.
struct Registry {
  std::mutex lock;
  std::map<const LogScopeBackend*, std::string> prefixes;
};

// Never destroyed: back ends may outlive the statics of this file.
Registry& Objects() {
  static Common::NoDestructor<Registry> registry;
  return *registry;
}

// Sets `failed` when stat fails for a reason other than a missing file, such as a denied
// directory. When the file is found the flag is left as it was, so callers pass it in as false.
bool Exists(const std::string& path, bool& failed) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  failed = errno != ENOENT;
  return false;
}

}  // namespace

// Null brings the system clock back. The pointer itself is kept, so a clock passed in must live as
// long as it is in use.
void SetLogScopeClock(const LogScopeClock* clock) { CurrentClock.store(clock ? clock : &SystemClock); }
std::time_t LogScopeNow() { return CurrentClock.load()->now(); }
std::uint32_t LogScopeMillisec() { return CurrentClock.load()->millisec(); }

// ---- Writer base

LogScopeBackend::LogWriter::LogWriter(std::string& homeFolder, LogScopeBackend* backend)
    : HomeFolder(homeFolder), Config(static_cast<const LogScopeConfig&>(backend->GetConfig())), Owner(backend) {}

// HomeFolder is put directly before the name, which works because ApplyConfig ends a non-empty
// home with '/'. Index 0 is the current file and higher numbers are older ones.
std::string LogScopeBackend::LogWriter::GenerateName(int index, bool fullPath) {
  char name[256];
  std::snprintf(name, sizeof name, "%s.%d.%s", Config.prefix.c_str(), index, Config.extension.c_str());
  return fullPath ? HomeFolder + name : std::string(name);
}

// Closes gaps in the numbering so that rotation doesn't delete the oldest file while a number is
// free. With MaxFiles 4 and files 0, 1 and 3, number 2 is missing and 3 moves to 2; the removal of
// number 3 in RotateLogs then finds nothing and no log is lost. The last number is not examined,
// since no file can follow it.
void LogScopeBackend::LogWriter::DarnHoles() {
  const int maxFiles = static_cast<int>(std::min<unsigned>(MaxFiles(), INT32_MAX));
  for (int i = 1; i <= maxFiles - 2; ++i) {
    bool failed = false;
    if (Exists(GenerateName(i, true), failed)) continue;
    if (failed || !DarnHole(i)) return;
    i = 0;  // something moved: look again from the start
  }
}

// Finds the first file after the hole and moves it and its successors down by the same distance,
// which keeps their order. Returns true if at least one file moved, which makes DarnHoles start
// again; false ends its search, so a lasting error can't make it loop.
bool LogScopeBackend::LogWriter::DarnHole(int hole) {
  const int maxFiles = static_cast<int>(std::min<unsigned>(MaxFiles(), INT32_MAX));
  int first = -1;
  for (int j = hole + 1; j < maxFiles && first < 0; ++j) {
    bool failed = false;
    if (Exists(GenerateName(j, true), failed)) first = j;
    if (failed) return false;
  }
  if (first < 0) return false;
  bool moved = false;
  for (int from = first, to = hole; from < maxFiles; ++from, ++to) {
    const int error = GzCompressor::MoveFile(GenerateName(from, true), GenerateName(to, true));
    if (error == 0) {
      moved = true;
    } else if (error != ENOENT) {
      // A missing source is just another gap, left for the next search. After another error the
      // shift stops, because the next move would replace the file that could not be moved.
      break;
    }
  }
  return moved;
}

// True only when the file was really moved. A missing source gives false without a report, as a
// young series doesn't have all its numbers yet.
bool LogScopeBackend::LogWriter::RenameLog(const std::string& from, const std::string& to) {
  // rename replaces `to` in one step; a missing `from` leaves `to` as it is.
  const int error = GzCompressor::MoveFile(from, to);
  if (error != 0 && error != ENOENT)
    Logger.PanicMessage("LogScopeBackend: unable to rename %s to %s. error %i", from.c_str(), to.c_str(), error);
  return error == 0;
}

void LogScopeBackend::LogWriter::RenameFirstLog(const std::string& from, const std::string& to) {
  (void)RenameLog(from, to);  // a failure is reported
}

void LogScopeBackend::LogWriter::RotateLogs() {
  const int maxFiles = static_cast<int>(std::min<unsigned>(MaxFiles(), INT32_MAX));
  if (!maxFiles) {
    AssertionFailed("Config.MaxFiles", __FILE__, __LINE__);
    return;
  }
  DarnHoles();
  const std::string last = GenerateName(maxFiles - 1, true);
  const int error = GzCompressor::RemoveFile(last);
  if (error != 0 && error != ENOENT)
    Logger.PanicMessage("LogScopeBackend: unable to remove %s. error %i", last.c_str(), error);
  // Runs from the highest number down, so that each target has been vacated before a file moves
  // into it. With MaxFiles 3: number 2 is removed, 1 becomes 2, then 0 becomes 1. With MaxFiles 1
  // the loop does nothing and the removal above has already taken file 0.
  for (int k = maxFiles - 1; k >= 1; --k) {
    const std::string from = GenerateName(k - 1, true);
    const std::string to = GenerateName(k, true);
    if (k == 1)
      RenameFirstLog(from, to);
    else
      (void)RenameLog(from, to);  // a failure is reported; rotation goes on
  }
  Owner->ReportEvent(0, nullptr, 0);
}

// Takes whole lines from the front of `sizes` and returns their total in bytes; the lines taken
// are erased, so repeated calls walk through a batch. With maxSize 100 and lines of 40, 50 and 30,
// the result is 90, or 120 when allowOneOver is set. An empty list gives 0.
unsigned long LogScopeBackend::LogWriter::GetNextChunk(std::vector<unsigned long>& sizes, unsigned long maxSize,
                                                       bool allowOneOver) {
  if (!maxSize) AssertionFailed("maxSize", __FILE__, __LINE__);
  unsigned long total = 0;
  std::size_t taken = 0;
  while (taken < sizes.size()) {
    const unsigned long line = sizes[taken];
    // Strictly less: a line that fills the chunk to exactly maxSize already counts as reaching the
    // limit.
    if (total + line < maxSize) {
      total += line;
      ++taken;
      continue;
    }
    // This line reaches the limit: it is the chunk's last when allowed, or when it is alone.
    if (taken == 0 || allowOneOver) {
      total += line;
      ++taken;
    }
    break;
  }
  sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(taken));
  return total;
}

// ---- Back end

LogScopeBackend::LogScopeBackend(const std::string& homeFolder)
    : BaseBackend(SerializeFlag), initialHome_(HomeFolderOr(homeFolder)), home_(initialHome_) {
  Config.enabled = true;
  Config.level = 2;
  Config.flags = DefaultOutputFlags;
  maxSize_ = Config.maxSize;
  maxFiles_ = Config.maxFiles;
  stopping_ = true;  // no service until a configuration starts one
  Registry& registry = Objects();
  std::lock_guard<std::mutex> locker(registry.lock);
  registry.prefixes[this] = std::string();
}

LogScopeBackend::~LogScopeBackend() {
  StopService();
  Registry& registry = Objects();
  std::lock_guard<std::mutex> locker(registry.lock);
  registry.prefixes.erase(this);
}

std::unique_ptr<LogScopeBackend::LogWriter> LogScopeBackend::CreateGzWriter() {
  return std::make_unique<GzWriter>(home_, this);
}

std::unique_ptr<LogScopeBackend::LogWriter> LogScopeBackend::CreateTxtWriter() {
  return std::make_unique<TxtWriter>(home_, this);
}

// A zero file count is refused even for a disabled channel, while a zero size is refused only for
// an enabled one.
unsigned int LogScopeBackend::SetConfig(const char* name, const ChannelConfig& config) {
  // Refused before the service stops: a running channel goes on with its old configuration.
  if (const auto* wanted = dynamic_cast<const LogScopeConfig*>(&config)) {
    if (wanted->maxFiles == 0 || (wanted->enabled && wanted->maxSize == 0)) return LOGGING_RC_INVALID_PARAM;
  }
  StopService();
  return BaseBackend::SetConfig(name, config);
}

unsigned int LogScopeBackend::ApplyConfig(const char* name) {
  StopService();
  if (Config.maxFiles == 0) {
    Refuse();
    return LOGGING_RC_INVALID_PARAM;
  }
  channelName_ = name ? name : "";
  home_ = Config.folder.empty() ? initialHome_ : Config.folder;
  // GenerateName joins folder and name without a separator of its own.
  if (!home_.empty() && home_.back() != '/') home_ += '/';
  if (Config.prefix.empty()) Config.prefix = channelName_;
  bool duplicate = false;
  {
    Registry& registry = Objects();
    std::lock_guard<std::mutex> locker(registry.lock);
    // The comparison and the registration below share one lock, so two back ends configured at the
    // same moment can't both claim a prefix. The loser uses its own address, which no other living
    // back end has.
    for (const auto& other : registry.prefixes) duplicate = duplicate || (other.first != this && other.second == Config.prefix);
    if (duplicate) {
      char own[32];
      std::snprintf(own, sizeof own, "%p", static_cast<void*>(this));
      Config.prefix = own;
    }
    registry.prefixes[this] = Config.prefix;
  }
  if (duplicate)
    LogTrace("!!! Two LogScope backends with the same prefix. Using autogenerated prefix: %p", static_cast<void*>(this));
  maxSize_ = Config.maxSize;
  maxFiles_ = Config.maxFiles;
  if (!Config.enabled) return LOGGING_RC_NOERROR;
  if (Config.maxSize == 0) {
    Refuse();
    return LOGGING_RC_INVALID_PARAM;
  }
  // Lines are accepted from here on, before a worker serves them. If a later step fails, Refuse
  // throws them away.
  stopping_ = false;
  std::unique_ptr<LogWriter> writer = Config.compress == 1 ? CreateGzWriter() : CreateTxtWriter();
  if (const unsigned int rc = writer->ApplyConfig()) {
    Refuse();
    return rc;
  }
  {
    MutexLocker locker(*GetLock());
    writer_ = std::move(writer);
  }
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    lastFlush_ = LogScopeMillisec();
    // Set before Add, because the worker may run as soon as the back end is on its list, and
    // FlushBuffers waits only while this is true.
    served_ = true;
  }
  // Must come before Add: the worker sets this event when it shuts the back end down, and a reset
  // after that would leave StopService waiting for ever.
  stopped_.Reset();
  if (!LogScopeManager::Add(this)) {
    Logger.PanicMessage("LogScope(%s): no worker thread; the channel is disabled", channelName_.c_str());
    {
      std::lock_guard<std::mutex> locker(queueLock_);
      served_ = false;
    }
    // No worker will set the event, so it is set here; otherwise the StopService below would not
    // return.
    stopped_.Set();
    StopService();
    Refuse();
    return LOGGING_RC_INTERNAL;
  }
  return LOGGING_RC_NOERROR;
}

void LogScopeBackend::Refuse() {
  // Without a worker nothing would ever take the lines, and a flush would wait for ever.
  Config.enabled = false;
  std::lock_guard<std::mutex> locker(queueLock_);
  stopping_ = true;
  queueData_.clear();
  queueSizes_.clear();
  hasData_ = false;
}

// Can be called repeatedly, and ApplyConfig does so even for a channel that never ran. Lines
// queued before the call are still written, by the worker in OnShutdown; later ones are dropped in
// AppendOutputData.
void LogScopeBackend::StopService() {
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    stopping_ = true;
    // Marks all lines so far as wanted, so that the worker acts on the wake-up and doesn't wait
    // for its next period.
    flushWanted_ = appended_;
  }
  // The worker would be waiting for an event that only it can set.
  if (LogScopeManager::OnWorkerThread()) {
    AssertionFailed("!LogScopeManager::OnWorkerThread()", __FILE__, __LINE__);
    return;
  }
  LogScopeManager::WakeUp();
  stopped_.Wait();  // set at once when the worker does not serve this back end
  // Also a barrier: the worker holds the list lock through its pass, so once Remove has had that
  // lock the worker no longer touches this back end and it may be deleted.
  LogScopeManager::Remove(this);
  // Declared outside the locked block, so the writer is destroyed after the handler lock has been
  // released.
  std::unique_ptr<LogWriter> writer;
  {
    MutexLocker locker(*GetLock());
    writer.swap(writer_);
  }
}

void LogScopeBackend::StopChannel() {
  StopService();
  // A stopped channel writes nothing, and the channel that takes its place may come before this back
  // end goes: the prefix is free for it now.
  Registry& registry = Objects();
  std::lock_guard<std::mutex> locker(registry.lock);
  registry.prefixes[this] = std::string();
}

void LogScopeBackend::HandleEvent(LogEvent& event) {
  const std::size_t length = event.GetOutputBuffer(GetFlags(), GetPrefix(), line_);
  if (!length) return;
  AppendOutputData(line_.data(), length);
  const std::uint32_t now = LogScopeMillisec();
  // The 32-bit millisecond counter wraps after about 49.7 days; a smaller value than the last one
  // restarts the period.
  if (now < lastReport_) {
    lastReport_ = now;
  } else if (now - lastReport_ >= ReportPeriodMs) {
    // Noted before the trace: the trace may come back to this channel.
    lastReport_ = now;
    std::size_t queued;
    unsigned maxBuffer, relocations;
    {
      // The figures are copied and the lock released before the trace, since a trace that comes
      // back to this channel would take the same lock in AppendOutputData.
      std::lock_guard<std::mutex> locker(queueLock_);
      queued = queueData_.size();
      maxBuffer = maxBuffer_;
      relocations = numRelocations_;
    }
    TraceAfterHandler(2, "LogScope(%s): queueSize=%u maxQueueSize=%u reallocations=%u", channelName_.c_str(),
                      static_cast<unsigned>(queued), maxBuffer, relocations);
  }
  // Events of level 5 and above hold the sender until the worker has flushed their line.
  if (event.GetLevel() >= 5) FlushBuffers();
}

// Queues one line: its bytes go to the end of queueData_ and its length to queueSizes_, which is
// how the writer finds the line borders again. Lines arriving while the back end is stopping are
// dropped silently.
void LogScopeBackend::AppendOutputData(const char* data, std::size_t length) {
  if (!data) return;
  bool burst;
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    if (stopping_) return;
    queueSizes_.push_back(length);
    const std::size_t need = queueData_.size() + length;
    if (queueData_.capacity() < need) {
      std::vector<char> larger;
      // Rounds up to the next multiple of 64 KiB above the need, so there is spare room even on an
      // exact fit: 70000 gives 131072, and so does 65536.
      larger.reserve((need + QueueStep) & ~(QueueStep - 1));
      larger.assign(queueData_.begin(), queueData_.end());
      // The first allocation of an empty queue moves no data and is not counted.
      if (!queueData_.empty()) ++numRelocations_;
      queueData_.swap(larger);
    }
    queueData_.insert(queueData_.end(), data, data + length);
    maxBuffer_ = static_cast<unsigned>(std::max<std::size_t>(maxBuffer_, std::min<std::size_t>(need, UINT32_MAX)));
    hasData_ = true;
    ++appended_;
    burst = need >= BurstSize;
    // A queue of 8 MiB or more is reported to the worker at once, without making the sender wait
    // for the writing.
    if (burst) flushWanted_ = appended_;
  }
  if (burst) LogScopeManager::WakeUp();
}

// A length of -1 means that the text ends at its NUL.
void LogScopeBackend::AppendString(const char* text, std::size_t length) {
  if (!text) return;
  AppendOutputData(text, length == static_cast<std::size_t>(-1) ? std::strlen(text) : length);
}

void LogScopeBackend::DbgPrint(const char* format, ...) {
  if (!(GetFlags() & OF_DEBUG)) return;
  va_list args;
  va_start(args, format);
  LogEvent event(nullptr, 1, nullptr, format, args);
  std::vector<char> line;
  // The event formats only when asked, so the line is rendered while `args` is still open. It goes
  // straight to the queue, past the report and the level check of HandleEvent.
  const std::size_t length = event.GetOutputBuffer(0, PrefixParams{nullptr, true}, line);
  va_end(args);
  AppendOutputData(line.data(), length);
}

// Hands the whole queue to the worker by swapping, so senders are held up only briefly however
// much is queued. Both vectors must come in empty because they become the new queue.
void LogScopeBackend::GetOutputData(std::vector<char>& data, std::vector<unsigned long>& sizes) {
  if (!data.empty()) AssertionFailed("data.size() == 0", __FILE__, __LINE__);
  if (!sizes.empty()) AssertionFailed("size.size() == 0", __FILE__, __LINE__);
  std::lock_guard<std::mutex> locker(queueLock_);
  if (queueData_.empty()) AssertionFailed("!data.empty()", __FILE__, __LINE__);
  data.swap(queueData_);
  sizes.swap(queueSizes_);
  hasData_ = false;
  // Everything appended so far has now left the queue; WorkerFunc later publishes this count as
  // flushed.
  taken_ = appended_;
}

bool LogScopeBackend::HasData() {
  std::lock_guard<std::mutex> locker(queueLock_);
  return hasData_;
}

// Blocks until the lines appended before the call have been written and flushed. If 7 lines were
// appended and 5 flushed, the target is 7, and lines added by others during the wait don't prolong
// it. Returns at once without a worker to wait for.
void LogScopeBackend::FlushBuffers() {
  if (!Config.enabled) return;
  // The worker would wait for itself.
  if (LogScopeManager::OnWorkerThread()) return;
  std::unique_lock<std::mutex> locker(queueLock_);
  if (!served_) return;
  const std::uint64_t target = appended_;
  if (flushedUpTo_ >= target) return;
  flushWanted_ = std::max(flushWanted_, target);
  lastFlush_ = 0;
  locker.unlock();
  LogScopeManager::WakeUp();
  locker.lock();
  // The second condition releases the caller when the back end is shut down; OnShutdown writes and
  // flushes the rest before it clears served_.
  flushed_.wait(locker, [&] { return flushedUpTo_ >= target || !served_; });
}

// ---- Worker side

void LogScopeBackend::WriteData() {
  std::vector<char> data;
  std::vector<unsigned long> sizes;
  GetOutputData(data, sizes);
  // Runs without the queue lock, so senders go on during the disk work. No handler lock is needed
  // for writer_ either: ApplyConfig sets it before Add, and StopService removes it after the
  // worker has let go.
  if (writer_) writer_->Write(data, sizes);
  std::lock_guard<std::mutex> locker(queueLock_);
  // The buffer serves again unless it grew large or new lines came meanwhile.
  if (!hasData_ && data.capacity() <= RecycledQueue) {
    // clear keeps the capacity, so the next lines fill the same memory without a new allocation.
    data.clear();
    sizes.clear();
    queueData_.swap(data);
    queueSizes_.swap(sizes);
  }
}

// One turn of the worker for this back end. False means that it is stopping and the caller must
// run OnShutdown. A wake-up meant for another back end costs nothing here: without a request or an
// elapsed period no data is touched.
bool LogScopeBackend::WorkerFunc(bool periodElapsed) {
  bool requested;
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    requested = flushWanted_ > flushedUpTo_;
  }
  if (!requested && !periodElapsed) return !stopping_;
  for (int i = 0; i < BatchesPerTurn && HasData(); ++i) WriteData();
  const std::uint32_t now = LogScopeMillisec();
  bool due;
  std::uint64_t written;
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    if (now < lastFlush_) lastFlush_ = now;
    due = requested || now - lastFlush_ > FlushPeriodMs;
    // Read before the flush, so the count covers just the lines already given to the writer. If 12
    // were appended but 10 taken, 10 is published; a caller waiting for 12 stays asleep, and its
    // request is still open for the next turn.
    written = taken_;
  }
  if (due) {
    if (writer_) writer_->Flush();
    {
      std::lock_guard<std::mutex> locker(queueLock_);
      lastFlush_ = now;
      flushedUpTo_ = std::max(flushedUpTo_, written);
    }
    flushed_.notify_all();
  }
  return !stopping_;
}

void LogScopeBackend::OnShutdown() {
  // stopping_ is already set, so no line can follow and one batch empties the queue. GetOutputData
  // expects data, hence the check.
  if (HasData()) WriteData();
  if (writer_) writer_->Flush();
  {
    std::lock_guard<std::mutex> locker(queueLock_);
    flushedUpTo_ = taken_;
    served_ = false;
  }
  flushed_.notify_all();
  stopped_.Set();  // the owner may go on (and delete this back end once the worker lets it go)
}

// ---- Logs and properties

unsigned int LogScopeBackend::ReadLog(int lines, std::string& out, int index) {
  // Keeps StopService from taking the writer away during the read.
  MutexLocker locker(*GetLock());
  if (!writer_) return LOGGING_RC_NO_WRITER;
  readLog_.fetch_add(1);
  return writer_->ReadLog(lines, out, index);
}

unsigned int LogScopeBackend::GetProperty(const char* name, std::string& value) {
  long index = 0;
  if (!name || !LogFileIndex(name, index)) return BaseBackend::GetProperty(name, value);
  MutexLocker locker(*GetLock());
  if (!writer_) return LOGGING_RC_NO_WRITER;
  // The path is only composed; the file need not exist.
  value = writer_->GenerateName(static_cast<int>(index), true);
  return LOGGING_RC_NOERROR;
}

void LogScopeBackend::BuildPropertyArray() {
  ClearProperties();
  AddProperty("folder", true, &Config.folder);
  AddProperty("prefix", true, &Config.prefix);
  AddProperty("extension", true, &Config.extension);
  AddProperty("maxSize", false, PropertyDword, SizeProperty);
  AddProperty("maxFiles", false, PropertyDword, SizeProperty);
  AddProperty(PROP_NUM_LOG_FILES, false, PropertyDword, SizeProperty);
  AddProperty("compress", true, &Config.compress);
  AddProperty("oneday", true, &Config.oneday);
  AddProperty("homeDir", true, &home_);
  AddProperty("currentFile", true, PropertyString, ComputedProperty);
  AddProperty("maxBuffer", true, PropertyDword, ComputedProperty);
  AddProperty("numRelocations", true, PropertyDword, ComputedProperty);
  AddProperty("queued", true, PropertyDword, ComputedProperty);
  AddProperty("readLog", true, PropertyDword, ComputedProperty);
}

// Serves "maxSize" by name and treats any other name as the file count, which is how "maxFiles"
// and PROP_NUM_LOG_FILES share one value. A change goes to Config and to the separate copy that
// ApplyConfig fills, keeping both equal.
unsigned LogScopeBackend::SizeProperty(Backend* backend, const char* name, void* value, bool get) {
  auto& self = static_cast<LogScopeBackend&>(*backend);
  const bool size = std::strcmp(name, "maxSize") == 0;
  unsigned& field = size ? self.Config.maxSize : self.Config.maxFiles;
  if (get) {
    *static_cast<unsigned*>(value) = field;
    return LOGGING_RC_NOERROR;
  }
  const unsigned wanted = *static_cast<unsigned*>(value);
  // Neither an empty series nor a file that rotates at every line.
  if (wanted == 0) return LOGGING_RC_INVALID_PARAM;
  field = wanted;
  (size ? self.maxSize_ : self.maxFiles_).store(wanted);
  return LOGGING_RC_NOERROR;
}

unsigned LogScopeBackend::ComputedProperty(Backend* backend, const char* name, void* value, bool get) {
  if (!get) return LOGGING_RC_READ_ONLY;
  auto& self = static_cast<LogScopeBackend&>(*backend);
  if (std::strcmp(name, "currentFile") == 0) {
    *static_cast<std::string*>(value) = self.writer_ ? self.writer_->GenerateName(0, true) : std::string();
    return LOGGING_RC_NOERROR;
  }
  if (std::strcmp(name, "readLog") == 0) {
    *static_cast<unsigned*>(value) = static_cast<unsigned>(self.readLog_.load());
    return LOGGING_RC_NOERROR;
  }
  // The counters below change under this lock; the two properties above don't use it.
  std::lock_guard<std::mutex> locker(self.queueLock_);
  unsigned& out = *static_cast<unsigned*>(value);
  if (std::strcmp(name, "maxBuffer") == 0) {
    out = self.maxBuffer_;
  } else if (std::strcmp(name, "numRelocations") == 0) {
    out = self.numRelocations_;
  } else if (std::strcmp(name, "queued") == 0) {
    out = static_cast<unsigned>(self.queueData_.size());
  } else {
    return LOGGING_RC_NO_SUCH_PROPERTY;
  }
  return LOGGING_RC_NOERROR;
}

// ---- Worker thread

struct LogScopeManager::Instance {
  std::vector<LogScopeBackend*> list;
  void* thread = nullptr;
  std::atomic<bool> stop{false};
};

namespace {

// Lock order: the list lock, then a back end's queue lock (the worker holds the list lock through
// its whole pass). Under them only the panic channel's handler lock may follow (a writer's failure
// report); a LogScope back end's own handler lock is never taken under either.
struct ManagerState {
  std::mutex listLock;  // the instance and its list
  std::condition_variable wake;
  std::atomic<bool> wakePending{false};
  LogScopeManager::Instance* instance = nullptr;
};

// Never destroyed: a worker may still run while statics are destroyed at exit.
ManagerState& State() {
  static Common::NoDestructor<ManagerState> state;
  return *state;
}

thread_local bool OnWorker = false;

}  // namespace

// Starts the thread with the first back end. The new thread needs the list lock held here, so it
// can't look at the list before the back end is in it. After a failure no instance is kept, and
// the next Add tries again.
bool LogScopeManager::Add(LogScopeBackend* backend) {
  ManagerState& state = State();
  std::lock_guard<std::mutex> locker(state.listLock);
  if (!state.instance) {
    auto* instance = new Instance;
    instance->thread = CreateThread(WorkerStub, instance);
    if (!instance->thread) {
      delete instance;
      return false;
    }
    state.instance = instance;
  }
  state.instance->list.push_back(backend);
  return true;
}

void LogScopeManager::Remove(LogScopeBackend* backend) {
  ManagerState& state = State();
  Instance* detached = nullptr;
  {
    std::lock_guard<std::mutex> locker(state.listLock);
    if (!state.instance) return;
    // The worker takes a stopped back end off the list itself; this is for one it never served.
    auto& list = state.instance->list;
    list.erase(std::remove(list.begin(), list.end(), backend), list.end());
    // The last back end to leave takes the instance with it. As this happens under the lock, an
    // Add that follows finds none and starts a fresh thread.
    if (list.empty()) std::swap(detached, state.instance);
  }
  if (!detached) return;
  detached->stop = true;
  WakeUp();
  (void)WaitForThreadTermination(detached->thread);  // a failure is reported; the thread is gone
  delete detached;
}

void LogScopeManager::WakeUp() {
  ManagerState& state = State();
  // Set without the list lock, which the worker may hold during long disk writes. A notification
  // that slips in just before the worker sleeps is delayed by at most one period, since the flag
  // stays set.
  state.wakePending = true;
  state.wake.notify_all();
}

bool LogScopeManager::OnWorkerThread() { return OnWorker; }

unsigned int LogScopeManager::WorkerStub(void* instance) {
  // Set before any back end is served, so that FlushBuffers and StopService can recognise calls
  // made from this thread.
  OnWorker = true;
  ManagementThread(*static_cast<Instance*>(instance));
  return 0;
}

void LogScopeManager::ManagementThread(Instance& instance) {
  using Clock = std::chrono::steady_clock;
  constexpr auto Period = std::chrono::milliseconds(100);
  ManagerState& state = State();
  Clock::time_point lastPeriod = Clock::now();
  std::unique_lock<std::mutex> locker(state.listLock);
  while (!instance.stop) {
    // The wait is the one place where the list lock is released, so Add and Remove get in between
    // passes. The exchange consumes the request; one that arrives during a pass stays set and
    // starts the next pass immediately.
    state.wake.wait_for(locker, Period, [&] { return state.wakePending.exchange(false) || instance.stop; });
    if (instance.stop) break;
    // Measured from the last periodic pass, so that frequent wake-ups do not starve the others.
    const Clock::time_point now = Clock::now();
    const bool periodElapsed = now - lastPeriod >= Period;
    if (periodElapsed) lastPeriod = now;
    for (std::size_t i = 0; i < instance.list.size();) {
      LogScopeBackend* backend = instance.list[i];
      if (backend->WorkerFunc(periodElapsed)) {
        ++i;
        continue;
      }
      backend->OnShutdown();
      // The index stays where it is, because the next back end has moved into this place.
      instance.list.erase(instance.list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace Logging
