#ifndef LOGGING_BACKEND_H
#define LOGGING_BACKEND_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "core/common/unix/mutex.h"
#include "logging/channel_config.h"
#include "logging/log_event.h"

namespace Logging {

// Bits of a back end's own flag word (besides `KeepEscapesFlag`).
constexpr int SerializeFlag = 0x8000;       // the manager holds the back end's lock around HandleEvent
constexpr int PrefixResolvedFlag = 0x4000;  // the message prefix needs no expansion per event

// Property value types.
enum PropertyType : int { PropertyDword = 0, PropertyBool = 1, PropertyString = 2 };

class Backend;

// Reads (get) or writes a property whose value has no fixed place: `value` points to an unsigned,
// a bool or a std::string as the property's type says. Answers a result code.
using PropertyAccessor = unsigned (*)(Backend* backend, const char* name, void* value, bool get);

// What a back end reports to its event callback, when one is set.
using ChannelEventCallback = void (*)(void* user, _log_channel_event kind, void* data, unsigned int size);

// The output of one channel. Derived back ends provide HandleEvent and BuildPropertyArray, and, as they
// need, ApplyConfig, StopChannel, FlushBuffers, ReadLog, SkipEvent, GetProperty and CreateSubchannel.
// Redirection and links are kept here for the manager, which alone uses them.
class Backend : private Common::NonCopyable {
 public:
  struct PropertyEntry {
    const char* name;
    bool readOnly;
    int type;                   // PropertyType
    void* value;                // the back end's variable of that type, or null
    PropertyAccessor accessor;  // used when value is null
    unsigned fixed;             // a number property with neither value nor accessor
  };

  explicit Backend(int flags) : flags_(flags) {}
  virtual ~Backend() = default;

  virtual void HandleEvent(LogEvent& event) = 0;
  virtual unsigned int SetConfig(const char* name, const ChannelConfig& config) = 0;
  virtual const ChannelConfig& GetConfig() const = 0;
  // Empties the declared properties, then enters the back end's own.
  virtual void BuildPropertyArray() = 0;
  virtual unsigned int SetLevel(int level) = 0;
  virtual void StopChannel() {}
  virtual void FlushBuffers() {}
  // True when the configuration is disabled or the event's level is below its level.
  virtual bool SkipEvent(const LogEvent& event) const;
  virtual unsigned int ReadLog(int lines, std::string& out, int index);
  // The extra properties in name order, or the declared ones in array order.
  virtual std::vector<std::string> GetPropertyName(bool extra);
  virtual unsigned int GetProperty(const char* name, std::string& value);
  virtual unsigned int GetDWordProperty(const char* name, unsigned int& value);
  virtual unsigned int CreateSubchannel(const char* name, const char* parameters, std::string& created);

  // The back end's own bits or-ed with the configuration's output flags.
  int GetFlags() const;
  std::uint64_t GetUsageCount() const { return usageCount_.load(std::memory_order_relaxed); }
  // `locked`: the caller holds the handler lock, so no other thread counts at the same time.
  void IncreaseUsageCount(bool locked = false) {
    if (locked)
      usageCount_.store(usageCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
      usageCount_.fetch_add(1, std::memory_order_relaxed);
  }
  Mutex* GetLock() { return &lock_; }

  const std::string& GetRedirection() const { return redirection_; }
  // An empty or null name removes the redirection.
  void SetRedirection(const char* name) { redirection_ = name ? name : ""; }
  const std::vector<std::string>& GetLinks() const { return links_; }
  unsigned int AddLink(const char* name);
  unsigned int RemoveLink(const char* name);

  unsigned int SetProperty(const char* name, const char* value);
  void ReportEvent(_log_channel_event kind, void* data, unsigned int size);

 protected:
  // A self-trace line of HandleEvent. While the manager holds this back end's handler lock the line is
  // kept and written once the lock is released (at once when HandleEvent runs outside the manager's
  // call): the line travels to "logging-trace", whose back ends take their own handler locks, so a
  // handler lock held while writing it could close a cycle with a thread logging the other way. A
  // line traced while this thread writes such a line, whichever back end's, is dropped: it would only
  // report on a report again, and two back ends could go on so for ever.
  void TraceAfterHandler(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  void SetFlagBits(int bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }

  // Entries of BuildPropertyArray; each name once.
  void ClearProperties() { properties_.clear(); }
  void AddProperty(const char* name, bool readOnly, unsigned int* value);
  void AddProperty(const char* name, bool readOnly, bool* value);
  void AddProperty(const char* name, bool readOnly, std::string* value);
  void AddProperty(const char* name, bool readOnly, PropertyType type, PropertyAccessor accessor);
  void AddFixedProperty(const char* name, unsigned int value);

  // Set by a derived back end that reports events; both null otherwise.
  ChannelEventCallback eventCallback_ = nullptr;
  void* eventCallbackUser_ = nullptr;

 private:
  const PropertyEntry* FindProperty(const char* name) const;
  unsigned int GetExtraProperty(const char* name, std::string& value) const;
  unsigned int SetExtraProperty(const char* name, const char* value);

  int flags_;
  std::string redirection_;
  std::vector<std::string> links_;
  // The handler lock: held by the manager around HandleEvent when the serialise bit is set, and by the
  // property operations. It comes after the channel lock and a gate back end's lock; no self-trace
  // line is written while it is held (TraceAfterHandler).
  Mutex lock_;
  std::atomic<std::uint64_t> usageCount_{0};
  std::map<std::string, std::string> extraProperties_;
  std::vector<PropertyEntry> properties_;
};

// The base of every concrete back end: holds its configuration of type `ConfigType` and the flag word
// `InitialFlags`.
template <class ConfigType, int InitialFlags>
class BaseBackend : public Backend {
 public:
  explicit BaseBackend(int flags = InitialFlags) : Backend(flags) {}

  // Rebuilds the properties, copies the configuration, resolves what it can of the message prefix
  // ("{pid}", "{pname}") once, and answers ApplyConfig. A non-zero answer refuses the configuration.
  unsigned int SetConfig(const char* name, const ChannelConfig& config) override {
    BuildPropertyArray();
    static_cast<ChannelConfig&>(Config) = config;
    bool resolved = true;
    if (!Config.msgprefix.empty()) {
      unsigned unresolved = 0;
      Config.msgprefix =
          ProcessTemplate(Config.msgprefix.c_str(), ProcessTemplateParam{TemplatePid | TemplatePName, nullptr}, &unresolved);
      resolved = unresolved == 0;
    }
    SetFlagBits(PrefixResolvedFlag, resolved);
    return ApplyConfig(name);
  }
  const ChannelConfig& GetConfig() const override { return Config; }
  unsigned int SetLevel(int level) override {
    Config.level = level;
    return LOGGING_RC_NOERROR;
  }
  // Checks and applies the configuration just copied.
  virtual unsigned int ApplyConfig(const char* /*name*/) { return LOGGING_RC_NOERROR; }

  // The message prefix as the renderer takes it: final once resolved, else a template.
  PrefixParams GetPrefix() const {
    return PrefixParams{Config.msgprefix.empty() ? nullptr : Config.msgprefix.c_str(),
                        (GetFlags() & PrefixResolvedFlag) != 0};
  }

 protected:
  ConfigType Config;
};

}  // namespace Logging

#endif
