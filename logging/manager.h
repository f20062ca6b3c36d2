#ifndef LOGGING_MANAGER_H
#define LOGGING_MANAGER_H

// The logging manager: every channel of the process, the routing of events to their back ends, the
// access statistics, the panic channel, the library's own trace and the asynchronous redirector.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/unix/mutex.h"
#include "logging/backend.h"
#include "logging/channel_config.h"
#include "logging/channel_lock.h"
#include "logging/log_event.h"
#include "logging/os_services.h"

namespace Logging {

class Pipe;

extern const char STDNULL_CHANNEL[];   // "null"
extern const char STDDBGR_CHANNEL[];   // "debugger"
extern const char STDPANIC_CHANNEL[];  // "panic"
extern const char LoggingTrace[];      // "logging-trace", the library's own trace

// The self marker: a channel argument that names no channel. Events sent to it are dropped, a
// redirection to it removes the redirection, and every other operation refuses it.
inline const char* const SelfChannel = reinterpret_cast<const char*>(~static_cast<std::uintptr_t>(0));
// A channel argument that starts with this mark is a selector: the rest is an ECMAScript pattern that
// stands for every channel whose whole name it matches.
extern const char SelectorMark[];  // "re:"

struct InitConfigBase {
  // Which configuration files a pending initialisation reads.
  enum XmlConfigType : std::uint32_t {
    XmlConfigNone = 0,
    XmlConfigExecutable = 1,  // the executable's own file in the folder
    XmlConfigFolder = 2,      // every configuration file of the folder
    XmlConfigFile = 3,        // the one named file
  };
};

// One trace point the "trace" command lists and switches.
struct TracePoint {
  std::uint32_t id;
  std::int64_t count;
  bool enabled;
  const char* function;
  const char* file;
  int line;
};
using TracePointTable = std::vector<TracePoint>;

// The default channel and the channels made on first use.
class PredefinedChannels {
 public:
  virtual ~PredefinedChannels() = default;
  virtual bool ChannelExists(const char* name, bool local) = 0;

  static bool IsPredefined(const char* name);
  // The configuration of a predefined channel; none for another name.
  static std::unique_ptr<ChannelConfig> CreatePredefinedChannelConfig(const char* name);

 protected:
  std::string DefaultChannel = STDDBGR_CHANNEL;
};

// Receives every asynchronous event. Its mutex guards only the pointer and the usage count; the
// redirector's HandleEvent runs outside it.
class TraceRedirector {
 public:
  // The redirector with one more use counted, or null.
  Backend* GetRedirector();
  // Gives up one use; the last one detaches and destroys the redirector.
  void ReleaseRedirector();
  // Installs `backend` with a usage count of 1, given up with ReleaseRedirector. Refused (false, the
  // back end destroyed) while one is installed.
  bool InstallRedirector(std::unique_ptr<Backend> backend);

 protected:
  TraceRedirector() = default;
  ~TraceRedirector() = default;
  // Reports a redirector still installed or in use.
  void CheckRedirectorReleased();

  Mutex RedirectorLock;
  Backend* RedirectorBackend = nullptr;
  std::int64_t TraceRedirectorUsage = 0;
};

class LoggingManager : public PredefinedChannels, public TraceRedirector {
 public:
  using Channels_t = std::map<std::string, std::shared_ptr<Backend>, std::less<>>;
  using AccessMap = std::map<std::string, std::uint32_t, std::less<>>;

  LoggingManager();
  // Deinitialises (unless done) and releases the panic logic.
  ~LoggingManager() override;

  // Sending; any thread. Levels below 5 build the event on the stack, 5 and 6 in the entry point's
  // static event while it is free.
  void Log(const char* channel, int level, const _log_line_tag* tag, const char* format, va_list args, bool async);
  void LogStackAlloc(const char* channel, int level, const _log_line_tag* tag, const char* format, va_list args,
                     bool async);
  void Trace(const char* channel, int level, unsigned short module, unsigned short code, const char16_t* text);
  void TraceWithFields(const char* channel, int level, unsigned short module, unsigned short code,
                       const char16_t* text, const _log_event_field* fields, int count);
  void TraceError(const char* channel, int level, const _log_error_t* error);
  void SendEvent(const char* channel, LogEvent& event);
  // Hands the event to the redirector, whatever its channel; dropped when none is installed.
  void SendEventAsync(const char* channel, LogEvent& event);

  // True when the channel exists (a missing predefined one is made), is enabled, and `level` is 0 or
  // at least its level.
  bool CheckLevel(const char* channel, int level);
  _log_tracer_t* GetTracer() { return &Tracer; }

  // Channels. CreateChannel needs the write lock held by the caller.
  unsigned int CreateChannel(const char* name, const ChannelConfig& config);
  void RemoveAllChannels();
  bool ChannelExists(const char* name, bool local) override;
  // Puts the names a channel argument selects into `names`; the caller holds the channel lock. The
  // names point into the table, the argument or the default channel: valid only until the next call
  // that can run a handler (any self-trace line).
  std::size_t QueryChannels(const char* name, std::vector<const char*>& names);
  AccessMap GetAccessMap();
  AccessMap CopyAccessMap();

  // Management: each answers a result code and writes a self-trace line for every refusal and change.
  unsigned int TuneChannel(const char* name, const ChannelConfig& config);
  unsigned int RemoveChannel(const char* name);
  unsigned int SetLevel(const char* name, int level);
  unsigned int SetDefaultChannel(const char* name);
  std::string GetDefaultChannel();
  unsigned int RedirectChannel(const char* from, const char* to);
  std::string GetRedirect(const char* name);
  unsigned int LinkChannel(const char* from, const char* to);
  unsigned int UnlinkChannel(const char* from, const char* to);
  std::vector<std::string> GetLinks(const char* name);
  // The loop check; the caller holds the channel lock.
  bool ValidateChannel(const char* name, std::vector<const char*>& visited);
  // A new copy of the channel's configuration, owned by the caller.
  unsigned int GetChannel(const char* name, ChannelConfig** config);
  unsigned int GetProperty(const char* channel, const char* property, std::string& value);
  unsigned int GetDWordProperty(const char* channel, const char* property, unsigned int& value);
  unsigned int SetProperty(const char* channel, const char* property, const char* value);
  std::vector<std::string> GetPropertyName(const char* channel, bool extra);
  std::vector<std::string> GetChannels();
  bool GetUsageCount(const char* name, unsigned long long& count);
  // The threads waiting for the channel lock's write section now (tests decide from it that a
  // change of channels blocks).
  int WaitingWriters() const { return lock_.WaitingWriters(); }
  // The back ends taken out of the table that wait for a delivery to end.
  std::size_t RetiredBackends() const;

  // Panic channel.
  void SetPanicLogic(std::shared_ptr<Backend>& backend);
  void PanicMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Settings of the program's initialisation, made before its first event: the channel that gets a
  // copy of every regular event (empty: none), and the folder of the file back ends (empty: the
  // executable's folder).
  void SetMirrorChannel(const char* name);
  void SetLoggingFolder(const char* folder);
  std::string GetLoggingFolder();

  // Asks for the configuration files that `type` chooses in `folder` (empty: the executable's folder;
  // `file` names the one file of XmlConfigFile), read with the commands of "LOGGING_POST_INIT_CMD" by
  // the next event. XmlConfigNone withdraws a request not yet read.
  void RequestConfiguration(InitConfigBase::XmlConfigType type, const char* folder, const char* file);
  // Reads the pending configuration, when one is set; any sender but the library's own trace.
  void CompleteInitialization();
  // Runs one text command and sends its reply through `pipe` (null: no reply is sent). `reply` is
  // the caller's buffer for the reply text.
  void HandleCommand(Pipe* pipe, std::string& reply, const char* line);
  // Runs the ';'-separated commands of "LOGGING_POST_INIT_CMD" (postInit) or "LOGGING_INIT_CMD",
  // without replies.
  void ProcessEnvironment(bool postInit);
  bool Deinitializing() const { return deinitializing_.load(std::memory_order_acquire); }
  // Stops and removes every channel; from then on the self-trace, the panic report and asynchronous
  // events do nothing and no channel is made on first use. Run once, at exit for the global manager.
  void Deinitialize();
  TracePointTable* GetTracePoints() const { return TracePoints; }
  // The table the "trace" command lists and switches (null: none); the caller keeps it alive.
  void SetTracePoints(TracePointTable* table) { TracePoints = table; }

  // The panic logic: a tracer table over the back end of "panic", with a reference count.
  struct PanicLogicStub : _log_tracer_t {
    static constexpr std::uint32_t PANIC_LOGIC_STUB_SIGN = 0x62736c70;

    std::uint32_t Signature;
    std::atomic<std::int64_t> RefCount;
    std::shared_ptr<Backend> PanicBackend;

    static void TracerAddRef(_log_tracer_t* self);
    static intptr_t TracerRelease(_log_tracer_t* self);
    static void TracerTrace(_log_tracer_t* self, const char* channel, int level, unsigned short module,
                            unsigned short code, const char16_t* text);
    static void TracerTraceWithFields(_log_tracer_t* self, const char* channel, int level, unsigned short module,
                                      unsigned short code, const char16_t* text, const _log_event_field* fields,
                                      int count);
    static void TracerTraceError(_log_tracer_t* self, const char* channel, int level, const _log_error_t* error);
  };

  // The entries of the C interface's tracer table: they ignore the table and call the global manager.
  static void TracerAddRef(_log_tracer_t* self);
  static intptr_t TracerRelease(_log_tracer_t* self);
  static void TracerTrace(_log_tracer_t* self, const char* channel, int level, unsigned short module,
                          unsigned short code, const char16_t* text);
  static void TracerTraceWithFields(_log_tracer_t* self, const char* channel, int level, unsigned short module,
                                    unsigned short code, const char16_t* text, const _log_event_field* fields,
                                    int count);
  static void TracerTraceError(_log_tracer_t* self, const char* channel, int level, const _log_error_t* error);

 private:
  template <bool Write>
  class Section;
  using ReadSection = Section<false>;
  using WriteSection = Section<true>;
  class VisitedList;
  // An entry point's static event and its busy flag.
  struct StaticEvent {
    alignas(LogEvent) unsigned char storage[sizeof(LogEvent)];
    std::atomic<bool> inUse{false};
  };

  // A null or empty name stands for the default channel; every other value is used as it is.
  const char* NormalizeChannelID(const char* name) const;
  bool InTable(const char* name) const;
  // The table's own names, in table order.
  std::vector<std::string> ChannelNames() const;
  void Route(LogEvent& event, bool async);

  bool AutoCreate(const char* name);
  bool AutoCreateWithWriteLock(const char* name);
  void AdjustDefaultChannel();
  bool FindConfigWithReadLock(const char* name, const ChannelConfig** config, Mutex** lock);
  void UpdateAccessStat(const char* name);
  void MarkAccessed(const char* name);
  void DeliverEvent(const char* name, LogEvent& event, VisitedList& visited);
  void DeliverEvent(LogEvent& event, Backend& backend, VisitedList& visited);
  void CallHandler(LogEvent& event, Backend& backend);
  // The channels a management call acts on, as names of its own: no name in the table is held across
  // a self-trace line, whose handler may change the table. A selector is matched when the selection
  // is made, before the call takes the channel lock (unless the thread holds it already), so that a
  // slow pattern delays its own caller only; a pattern error is traced then ("regex_error caught").
  class Selection {
   public:
    Selection(LoggingManager& manager, const char* name);
    // Under the channel lock, for the normalised name `n`: the matched names of a selector, in table
    // order (some may have gone since); for a plain name, the name while it is in the table.
    std::vector<std::string> Names(const std::string& n) const;

   private:
    const LoggingManager& manager_;
    const bool selector_;
    std::vector<std::string> matched_;
  };
  // Runs `action` on each channel of `selection`, in table order, until one answers non-zero. Nothing
  // selected, or a selected channel gone meanwhile: "<command>: channel does not exist <name>" is
  // traced, 6.
  unsigned int ForEachSelected(const std::string& n, const Selection& selection, const char* command,
                               const std::function<unsigned int(const std::string&, Backend&)>& action);
  // The channel's back end, or null; valid until the next self-trace line or change of the table.
  Backend* Find(const std::string& name) const;
  // Retires the channel `name` when it still holds `backend`: a handler of a line traced since it was
  // looked up may have removed it already.
  void TakeOut(const std::string& name, const std::shared_ptr<Backend>& backend);
  // What `read` gives for an existing channel, without making one; `empty` for a missing channel, and
  // after the self-trace line `invalid` for the self marker or a selector.
  template <class Result, class Read>
  Result Inspect(const char* name, const char* invalid, Result empty, Read read);
  // A property read of the channel; a missing predefined channel is made first.
  unsigned int ReadProperty(const char* channel, const char* invalid,
                            const std::function<unsigned int(Backend&)>& read);
  // Takes a channel out of the table (or a back end already out of it) with the write lock held. The
  // back end is destroyed when its last owner lets it go: at once, unless the calling thread holds
  // read sections too, when delivery on its stack may still use it; then it waits in retired_ until
  // the thread leaves its outermost read section (FreeRetired).
  void Retire(Channels_t::iterator channel);
  void Retire(std::shared_ptr<Backend> backend);
  // Frees the back ends the calling thread retired, when it holds no section of the channel lock.
  void FreeRetired() const;
  // Stops a channel's back end; the panic back end, which the panic report reaches without the
  // channel lock, under its own lock.
  void StopBackend(const std::string& name, Backend& backend);
  // The panic logic with one more reference, or null.
  PanicLogicStub* AcquirePanicLogic();
  // The access counts of one thread, and what the manager does with them.
  struct ThreadCounts;
  // The count of the name in the map, made 0 when missing; under accessLock_.
  std::uint32_t& CountOf(const char* name);
  // Frees the threads' entries of this manager, which is going away.
  void ForgetThreadCounts();

  // Lock order: a thread takes these only in this order, each after those before it.
  //   1. the channel lock (lock_), for reading or writing; re-entrant as ChannelLock says;
  //   2. a gate back end's handler lock, which FindConfigWithReadLock keeps for its caller;
  //   3. the lock of the threads' access counts (ThreadCounts), then the access statistics lock
  //      (accessLock_); or a back end's handler lock (CallHandler);
  //   4. the panic lock (panicLock_), the redirector's lock and the lock of the retired back ends
  //      (retiredLock_), which guard their pointers only.
  // No handler lock is held while a self-trace line is written: a back end's lines are kept until
  // CallHandler has released its lock (Backend::TraceAfterHandler).
  Channels_t Channels;
  struct RetiredBackend {
    std::thread::id thread;  // which retired it
    std::shared_ptr<Backend> backend;
  };
  mutable Mutex retiredLock_;  // guards retired_ only; nothing is taken under it
  mutable std::vector<RetiredBackend> retired_;  // see Retire
  mutable std::atomic<std::size_t> retiredCount_{0};  // retired_'s size, read without the lock
  mutable ChannelLock lock_;
  std::atomic<std::uint32_t> pendingConfigType_{InitConfigBase::XmlConfigNone};
  std::string configFolder_;
  std::string configFile_;
  Mutex panicLock_;  // guards the pointer below
  PanicLogicStub* panicLogic_ = nullptr;
  _log_tracer_t Tracer;
  std::string MirrorChannel;
  std::string LoggingFolder;
  unsigned GateMinPort = 24100;
  unsigned GateMaxPort = 24300;
  // The counts of the names an event was delivered to or a management operation touched. A thread
  // counts its recent names in counts of its own (ThreadCounts), which are added in here when the
  // thread takes one for another name or ends, and which CopyAccessMap adds to what it copies. Names
  // are never removed, so a count stays where it is.
  std::map<std::string, std::uint32_t, std::less<>> accessStat_;
  Mutex accessLock_;
  std::atomic<bool> deinitializing_{false};
  SimplePipe pipe_;
  TracePointTable* TracePoints = nullptr;

  static StaticEvent LogStorage;
  static StaticEvent TraceStorage;
  static StaticEvent TraceWithFieldsStorage;
  static StaticEvent TraceErrorStorage;
};

// The one manager of the process, made before main and deinitialised at exit; its locks stay valid
// for threads that still log then.
extern LoggingManager& Logger;

// The library's own trace into "logging-trace"; nothing once the manager deinitialises.
void LogTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogTraceAsync(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Logging

#endif
