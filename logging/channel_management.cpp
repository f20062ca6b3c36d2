// Channel management: tune, remove, level, default channel, redirections, links, properties and the
// read-only views of the channels.

#include <algorithm>
#include <cstring>

#include "logging/manager_sections.h"

namespace Logging {

namespace {

bool IsInvalid(const char* name) { return IsSelf(name) || IsSelector(name); }

// Traces the refusal of a channel argument.
unsigned int InvalidParam(const char* trace) {
  LogTrace("%s", trace);
  return LOGGING_RC_INVALID_PARAM;
}

}  // namespace

template <class Result, class Read>
Result LoggingManager::Inspect(const char* name, const char* invalid, Result empty, Read read) {
  if (IsInvalid(name)) {
    LogTrace("%s", invalid);
    return empty;
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(name));
  return found == Channels.end() ? empty : read(*found->second);
}

unsigned int LoggingManager::TuneChannel(const char* name, const ChannelConfig& config) {
  if (IsInvalid(name)) return InvalidParam("TuneChannel: invalid param");
  WriteSection section(*this);
  const std::string n = NormalizeChannelID(name);
  if (n.find_first_of(" \t#") != std::string::npos) {
    LogTrace("TuneChannel: invalid channel name - %s", n.c_str());
    return LOGGING_RC_INVALID_PARAM;
  }
  const bool panic = n == STDPANIC_CHANNEL;
  const ChannelType type = config.GetType();
  if (panic && type != ChannelTypeDebugger && type != ChannelTypeConsole && type != ChannelTypeFile) {
    LogTrace("TuneChannel: not allowed type(%i) for panic channel", static_cast<int>(type));
    return LOGGING_RC_INVALID_PARAM;
  }
  MarkAccessed(n.c_str());
  const auto found = Channels.find(n);
  if (found == Channels.end()) return CreateChannel(n.c_str(), config);
  std::shared_ptr<Backend> backend = found->second;
  if (backend->GetConfig().GetType() == type) {
    unsigned int status;
    {
      // The panic report reaches this back end without the channel lock, under its own.
      MutexLocker locker(*backend->GetLock());
      status = backend->SetConfig(n.c_str(), config);
    }
    if (status != LOGGING_RC_NOERROR) {
      LogTrace("TuneChannel: SetConfig for channel %s. status=%Xh", n.c_str(), status);
      return status;
    }
    if (panic) SetPanicLogic(backend);
    return LOGGING_RC_NOERROR;
  }
  StopBackend(n, *backend);
  Retire(found);
  return CreateChannel(n.c_str(), config);
}

unsigned int LoggingManager::RemoveChannel(const char* name) {
  if (IsSelf(name)) return InvalidParam("RemoveChannel: invalid param");
  WriteSection section(*this);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  std::vector<const char*> selected;
  if (QueryChannels(n, selected) == 0) {
    LogTrace("RemoveChannel: channel does not exist %s", n);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  // A selector hands out the table's own names: copies outlive the removals.
  const std::vector<std::string> names(selected.begin(), selected.end());
  for (const std::string& removed : names) {
    const auto found = Channels.find(removed);
    if (found == Channels.end()) {
      LogTrace("RemoveChannel: channel does not exist %s", removed.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    StopBackend(removed, *found->second);
    Retire(found);
    AdjustDefaultChannel();
    for (const auto& channel : Channels) {
      Backend& other = *channel.second;
      (void)other.RemoveLink(removed.c_str());  // 6 only says there was no such link
      if (other.GetRedirection() == removed) other.SetRedirection(nullptr);
    }
    LogTrace("RemoveChannel: %s", removed.c_str());
  }
  return LOGGING_RC_NOERROR;
}

// Under the write lock, unlike the other property changes: deliveries and CheckLevel read the level
// under the read lock.
unsigned int LoggingManager::SetLevel(const char* name, int level) {
  if (IsSelf(name)) return InvalidParam("SetLevel: invalid param");
  WriteSection section(*this);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  AutoCreateWithWriteLock(n);
  return ForEachSelected(NormalizeChannelID(name), "SetLevel",
                         [&](const char* m, Backend& backend) {
                           (void)backend.SetLevel(level);  // the base stores the level and answers 0
                           LogTrace("SetLevel: %s level=%i", m, level);
                           return LOGGING_RC_NOERROR;
                         });
}

unsigned int LoggingManager::SetDefaultChannel(const char* name) {
  if (!name || IsInvalid(name) || !*name) return InvalidParam("SetDefaultChannel: invalid param");
  WriteSection section(*this);
  MarkAccessed(name);
  AutoCreateWithWriteLock(name);
  if (InTable(name)) {
    LogTrace("SetDefaultChannel: %s", name);
    DefaultChannel = name;
    return LOGGING_RC_NOERROR;
  }
  LogTrace("SetDefaultChannel: channel does not exist %s", name);
  return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
}

std::string LoggingManager::GetDefaultChannel() {
  ReadSection section(*this);
  return DefaultChannel;
}

unsigned int LoggingManager::RedirectChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsSelector(to)) return InvalidParam("RedirectChannel: invalid param");
  WriteSection section(*this);
  const char* f = NormalizeChannelID(from);
  // Copied: creating a predefined target must not move the text under it.
  const std::string target = IsSelf(to) ? std::string() : std::string(NormalizeChannelID(to));
  if (!IsSelf(to)) MarkAccessed(target.c_str());
  std::vector<const char*> selected;
  if (QueryChannels(f, selected) == 0) {
    LogTrace("RedirectChannel: no such channel (from) %s", f);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    MarkAccessed(m);
    const auto found = Channels.find(m);
    if (found == Channels.end()) {
      LogTrace("RedirectChannel: no such channel (from) %s", m);
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    Backend& backend = *found->second;
    if (IsSelf(to)) {
      LogTrace("RedirectChannel: Remove redirection of channel %s", m);
      backend.SetRedirection(nullptr);
      return LOGGING_RC_NOERROR;
    }
    AutoCreateWithWriteLock(target.c_str());
    if (!InTable(target.c_str())) {
      LogTrace("RedirectChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    backend.SetRedirection(target.c_str());
    std::vector<const char*> visited;
    if (!ValidateChannel(m, visited)) {
      backend.SetRedirection(nullptr);
      LogTrace("RedirectChannel: invalid redirection %s->%s", m, target.c_str());
      return LOGGING_RC_ENDLESS_LOOP;
    }
    LogTrace("RedirectChannel: %s->%s", m, target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

std::string LoggingManager::GetRedirect(const char* name) {
  return Inspect(name, "GetRedirect: invalid param", std::string(),
                 [](Backend& backend) { return backend.GetRedirection(); });
}

unsigned int LoggingManager::LinkChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsInvalid(to)) return InvalidParam("LinkChannel: invalid param");
  WriteSection section(*this);
  const char* f = NormalizeChannelID(from);
  const std::string target = NormalizeChannelID(to);
  MarkAccessed(target.c_str());
  std::vector<const char*> selected;
  if (QueryChannels(f, selected) == 0) {
    LogTrace("LinkChannel: no such channel (from) %s", f);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    MarkAccessed(m);
    if (!AutoCreateWithWriteLock(m)) {
      LogTrace("LinkChannel: no such channel (from) %s", m);
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    if (!AutoCreateWithWriteLock(target.c_str())) {
      LogTrace("LinkChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    Backend& backend = *Channels.find(target)->second;
    const unsigned int rc = backend.AddLink(m);
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("LinkChannel: add link %s->%s error %Xh", m, target.c_str(), rc);
      return rc;
    }
    std::vector<const char*> visited;
    if (!ValidateChannel(target.c_str(), visited)) {
      (void)backend.RemoveLink(m);  // the link was just added
      LogTrace("LinkChannel: invalid link %s->%s", m, target.c_str());
      return LOGGING_RC_ENDLESS_LOOP;
    }
    LogTrace("LinkChannel: %s linked to %s", m, target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

unsigned int LoggingManager::UnlinkChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsInvalid(to)) return InvalidParam("LinkChannel: invalid param");
  WriteSection section(*this);
  const char* f = NormalizeChannelID(from);
  const std::string target = NormalizeChannelID(to);
  MarkAccessed(target.c_str());
  const auto owner = Channels.find(target);
  if (owner == Channels.end()) {
    LogTrace("UnlinkChannel: channel does not exist");
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  std::vector<const char*> selected;
  if (QueryChannels(f, selected) == 0) {
    LogTrace("LinkChannel: no such channel %s", f);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    MarkAccessed(m);
    const unsigned int rc = owner->second->RemoveLink(m);
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("UnlinkChannel: unlink %s from %s. Failed rc=%i", m, target.c_str(), static_cast<int>(rc));
      return rc;
    }
    LogTrace("UnlinkChannel: unlink %s from %s", m, target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

std::vector<std::string> LoggingManager::GetLinks(const char* name) {
  return Inspect(name, "GetLinks: invalid param", std::vector<std::string>(),
                 [](Backend& backend) { return backend.GetLinks(); });
}

bool LoggingManager::ValidateChannel(const char* name, std::vector<const char*>& visited) {
  const auto found = name ? Channels.find(name) : Channels.end();
  if (found == Channels.end()) return false;
  for (const char* seen : visited) {
    if (std::strcmp(seen, name) == 0) return false;
  }
  visited.push_back(found->first.c_str());
  const Backend& backend = *found->second;
  if (!backend.GetRedirection().empty() && !ValidateChannel(backend.GetRedirection().c_str(), visited)) return false;
  for (const std::string& link : backend.GetLinks()) {
    if (!ValidateChannel(link.c_str(), visited)) return false;
  }
  return true;
}

unsigned int LoggingManager::GetChannel(const char* name, ChannelConfig** config) {
  if (!config) return LOGGING_RC_INVALID_PARAM;
  *config = nullptr;
  if (IsInvalid(name)) return LOGGING_RC_INVALID_PARAM;
  WriteSection section(*this);
  AutoCreateWithWriteLock(name);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  const ChannelConfig* found = nullptr;
  Mutex* gateLock = nullptr;
  if (!FindConfigWithReadLock(n, &found, &gateLock)) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  std::unique_ptr<ChannelConfig> copy = found->Alloc();
  *copy = *found;
  if (gateLock) gateLock->Unlock();
  *config = copy.release();
  return LOGGING_RC_NOERROR;
}

unsigned int LoggingManager::GetProperty(const char* channel, const char* property, std::string& value) {
  return ReadProperty(channel, "GetProperty: invalid param",
                      [&](Backend& backend) { return backend.GetProperty(property, value); });
}

unsigned int LoggingManager::GetDWordProperty(const char* channel, const char* property, unsigned int& value) {
  return ReadProperty(channel, "GetDWordProperty: invalid param",
                      [&](Backend& backend) { return backend.GetDWordProperty(property, value); });
}

unsigned int LoggingManager::ReadProperty(const char* channel, const char* invalid,
                                          const std::function<unsigned int(Backend&)>& read) {
  if (IsInvalid(channel)) return InvalidParam(invalid);
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  if (!InTable(NormalizeChannelID(channel))) AutoCreate(channel);
  const auto found = Channels.find(NormalizeChannelID(channel));
  if (found == Channels.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  return read(*found->second);
}

unsigned int LoggingManager::SetProperty(const char* channel, const char* property, const char* value) {
  if (IsSelf(channel)) return InvalidParam("SetProperty: invalid param");
  const char* shown = value ? value : "<clear>";
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  AutoCreate(channel);
  return ForEachSelected(NormalizeChannelID(channel), "SetProp",
                         [&](const char* m, Backend& backend) {
                           // The back end changes its properties under its own lock.
                           const unsigned int rc = backend.SetProperty(property, value);
                           if (rc != LOGGING_RC_NOERROR) {
                             LogTrace("SetProp: channel=%s %s=%s. Failed rc=%i", m, property ? property : "", shown,
                                      static_cast<int>(rc));
                             return rc;
                           }
                           LogTrace("SetProp: channel=%s %s=%s", m, property ? property : "", shown);
                           return static_cast<unsigned int>(LOGGING_RC_NOERROR);
                         });
}

unsigned int LoggingManager::ForEachSelected(const char* name, const char* command,
                                             const std::function<unsigned int(const char*, Backend&)>& action) {
  std::vector<const char*> selected;
  if (QueryChannels(name, selected) == 0) {
    LogTrace("%s: channel does not exist %s", command, name);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    const auto found = Channels.find(m);
    if (found == Channels.end()) {
      LogTrace("%s: channel does not exist %s", command, m);
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // Kept alive should the action's trace change the table on this thread.
    const std::shared_ptr<Backend> backend = found->second;
    if (const unsigned int rc = action(m, *backend)) return rc;
  }
  return LOGGING_RC_NOERROR;
}

std::vector<std::string> LoggingManager::GetPropertyName(const char* channel, bool extra) {
  return Inspect(channel, "GetPropertyName: invalid param", std::vector<std::string>(),
                 [extra](Backend& backend) { return backend.GetPropertyName(extra); });
}

std::vector<std::string> LoggingManager::GetChannels() {
  ReadSection section(*this);
  std::vector<std::string> names;
  names.reserve(Channels.size());
  for (const auto& channel : Channels) names.push_back(channel.first);
  return names;
}

bool LoggingManager::GetUsageCount(const char* name, unsigned long long& count) {
  return Inspect(name, "GetUsageCount: invalid param", false, [&count](Backend& backend) {
    count = backend.GetUsageCount();
    return true;
  });
}

}  // namespace Logging
