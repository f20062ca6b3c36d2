#include "logging/manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "core/common/assert.h"
#include "core/common/no_destructor.h"
#include "logging/file_backends.h"
#include "logging/file_folder_backend.h"
#include "logging/gate_backend.h"
#include "logging/gz_compressor.h"
#include "logging/hot_path.h"
#include "logging/logscope_backend.h"
#include "logging/manager_sections.h"
#include "logging/selector.h"
#include "logging/simple_backends.h"
#include "logging/xml_config.h"

namespace Logging {

const char STDNULL_CHANNEL[] = "null";
const char STDDBGR_CHANNEL[] = "debugger";
const char STDPANIC_CHANNEL[] = "panic";
const char LoggingTrace[] = "logging-trace";
const char SelectorMark[] = "re:";
static_assert(sizeof SelectorMark - 1 == SelectorMarkLength, "the selector mark's length");

LoggingManager::StaticEvent LoggingManager::LogStorage;
LoggingManager::StaticEvent LoggingManager::TraceStorage;
LoggingManager::StaticEvent LoggingManager::TraceWithFieldsStorage;
LoggingManager::StaticEvent LoggingManager::TraceErrorStorage;

namespace {

// Holds the mutex when one is given, also when the guarded call throws.
class OptionalLock {
 public:
  explicit OptionalLock(Mutex* mutex) {
    if (mutex) held_.emplace(*mutex);
  }

 private:
  std::optional<MutexLocker<Mutex>> held_;
};

}  // namespace

// The names an event has been delivered to: each channel handles an event at most once, and cycles
// end here. Copies, one after another with their terminating zeros: a handler may remove a channel,
// and its name with it, while the delivery goes on. Room for 512 bytes inline, then on the heap.
class LoggingManager::VisitedList {
 public:
  bool Contains(const char* name) const {
    const char* text = Text();
    for (std::size_t at = 0; at < used_; at += std::strlen(text + at) + 1) {
      if (SameName(text + at, name)) return true;
    }
    return false;
  }
  void Add(const char* name) {
    const std::size_t length = std::strlen(name) + 1;
    if (!onHeap_ && used_ + length <= InlineBytes) {
      std::memcpy(inline_ + used_, name, length);
    } else {
      if (!onHeap_) heap_.assign(inline_, used_);
      onHeap_ = true;
      heap_.append(name, length);
    }
    used_ += length;
  }

 private:
  static constexpr std::size_t InlineBytes = 512;
  const char* Text() const { return onHeap_ ? heap_.data() : inline_; }

  char inline_[InlineBytes];
  std::string heap_;
  std::size_t used_ = 0;
  bool onHeap_ = false;
};

// ---- Predefined channels

bool PredefinedChannels::IsPredefined(const char* name) {
  if (!name || IsSelf(name)) return false;
  return SameName(name, STDNULL_CHANNEL) || SameName(name, STDDBGR_CHANNEL) || SameName(name, STDPANIC_CHANNEL);
}

std::unique_ptr<ChannelConfig> PredefinedChannels::CreatePredefinedChannelConfig(const char* name) {
  std::unique_ptr<ChannelConfig> config;
  if (!IsPredefined(name)) return config;
  if (std::strcmp(name, STDNULL_CHANNEL) == 0) {
    config = std::make_unique<NullConfig>();
  } else {
    config = std::make_unique<DebuggerConfig>();
  }
  config->enabled = true;
  config->level = 2;
  config->flags = DefaultOutputFlags;
  config->msgprefix.clear();
  return config;
}

// ---- Construction and end

LoggingManager::LoggingManager()
    : Tracer{TracerAddRef, TracerRelease, TracerTrace, TracerTraceWithFields, TracerTraceError} {
  PipeLineReset(pipe_);
}

LoggingManager::~LoggingManager() {
  Deinitialize();
  ForgetThreadCounts();
  PanicLogicStub* stub = nullptr;
  {
    MutexLocker locker(panicLock_);
    std::swap(stub, panicLogic_);
  }
  if (stub) (void)PanicLogicStub::TracerRelease(stub);  // the count left does not matter any more
}

void LoggingManager::Deinitialize() {
  if (deinitializing_.exchange(true, std::memory_order_acq_rel)) return;
  RemoveAllChannels();
  // Each file rotated out of place ends as its complete ".gz", or as the plain file a failed job
  // leaves, not as plain text under that name with an empty copy beside it.
  GzCompressor::Drain();
  PipeLineClose(pipe_);
  CheckRedirectorReleased();
}

// ---- Sending

LOGGING_HOT void LoggingManager::Route(LogEvent& event, bool async) {
  // The self marker is no text: nothing may read the event's channel id.
  if (IsSelf(event.GetCommonData().channel)) return;
  if (async) {
    SendEventAsync(event.GetCommonData().channel, event);
  } else {
    SendEvent(event.GetChannelID(), event);
  }
}

namespace {

// Builds the event in the entry point's static event when the level is 5 or more and the static one
// is free, else on the stack; routes it; destroys it.
template <class Slot, class Deliver, class... Args>
void WithEvent(Slot& slot, int level, Deliver deliver, Args&&... args) {
  if (level < 5 || slot.inUse.exchange(true, std::memory_order_acquire)) {
    LogEvent event(std::forward<Args>(args)...);
    deliver(event);
    return;
  }
  struct Release {
    Slot& slot;
    ~Release() { slot.inUse.store(false, std::memory_order_release); }
  } release{slot};
  struct Destroy {
    LogEvent* event;
    ~Destroy() { event->~LogEvent(); }
  } destroy{new (slot.storage) LogEvent(std::forward<Args>(args)...)};
  deliver(*destroy.event);
}

}  // namespace

LOGGING_HOT void LoggingManager::Log(const char* channel, int level, const _log_line_tag* tag, const char* format, va_list args,
                         bool async) {
  if (level < 5) {
    LogStackAlloc(channel, level, tag, format, args, async);
    return;
  }
  va_list copy;
  va_copy(copy, args);
  WithEvent(
      LogStorage, level, [&](LogEvent& event) { Route(event, async); }, channel, level, tag, format, copy);
  va_end(copy);
}

LOGGING_HOT void LoggingManager::LogStackAlloc(const char* channel, int level, const _log_line_tag* tag, const char* format,
                                   va_list args, bool async) {
  LogEvent event(channel, level, tag, format, args);
  Route(event, async);
}

void LoggingManager::Trace(const char* channel, int level, unsigned short module, unsigned short code,
                           const char16_t* text) {
  WithEvent(
      TraceStorage, level, [&](LogEvent& event) { Route(event, false); }, channel, module, code, level, text,
      static_cast<const _log_event_field*>(nullptr), 0);
}

void LoggingManager::TraceWithFields(const char* channel, int level, unsigned short module, unsigned short code,
                                     const char16_t* text, const _log_event_field* fields, int count) {
  WithEvent(
      TraceWithFieldsStorage, level, [&](LogEvent& event) { Route(event, false); }, channel, module, code, level, text,
      fields, count);
}

void LoggingManager::TraceError(const char* channel, int level, const _log_error_t* error) {
  WithEvent(
      TraceErrorStorage, level, [&](LogEvent& event) { Route(event, false); }, channel, level, error);
}

namespace {

// The names of `names` whose whole text the selector's pattern matches, in order. False, with the
// error's text, when the pattern is refused or a match fails; what was matched before stays.
bool MatchSelector(const char* selector, const std::vector<std::string>& names, std::vector<std::string>& matched,
                   std::string& error) {
  std::vector<const char*> candidates;
  candidates.reserve(names.size());
  for (const std::string& name : names) candidates.push_back(name.c_str());
  return ForEachMatch(
      selector + SelectorMarkLength, candidates, [&](std::size_t i) { matched.push_back(names[i]); }, error);
}

}  // namespace

LOGGING_HOT const char* LoggingManager::NormalizeChannelID(const char* name) const {
  if (!name || (!IsSelf(name) && !*name)) return DefaultChannel.c_str();
  return name;
}

std::vector<std::string> LoggingManager::ChannelNames() const {
  std::vector<std::string> names;
  names.reserve(Channels.size());
  for (const auto& channel : Channels) names.push_back(channel.first);
  return names;
}

LoggingManager::Selection::Selection(LoggingManager& manager, const char* name)
    : manager_(manager), selector_(IsSelector(name)) {
  if (!selector_) return;
  std::vector<std::string> names;
  {
    ReadSection section(manager);
    names = manager.ChannelNames();
  }
  std::string error;
  if (!MatchSelector(name, names, matched_, error)) LogTrace("regex_error caught: %s", error.c_str());
}

std::vector<std::string> LoggingManager::Selection::Names(const std::string& n) const {
  if (selector_) return matched_;
  if (manager_.InTable(n.c_str())) return {n};
  return {};
}

LOGGING_HOT bool LoggingManager::InTable(const char* name) const {
  return name && !IsSelf(name) && Channels.find(name) != Channels.end();
}

LOGGING_HOT void LoggingManager::SendEvent(const char* name, LogEvent& event) {
  if (IsSelf(name)) return;
  const bool selfTrace = IsLoggingTrace(name);
  if (!selfTrace) CompleteInitialization();
  VisitedList visited;
  std::vector<std::string> names;  // a selector's candidates
  {
    ReadSection section(*this);
    // Only predefined names are made on first use: the others need no look-up before delivery.
    if (IsPredefined(NormalizeChannelID(name))) AutoCreate(name);
    const char* n = NormalizeChannelID(name);
    std::string fixed;  // the default channel as it is now, when `n` stands for it
    if (!MirrorChannel.empty() && event.ForRegularChannel() && !IsLoggingTrace(n)) {
      // The mirror's handler may change the default channel, which frees the text `n` points into;
      // the event still goes to the channel it was sent to.
      if (n != name) n = (fixed = n).c_str();
      DeliverEvent(MirrorChannel.c_str(), event, visited);
    }
    if (!IsSelector(n)) {
      DeliverEvent(n, event, visited);
      return;
    }
    names = ChannelNames();
  }
  // Matched outside the channel lock, so that a slow match holds back no change of channels; a
  // channel removed meanwhile is passed over below.
  std::vector<std::string> matched;
  std::string error;
  const bool whole = MatchSelector(name, names, matched, error);
  if (!matched.empty()) {
    ReadSection section(*this);
    for (const std::string& m : matched) DeliverEvent(m.c_str(), event, visited);
  }
  if (!whole) LogTrace("regex_error caught: %s", error.c_str());
}

LOGGING_HOT void LoggingManager::DeliverEvent(const char* name, LogEvent& event, VisitedList& visited) {
  if (visited.Contains(name)) return;
  visited.Add(name);
  UpdateAccessStat(name);
  // Not found: removed before its turn, by a handler of this event or while a selector was matched.
  const auto found = Channels.find(name);
  if (found == Channels.end()) return;
  // A handler that removes this channel on this thread leaves it retired, alive until delivery ends.
  DeliverEvent(event, *found->second, visited);
}

LOGGING_HOT void LoggingManager::DeliverEvent(LogEvent& event, Backend& backend, VisitedList& visited) {
  if (!backend.GetRedirection().empty()) {
    DeliverEvent(backend.GetRedirection().c_str(), event, visited);
    return;
  }
  // The links the back end has now: a handler may change them while they are walked.
  const std::vector<std::string> links = backend.GetLinks();
  if (!backend.SkipEvent(event)) CallHandler(event, backend);
  for (const std::string& link : links) DeliverEvent(link.c_str(), event, visited);
}

LOGGING_HOT void LoggingManager::CallHandler(LogEvent& event, Backend& backend) {
  {
    const bool serialised = (backend.GetFlags() & SerializeFlag) != 0;
    HandlerLock locker(serialised ? backend.GetLock() : nullptr);
    backend.IncreaseUsageCount(serialised);
    backend.HandleEvent(event);
  }
  WriteKeptTraces();
}

bool LoggingManager::CheckLevel(const char* name, int level) {
  if (IsSelf(name) || IsSelector(name)) {
    LogTrace("CheckLevel: invalid param");
    return false;
  }
  ReadSection section(*this);
  AutoCreate(name);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  const ChannelConfig* config = nullptr;
  Mutex* gateLock = nullptr;
  if (!FindConfigWithReadLock(n, &config, &gateLock)) return false;
  const bool result = config->enabled && (level == 0 || level >= config->level);
  if (gateLock) gateLock->Unlock();
  return result;
}

bool LoggingManager::FindConfigWithReadLock(const char* name, const ChannelConfig** config, Mutex** lock) {
  *config = nullptr;
  *lock = nullptr;
  const auto found = IsSelf(name) || !name ? Channels.end() : Channels.find(name);
  if (found != Channels.end()) {
    *config = &found->second->GetConfig();
    return true;
  }
  // A channel held at a gate for a remote process: asked of each gate back end under its lock, which
  // stays held for the caller while the configuration found is in use.
  if (!name || IsSelf(name)) return false;
  for (const auto& channel : Channels) {
    if (channel.second->GetConfig().GetType() != ChannelTypeGate) continue;
    auto* gate = dynamic_cast<GateBackend*>(channel.second.get());
    if (!gate) continue;
    Mutex* gateLock = (gate->GetFlags() & SerializeFlag) ? gate->GetLock() : nullptr;
    if (gateLock) gateLock->Lock();
    if (const ChannelConfig* found = gate->FindConfig(name)) {
      *config = found;
      *lock = gateLock;
      return true;
    }
    if (gateLock) gateLock->Unlock();
  }
  return false;
}

// ---- Channel creation

LOGGING_HOT bool LoggingManager::AutoCreate(const char* name) {
  const char* n = NormalizeChannelID(name);
  if (IsSelf(n)) return false;
  if (InTable(n)) return true;
  if (!IsPredefined(n) || Deinitializing()) return false;
  if (lock_.WritesHeld() > 0) {
    WriteSection section(*this);
    return AutoCreateWithWriteLock(n);
  }
  // Only the caller's own section may be traded; under a nested one the channel is made by a later
  // call. Predefined channels write nothing here, so an event missed that way loses no output.
  if (lock_.ReadsHeld() != 1) return false;
  const std::string wanted = n;  // the default channel may change while no lock is held
  lock_.UnlockAfterReading();
  {
    WriteSection section(*this);
    AutoCreateWithWriteLock(wanted.c_str());
  }
  lock_.LockForReading();
  return InTable(wanted.c_str());
}

bool LoggingManager::AutoCreateWithWriteLock(const char* name) {
  const char* n = NormalizeChannelID(name);
  if (!InTable(n) && IsPredefined(n) && !Deinitializing()) {
    const std::string wanted = n;
    const std::unique_ptr<ChannelConfig> config = CreatePredefinedChannelConfig(wanted.c_str());
    if (!config) {
      COMMON_ASSERT(config);
    } else {
      const unsigned int code = CreateChannel(wanted.c_str(), *config);
      // A self-trace back end may have made the channel meanwhile, which is as good.
      if (code != LOGGING_RC_NOERROR && !InTable(wanted.c_str()))
        AssertionFailed("code == LOGGING_RC_NOERROR", __FILE__, __LINE__);
    }
    return InTable(wanted.c_str());
  }
  return InTable(n);
}

unsigned int LoggingManager::CreateChannel(const char* name, const ChannelConfig& config) {
  if (InTable(name)) {
    AssertionFailed("!exists", __FILE__, __LINE__);
    return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
  }
  // Made with its reference count beside it: delivery copies the pointer for every event.
  std::shared_ptr<Backend> made;
  switch (config.GetType()) {
    case ChannelTypeGate:
      LogTrace("CreateChannel: %s (gate)", name);
      made = std::make_shared<GateBackend>(GateMinPort, GateMaxPort);
      break;
    case ChannelTypeNull:
      LogTrace("CreateChannel: %s (null)", name);
      made = std::make_shared<NullBackend>(0);
      break;
    case ChannelTypeDebugger:
      LogTrace("CreateChannel: %s (debugger)", name);
      made = std::make_shared<DebuggerBackend>(0);
      break;
    case ChannelTypeConsole:
      LogTrace("CreateChannel: %s (console)", name);
      made = std::make_shared<ConsoleBackend>(SerializeFlag | KeepEscapesFlag);
      break;
    case ChannelTypeFile:
      LogTrace("CreateChannel: %s (file)", name);
      made = std::make_shared<FileBackend>(LoggingFolder);
      break;
    case ChannelTypeCustom:
      LogTrace("CreateChannel: %s (custom)", name);
      made = std::make_shared<CustomBackend>(0);
      break;
    case ChannelTypeLogScope:
      LogTrace("CreateChannel: %s (logscope)", name);
      made = std::make_shared<LogScopeBackend>(LoggingFolder);
      break;
    case ChannelTypeFileFolder:
      LogTrace("CreateChannel: %s (filefolder)", name);
      made = std::make_shared<FileFolderBackend>(LoggingFolder);
      break;
    case ChannelTypeSharedFile:
      LogTrace("CreateChannel: %s (shared file)", name);
      made = std::make_shared<SharedFileBackend>(LoggingFolder);
      break;
    default:
      COMMON_ASSERT(!"Unsupported backend type");
      return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
  }
  const unsigned int status = made->SetConfig(name, config);
  if (status != LOGGING_RC_NOERROR) {
    LogTrace("CreateChannel: SetConfig for channel %s. status=%Xh", name, status);
    return status;
  }
  // The self-trace above runs back ends, which may have called the manager on this thread.
  if (InTable(name)) return LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS;
  Channels.emplace(name, made);
  if (std::strcmp(name, STDPANIC_CHANNEL) == 0) SetPanicLogic(made);
  return LOGGING_RC_NOERROR;
}

void LoggingManager::StopBackend(const std::string& name, Backend& backend) {
  OptionalLock locker(name == STDPANIC_CHANNEL ? backend.GetLock() : nullptr);
  backend.StopChannel();
}

void LoggingManager::RemoveAllChannels() {
  WriteSection section(*this);
  // Stopping may report a failure, and a handler of the report may change the table: the walk goes
  // over names of its own, each back end held while it stops.
  for (const std::string& name : ChannelNames()) {
    const auto found = Channels.find(name);
    if (found == Channels.end()) continue;
    const std::shared_ptr<Backend> backend = found->second;
    StopBackend(name, *backend);
  }
  Channels_t removed;
  removed.swap(Channels);
  AdjustDefaultChannel();
  // The back ends go once the table is consistent, in case their destructors log.
  for (auto& channel : removed) Retire(std::move(channel.second));
  removed.clear();
}

Backend* LoggingManager::Find(const std::string& name) const {
  const auto found = Channels.find(name);
  return found == Channels.end() ? nullptr : found->second.get();
}

void LoggingManager::TakeOut(const std::string& name, const std::shared_ptr<Backend>& backend) {
  const auto found = Channels.find(name);
  if (found != Channels.end() && found->second == backend) Retire(found);
}

void LoggingManager::Retire(Channels_t::iterator channel) {
  std::shared_ptr<Backend> backend = std::move(channel->second);
  Channels.erase(channel);
  Retire(std::move(backend));
}

void LoggingManager::Retire(std::shared_ptr<Backend> backend) {
  // Called with the write lock, so no other thread holds a read section: only a delivery on this very
  // stack may still use the back end. It stays until this thread leaves its outermost read section.
  if (lock_.ReadsHeld() == 0) return;
  MutexLocker locker(retiredLock_);
  retired_.push_back(RetiredBackend{std::this_thread::get_id(), std::move(backend)});
  retiredCount_.store(retired_.size(), std::memory_order_release);
}

void LoggingManager::FreeRetired() const {
  if (lock_.ReadsHeld() > 0 || lock_.WritesHeld() > 0) return;
  std::vector<RetiredBackend> mine;
  {
    MutexLocker locker(retiredLock_);
    const auto others = std::partition(retired_.begin(), retired_.end(), [](const RetiredBackend& retired) {
      return retired.thread != std::this_thread::get_id();
    });
    std::move(others, retired_.end(), std::back_inserter(mine));
    retired_.erase(others, retired_.end());
    retiredCount_.store(retired_.size(), std::memory_order_release);
  }
  // Destroyed outside the list's lock: a back end that goes may log.
}

std::size_t LoggingManager::RetiredBackends() const { return retiredCount_.load(std::memory_order_acquire); }

void LoggingManager::AdjustDefaultChannel() {
  if (InTable(DefaultChannel.c_str()) || IsPredefined(DefaultChannel.c_str())) return;
  DefaultChannel = STDDBGR_CHANNEL;
}

std::size_t LoggingManager::QueryChannels(const char* name, std::vector<const char*>& names) {
  names.clear();
  const char* n = NormalizeChannelID(name);
  if (IsSelf(n)) return 0;
  if (!IsSelector(n)) {
    if (InTable(n)) names.push_back(n);
    return names.size();
  }
  std::vector<std::string> matched;
  std::string error;
  if (!MatchSelector(n, ChannelNames(), matched, error)) LogTrace("regex_error caught: %s", error.c_str());
  // After the trace line, whose handler may have changed the table: the table's own names of those
  // still there.
  for (const std::string& m : matched) {
    const auto found = Channels.find(m);
    if (found != Channels.end()) names.push_back(found->first.c_str());
  }
  return names.size();
}

bool LoggingManager::ChannelExists(const char* name, bool local) {
  const bool blank = !name || (!IsSelf(name) && !*name);
  if (IsSelf(name) || (!local && (blank || IsSelector(name)))) {
    LogTrace("ChannelExists: invalid param");
    return false;
  }
  const Selection selection(*this, name);
  ReadSection section(*this);
  const std::string n = NormalizeChannelID(name);
  MarkAccessed(n.c_str());
  if (!selection.Names(n).empty()) return true;
  if (local) return false;
  const ChannelConfig* config = nullptr;
  Mutex* gateLock = nullptr;
  const bool found = FindConfigWithReadLock(n.c_str(), &config, &gateLock);
  if (gateLock) gateLock->Unlock();
  return found;
}

// ---- Access statistics

// The access counts of one thread for the names it was last delivered to, so that the count of a
// name a thread logs to again and again stays in the thread's own memory: no lock and no shared
// cache line on the logging path. Every thread's counts are listed; an entry is added into its
// manager's map when the thread takes it for another name, when the thread ends, and never while
// CopyAccessMap adds up, which holds the list's lock.
struct LoggingManager::ThreadCounts {
  struct Entry {
    std::atomic<LoggingManager*> manager{nullptr};  // null: free
    char name[64] = {};
    std::uint32_t* total = nullptr;         // the name's count in the manager's map
    std::atomic<std::uint32_t> pending{0};  // changed by its thread only
  };
  static constexpr unsigned Entries = 8;
  enum class Listing { Not, Listed, Ended };

  // Plain data, so that it outlives the thread-local objects that end before the thread's last log
  // call: a thread's counts are listed at its first delivery and folded when its Ender goes.
  Entry entries[Entries];
  unsigned next = 0;
  Listing listing = Listing::Not;

  // Adds the entry's count into its manager's map and frees the entry. Under Lock(), on the entry's
  // thread.
  static void Fold(Entry& entry) {
    LoggingManager* manager = entry.manager.load(std::memory_order_relaxed);
    if (!manager) return;
    const std::uint32_t pending = entry.pending.load(std::memory_order_relaxed);
    if (pending) {
      MutexLocker locker(manager->accessLock_);
      *entry.total += pending;
    }
    entry.pending.store(0, std::memory_order_relaxed);
    entry.manager.store(nullptr, std::memory_order_relaxed);
  }

  // Folds and unlists the thread's counts when the thread ends; deliveries after that count in the
  // managers' maps directly.
  struct Ender {
    ~Ender() {
      ThreadCounts& counts = Mine();
      std::lock_guard<std::mutex> locker(Lock());
      for (Entry& entry : counts.entries) Fold(entry);
      std::vector<ThreadCounts*>& list = List();
      list.erase(std::remove(list.begin(), list.end(), &counts), list.end());
      counts.listing = Listing::Ended;
    }
  };

  // The calling thread's counts while they are listed; null once the thread is ending.
  static ThreadCounts* Listed() {
    ThreadCounts& counts = Mine();
    if (counts.listing == Listing::Listed) return &counts;
    if (counts.listing == Listing::Ended) return nullptr;
    {
      std::lock_guard<std::mutex> locker(Lock());
      List().push_back(&counts);
      counts.listing = Listing::Listed;
    }
    thread_local Ender ender;
    (void)ender;
    return &counts;
  }

  // Guards the list and the entries' names, totals and managers; taken before any statistics lock.
  // Never destroyed: threads may end after the statics.
  static std::mutex& Lock() {
    static Common::NoDestructor<std::mutex> lock;
    return *lock;
  }
  static std::vector<ThreadCounts*>& List() {
    static Common::NoDestructor<std::vector<ThreadCounts*>> list;
    return *list;
  }
  static ThreadCounts& Mine() {
    thread_local ThreadCounts counts;
    return counts;
  }
};

std::uint32_t& LoggingManager::CountOf(const char* name) {
  auto found = accessStat_.find(name);
  if (found == accessStat_.end()) found = accessStat_.emplace(name, 0).first;
  return found->second;
}

LOGGING_HOT void LoggingManager::UpdateAccessStat(const char* name) {
  ThreadCounts* counts = ThreadCounts::Listed();
  if (counts) {
    for (ThreadCounts::Entry& entry : counts->entries) {
      if (entry.manager.load(std::memory_order_relaxed) == this && SameName(entry.name, name)) {
        entry.pending.store(entry.pending.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
      }
    }
  }
  std::lock_guard<std::mutex> list(ThreadCounts::Lock());
  const std::size_t length = std::strlen(name);
  if (!counts || length >= sizeof counts->entries[0].name) {
    MutexLocker locker(accessLock_);
    ++CountOf(name);
    return;
  }
  ThreadCounts::Entry& entry = counts->entries[counts->next++ % ThreadCounts::Entries];
  ThreadCounts::Fold(entry);
  MutexLocker locker(accessLock_);
  std::uint32_t& total = CountOf(name);
  ++total;
  std::memcpy(entry.name, name, length + 1);
  entry.total = &total;
  entry.pending.store(0, std::memory_order_relaxed);
  entry.manager.store(this, std::memory_order_relaxed);
}

void LoggingManager::ForgetThreadCounts() {
  std::lock_guard<std::mutex> list(ThreadCounts::Lock());
  for (ThreadCounts* counts : ThreadCounts::List()) {
    for (ThreadCounts::Entry& entry : counts->entries) {
      if (entry.manager.load(std::memory_order_relaxed) != this) continue;
      entry.manager.store(nullptr, std::memory_order_relaxed);
      entry.pending.store(0, std::memory_order_relaxed);
    }
  }
}

void LoggingManager::MarkAccessed(const char* name) {
  if (!name || IsSelf(name)) return;
  MutexLocker locker(accessLock_);
  (void)CountOf(name);
}

LoggingManager::AccessMap LoggingManager::CopyAccessMap() {
  std::lock_guard<std::mutex> list(ThreadCounts::Lock());
  MutexLocker locker(accessLock_);
  AccessMap copy(accessStat_.begin(), accessStat_.end());
  for (ThreadCounts* counts : ThreadCounts::List()) {
    for (const ThreadCounts::Entry& entry : counts->entries) {
      if (entry.manager.load(std::memory_order_relaxed) == this)
        copy[entry.name] += entry.pending.load(std::memory_order_relaxed);
    }
  }
  return copy;
}

LoggingManager::AccessMap LoggingManager::GetAccessMap() {
  AccessMap map = CopyAccessMap();
  ReadSection section(*this);
  for (const auto& channel : Channels) {
    if (map.find(channel.first) == map.end() && channel.second->GetUsageCount() != 0) map.emplace(channel.first, 0);
  }
  return map;
}

// ---- Initialisation

void LoggingManager::SetMirrorChannel(const char* name) {
  WriteSection section(*this);
  MirrorChannel = name && !IsSelf(name) ? name : "";
}

void LoggingManager::SetLoggingFolder(const char* folder) {
  WriteSection section(*this);
  LoggingFolder = folder ? folder : "";
}

std::string LoggingManager::GetLoggingFolder() {
  ReadSection section(*this);
  return LoggingFolder;
}

void LoggingManager::RequestConfiguration(InitConfigBase::XmlConfigType type, const char* folder, const char* file) {
  WriteSection section(*this);
  configFolder_ = folder ? folder : "";
  configFile_ = file ? file : "";
  pendingConfigType_.store(type, std::memory_order_release);
}

LOGGING_HOT void LoggingManager::CompleteInitialization() {
  if (pendingConfigType_.load(std::memory_order_acquire) == InitConfigBase::XmlConfigNone) return;
  // A call nested in a read section (a handler's) leaves the configuration to the next outermost
  // call: two threads that each trade their read section for the write lock wait for each other.
  if (lock_.ReadsHeld() > 0 && lock_.WritesHeld() == 0) return;
  WriteSection section(*this);
  // Cleared before anything is read, so that the request is processed once.
  const std::uint32_t type = pendingConfigType_.exchange(InitConfigBase::XmlConfigNone, std::memory_order_acq_rel);
  if (type == InitConfigBase::XmlConfigNone) return;
  const std::string folder = configFolder_;
  const std::string file = configFile_;
  ParseConfig(folder, file, static_cast<InitConfigBase::XmlConfigType>(type));
  ProcessEnvironment(true);
}

// ---- The global manager

namespace {

// Never destroyed (the one rule for process-wide state).
Common::NoDestructor<LoggingManager> TheLogger;

// Deinitialises the global manager at exit but keeps its memory and locks: threads that still log
// then find it deinitialising instead of destroyed.
struct LoggerExit {
  ~LoggerExit() { Logger.Deinitialize(); }
};

}  // namespace

LoggingManager& Logger = *TheLogger;

namespace {
LoggerExit loggerExit;
}  // namespace

}  // namespace Logging
