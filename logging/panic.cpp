// The panic channel, the library's own trace and the asynchronous redirector.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/common/assert.h"
#include "logging/hot_path.h"
#include "logging/manager_sections.h"
#include "logging/simple_backends.h"

namespace Logging {

namespace {

// Set while this thread reports a panic: a back end that fails while it reports a failure would
// otherwise report again without end.
thread_local bool InPanic = false;

class PanicScope {
 public:
  PanicScope() { InPanic = true; }
  ~PanicScope() { InPanic = false; }
  PanicScope(const PanicScope&) = delete;
  PanicScope& operator=(const PanicScope&) = delete;
};

using Stub = LoggingManager::PanicLogicStub;

// The stub behind a tracer table, or null (reported) when the table is not one.
Stub* CheckedStub(_log_tracer_t* self) {
  Stub* me = static_cast<Stub*>(self);
  if (!(me && me->Signature == Stub::PANIC_LOGIC_STUB_SIGN)) {
    AssertionFailed("me && me->Signature == PANIC_LOGIC_STUB_SIGN", __FILE__, __LINE__);
    return nullptr;
  }
  if (me->RefCount.load(std::memory_order_acquire) <= 0) AssertionFailed("me->RefCount > 0", __FILE__, __LINE__);
  return me;
}

// Hands an event to the panic back end directly: no level filter, no links or redirection, but under
// the back end's lock, as normal delivery holds it, since a file back end opens, closes and rotates
// its file in HandleEvent.
void HandlePanicEvent(Stub& me, LogEvent& event) {
  Backend& backend = *me.PanicBackend;
  {
    HandlerLock locker(backend.GetLock());
    backend.HandleEvent(event);
  }
  WriteKeptTraces();
}

}  // namespace

// ---- Panic logic stub

void Stub::TracerAddRef(_log_tracer_t* self) {
  if (Stub* me = CheckedStub(self)) me->RefCount.fetch_add(1, std::memory_order_relaxed);
}

intptr_t Stub::TracerRelease(_log_tracer_t* self) {
  Stub* me = CheckedStub(self);
  if (!me) return 0;
  const std::int64_t left = me->RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    me->Signature = 0;
    delete me;
  }
  return static_cast<intptr_t>(left);
}

void Stub::TracerTrace(_log_tracer_t* self, const char* /*channel*/, int level, unsigned short module,
                       unsigned short code, const char16_t* text) {
  Stub* me = CheckedStub(self);
  if (!me) return;
  LogEvent event(STDPANIC_CHANNEL, module, code, level, text, nullptr, 0);
  HandlePanicEvent(*me, event);
}

void Stub::TracerTraceWithFields(_log_tracer_t* self, const char* /*channel*/, int level, unsigned short module,
                                 unsigned short code, const char16_t* text, const _log_event_field* fields,
                                 int count) {
  Stub* me = CheckedStub(self);
  if (!me) return;
  LogEvent event(STDPANIC_CHANNEL, module, code, level, text, fields, count);
  HandlePanicEvent(*me, event);
}

void Stub::TracerTraceError(_log_tracer_t* self, const char* /*channel*/, int level, const _log_error_t* error) {
  Stub* me = CheckedStub(self);
  if (!me) return;
  LogEvent event(STDPANIC_CHANNEL, level, error);
  HandlePanicEvent(*me, event);
}

// ---- Panic logic of the manager

void LoggingManager::SetPanicLogic(std::shared_ptr<Backend>& backend) {
  auto* stub = new PanicLogicStub();
  stub->AddRef = PanicLogicStub::TracerAddRef;
  stub->Release = PanicLogicStub::TracerRelease;
  stub->Trace = PanicLogicStub::TracerTrace;
  stub->TraceWithFields = PanicLogicStub::TracerTraceWithFields;
  stub->TraceError = PanicLogicStub::TracerTraceError;
  stub->Signature = PanicLogicStub::PANIC_LOGIC_STUB_SIGN;
  stub->RefCount.store(1, std::memory_order_relaxed);
  stub->PanicBackend = backend;
  PanicLogicStub* old = stub;
  {
    // A report on another thread may be using the old stub: it holds a reference of its own.
    MutexLocker locker(panicLock_);
    std::swap(old, panicLogic_);
  }
  if (old) (void)old->Release(old);  // the references left belong to reports still running
}

LoggingManager::PanicLogicStub* LoggingManager::AcquirePanicLogic() {
  MutexLocker locker(panicLock_);
  if (panicLogic_) panicLogic_->AddRef(panicLogic_);
  return panicLogic_;
}

void LoggingManager::PanicMessage(const char* format, ...) {
  if (Deinitializing() || InPanic) return;
  PanicScope scope;
  if (!format) AssertionFailed("format", __FILE__, __LINE__);
  va_list args;
  va_start(args, format);
  {
    LogEvent event(STDPANIC_CHANNEL, 4, nullptr, format, args);
    if (PanicLogicStub* stub = AcquirePanicLogic()) {
      constexpr int PanicFlags = OF_TZD | OF_DUMPERROR | OF_TID | OF_TIMESTAMP | OF_NATIVE_EOL;
      std::size_t length = 0;
      const char* body = event.GetOutputBuffer(PanicFlags, PrefixParams{"", true}, length);
      const std::u16string wide = Common::ToString(body ? std::string(body, length).c_str() : "");
      const LogEvent::CommonData& common = event.GetCommonData();
      stub->Trace(stub, nullptr, common.level, common.module, common.code, wide.c_str());
      (void)stub->Release(stub);  // the manager or a later report holds the rest
    } else {
      DebuggerBackend fallback(0);
      DebuggerConfig config;
      config.enabled = true;
      config.level = 2;
      config.flags = DefaultOutputFlags;
      if (fallback.SetConfig(STDPANIC_CHANNEL, config) == LOGGING_RC_NOERROR) fallback.HandleEvent(event);
    }
  }
  va_end(args);
  va_start(args, format);
  Log(LoggingTrace, 5, nullptr, format, args, true);
  va_end(args);
}

// ---- Asynchronous events

Backend* TraceRedirector::GetRedirector() {
  MutexLocker locker(RedirectorLock);
  if (RedirectorBackend) ++TraceRedirectorUsage;
  return RedirectorBackend;
}

void TraceRedirector::ReleaseRedirector() {
  Backend* detached = nullptr;
  {
    MutexLocker locker(RedirectorLock);
    if (TraceRedirectorUsage <= 0) {
      AssertionFailed("TraceRedirectorUsage >= 0", __FILE__, __LINE__);
      return;
    }
    if (--TraceRedirectorUsage == 0) std::swap(detached, RedirectorBackend);
  }
  delete detached;
}

bool TraceRedirector::InstallRedirector(std::unique_ptr<Backend> backend) {
  if (!backend) return false;
  MutexLocker locker(RedirectorLock);
  if (RedirectorBackend || TraceRedirectorUsage != 0) return false;
  RedirectorBackend = backend.release();
  TraceRedirectorUsage = 1;
  return true;
}

void TraceRedirector::CheckRedirectorReleased() {
  MutexLocker locker(RedirectorLock);
  COMMON_ASSERT(TraceRedirectorUsage == 0);
  COMMON_ASSERT(RedirectorBackend == 0);
}

void LoggingManager::SendEventAsync(const char* /*channel*/, LogEvent& event) {
  if (Deinitializing()) return;
  Backend* redirector = GetRedirector();
  if (!redirector) return;
  struct Release {
    TraceRedirector& owner;
    ~Release() { owner.ReleaseRedirector(); }
  } release{*this};
  event.MarkAsync();
  redirector->HandleEvent(event);
}

// ---- Self-trace

namespace {

void LogTraceV(int level, const char* format, va_list args, bool async) {
  if (Logger.Deinitializing()) return;
  if (!format) AssertionFailed("format", __FILE__, __LINE__);
  Logger.Log(LoggingTrace, level, nullptr, format, args, async);
}

// A self-trace line a back end wrote under its handler lock.
struct KeptTrace {
  int level;
  std::string text;
};

using KeptTraces = std::vector<KeptTrace>;

// Plain data, so that it outlives the thread-local objects that end before the thread's last log
// call. The kept lines live on the heap from the first one on; once the thread is ending they are
// written at once instead.
struct HandlerState {
  int locked = 0;        // handler locks held by the manager on this thread
  bool writing = false;  // a back end's self-trace line is being written
  KeptTraces* kept = nullptr;
  bool ending = false;
};
thread_local HandlerState Handlers;

// Frees the thread's kept lines when the thread ends.
struct KeptTracesEnder {
  ~KeptTracesEnder() {
    delete Handlers.kept;
    Handlers.kept = nullptr;
    Handlers.ending = true;
  }
};

// The thread's kept lines; null once the thread is ending.
KeptTraces* Kept() {
  if (!Handlers.kept && !Handlers.ending) {
    thread_local KeptTracesEnder ender;
    (void)ender;
    Handlers.kept = new KeptTraces;
  }
  return Handlers.kept;
}

// Marks this thread as writing a back end's self-trace line. Two back ends that each report on what
// reaches them (two failing gates linked to the self-trace channel, a gate and a LogScope channel's
// statistics) would otherwise answer each other's lines without end.
class Writing {
 public:
  Writing() : outer_(Handlers.writing) { Handlers.writing = true; }
  ~Writing() { Handlers.writing = outer_; }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  bool outer_;
};

}  // namespace

LOGGING_HOT HandlerLock::HandlerLock(Mutex* lock) : lock_(lock) {
  if (!lock_) return;
  lock_->Lock();
  ++Handlers.locked;
}

LOGGING_HOT HandlerLock::~HandlerLock() {
  if (!lock_) return;
  --Handlers.locked;
  lock_->Unlock();
}

LOGGING_HOT void WriteKeptTraces() {
  HandlerState& state = Handlers;
  while (state.locked == 0 && state.kept && !state.kept->empty()) {
    // Lines kept while these are written (other back ends' reports on them) follow in the next turn.
    KeptTraces lines;
    lines.swap(*state.kept);
    for (const KeptTrace& line : lines) {
      Writing writing;
      LogTrace(line.level, "%s", line.text.c_str());
    }
  }
}

void Backend::TraceAfterHandler(int level, const char* format, ...) {
  HandlerState& state = Handlers;
  if (state.writing || Logger.Deinitializing()) return;
  va_list args;
  va_start(args, format);
  KeptTraces* kept = state.locked == 0 ? nullptr : Kept();
  if (!kept) {
    Writing writing;
    LogTraceV(level, format, args, false);
  } else {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
    kept->push_back(KeptTrace{level, std::move(text)});
  }
  va_end(args);
}

void LogTrace(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogTraceV(level, format, args, false);
  va_end(args);
}

void LogTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogTraceV(2, format, args, false);
  va_end(args);
}

void LogTraceAsync(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogTraceV(2, format, args, true);
  va_end(args);
}

}  // namespace Logging
