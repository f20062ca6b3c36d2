// Channel management: tune, remove, level, default channel, redirections, links, properties and the
// read-only views of the channels.

#include <algorithm>
#include <cstring>

#include "logging/manager_sections.h"

namespace Logging {

namespace {

bool IsInvalid(const char* name) { return IsSelf(name) || IsSelector(name); }

}  // namespace

unsigned int LoggingManager::TuneChannel(const char* name, const ChannelConfig& config) {
  if (IsInvalid(name)) {
    LogTrace("TuneChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
  Channels.erase(found);
  return CreateChannel(n.c_str(), config);
}

unsigned int LoggingManager::RemoveChannel(const char* name) {
  if (IsSelf(name)) {
    LogTrace("RemoveChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
    const std::shared_ptr<Backend> backend = found->second;
    StopBackend(removed, *backend);
    Channels.erase(found);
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
  if (IsSelf(name)) {
    LogTrace("SetLevel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  WriteSection section(*this);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  AutoCreateWithWriteLock(n);
  n = NormalizeChannelID(name);
  std::vector<const char*> selected;
  if (QueryChannels(n, selected) == 0) {
    LogTrace("SetLevel: channel does not exist %s", n);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    const auto found = Channels.find(m);
    if (found == Channels.end()) {
      LogTrace("SetLevel: channel does not exist %s", m);
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    (void)found->second->SetLevel(level);  // the base stores the level and answers 0
    LogTrace("SetLevel: %s level=%i", m, level);
  }
  return LOGGING_RC_NOERROR;
}

unsigned int LoggingManager::SetDefaultChannel(const char* name) {
  if (!name || IsInvalid(name) || !*name) {
    LogTrace("SetDefaultChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
  if (IsSelf(from) || IsSelector(to)) {
    LogTrace("RedirectChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
  if (IsInvalid(name)) {
    LogTrace("GetRedirect: invalid param");
    return std::string();
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(name));
  return found == Channels.end() ? std::string() : found->second->GetRedirection();
}

unsigned int LoggingManager::LinkChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsInvalid(to)) {
    LogTrace("LinkChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
  if (IsSelf(from) || IsInvalid(to)) {
    LogTrace("LinkChannel: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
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
  if (IsInvalid(name)) {
    LogTrace("GetLinks: invalid param");
    return {};
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(name));
  return found == Channels.end() ? std::vector<std::string>() : found->second->GetLinks();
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
  if (IsInvalid(channel)) {
    LogTrace("GetProperty: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  if (!InTable(NormalizeChannelID(channel))) AutoCreate(channel);
  const auto found = Channels.find(NormalizeChannelID(channel));
  if (found == Channels.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  return found->second->GetProperty(property, value);
}

unsigned int LoggingManager::GetDWordProperty(const char* channel, const char* property, unsigned int& value) {
  if (IsInvalid(channel)) {
    LogTrace("GetDWordProperty: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  if (!InTable(NormalizeChannelID(channel))) AutoCreate(channel);
  const auto found = Channels.find(NormalizeChannelID(channel));
  if (found == Channels.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  return found->second->GetDWordProperty(property, value);
}

unsigned int LoggingManager::SetProperty(const char* channel, const char* property, const char* value) {
  if (IsSelf(channel)) {
    LogTrace("SetProperty: invalid param");
    return LOGGING_RC_INVALID_PARAM;
  }
  const char* shown = value ? value : "<clear>";
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  AutoCreate(channel);
  const char* n = NormalizeChannelID(channel);
  std::vector<const char*> selected;
  if (QueryChannels(n, selected) == 0) {
    LogTrace("SetProp: channel does not exist %s", n);
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const char* m : selected) {
    const auto found = Channels.find(m);
    if (found == Channels.end()) {
      LogTrace("SetProp: channel does not exist %s", m);
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // The back end changes its properties under its own lock.
    const unsigned int rc = found->second->SetProperty(property, value);
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("SetProp: channel=%s %s=%s. Failed rc=%i", m, property ? property : "", shown, static_cast<int>(rc));
      return rc;
    }
    LogTrace("SetProp: channel=%s %s=%s", m, property ? property : "", shown);
  }
  return LOGGING_RC_NOERROR;
}

std::vector<std::string> LoggingManager::GetPropertyName(const char* channel, bool extra) {
  if (IsInvalid(channel)) {
    LogTrace("GetPropertyName: invalid param");
    return {};
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(channel));
  return found == Channels.end() ? std::vector<std::string>() : found->second->GetPropertyName(extra);
}

std::vector<std::string> LoggingManager::GetChannels() {
  ReadSection section(*this);
  std::vector<std::string> names;
  names.reserve(Channels.size());
  for (const auto& channel : Channels) names.push_back(channel.first);
  return names;
}

bool LoggingManager::GetUsageCount(const char* name, unsigned long long& count) {
  if (IsInvalid(name)) {
    LogTrace("GetUsageCount: invalid param");
    return false;
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(name));
  if (found == Channels.end()) return false;
  count = found->second->GetUsageCount();
  return true;
}

}  // namespace Logging
