// Channel management: tune, remove, level, default channel, redirections, links, properties and the
// read-only views of the channels.

#include <algorithm>
#include <cstring>

#include "logging/manager_sections.h"

namespace Logging {

namespace {

// For methods that act on exactly one channel. Those that also take a selector of several channels
// check IsSelf alone and let Selection resolve the names.
bool IsInvalid(const char* name) { return IsSelf(name) || IsSelector(name); }

// Traces the refusal of a channel argument.
unsigned int InvalidParam(const char* trace) {
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  LogTrace("%s", trace);
  return LOGGING_RC_INVALID_PARAM;
}

}  // namespace

// Shared path of the plain getters: a lookup under the read lock that neither creates a predefined
// channel nor marks the name as accessed. An invalid name and a missing channel both give `empty`;
// only the invalid name is traced.
template <class Result, class Read>
Result LoggingManager::Inspect(const char* name, const char* invalid, Result empty, Read read) {
  if (IsInvalid(name)) {
    LogTrace("%s", invalid);
    return empty;
  }
  ReadSection section(*this);
  const auto found = Channels.find(NormalizeChannelID(name));
  // The result is built by value before `section` is released. `read` must therefore return a
  // copy, not a reference into the back end.
  return found == Channels.end() ? empty : read(*found->second);
}

// Ends in one of three ways: a missing channel is created, one of the same type gets the new
// config in place, and one of another type is stopped, taken out and made anew under the same
// name.
unsigned int LoggingManager::TuneChannel(const char* name, const ChannelConfig& config) {
  if (IsInvalid(name)) return InvalidParam("TuneChannel: invalid param");
  WriteSection section(*this);
  const std::string n = NormalizeChannelID(name);
  // Tested on the normalized name, before anything is marked or changed: "disk log" is refused for
  // its space, as is a name with a tab or '#'.
  if (n.find_first_of(" \t#") != std::string::npos) {
    LogTrace("TuneChannel: invalid channel name - %s", n.c_str());
    return LOGGING_RC_INVALID_PARAM;
  }
  const bool panic = n == STDPANIC_CHANNEL;
  const ChannelType type = config.GetType();
  // Checked before the table is touched, so a refused type leaves an existing panic channel
  // working as it was.
  if (panic && type != ChannelTypeDebugger && type != ChannelTypeConsole && type != ChannelTypeFile) {
    LogTrace("TuneChannel: not allowed type(%i) for panic channel", static_cast<int>(type));
    return LOGGING_RC_INVALID_PARAM;
  }
  MarkAccessed(n.c_str());
  const auto found = Channels.find(n);
  if (found == Channels.end()) return CreateChannel(n.c_str(), config);
  // A copy of the shared pointer, not a reference into the table: the back end must outlive its
  // entry, which TakeOut or a trace handler may erase below.
  std::shared_ptr<Backend> backend = found->second;
  if (backend->GetConfig().GetType() == type) {
    unsigned int status;
    {
      // The panic report reaches this back end without the channel lock, under its own.
      MutexLocker locker(*backend->GetLock());
      status = backend->SetConfig(n.c_str(), config);
    }
    // The back end's own lock has been released by now, so the trace line and SetPanicLogic run
    // without it.
    if (status != LOGGING_RC_NOERROR) {
      LogTrace("TuneChannel: SetConfig for channel %s. status=%Xh", n.c_str(), status);
      return status;
    }
    // Only after SetConfig succeeded, so that the panic logic is set up again from the config now
    // in force.
    if (panic) SetPanicLogic(backend);
    return LOGGING_RC_NOERROR;
  }
  StopBackend(n, *backend);
  // Stopping may trace, and a handler of that line may have changed the table.
  TakeOut(n, backend);
  // Links and redirections in other channels hold this channel's name, not a pointer, so they lead
  // to the new back end without being changed.
  return CreateChannel(n.c_str(), config);
}

// Removes each selected channel and every mention of it in the others. Not all or nothing: when a
// later name is no longer in the table, the channels removed before it stay removed.
unsigned int LoggingManager::RemoveChannel(const char* name) {
  if (IsSelf(name)) return InvalidParam("RemoveChannel: invalid param");
  const Selection selection(*this, name);
  WriteSection section(*this);
  const std::string n = NormalizeChannelID(name);
  MarkAccessed(n.c_str());
  // A separate list of names, so the loop below can erase from Channels, and trace handlers can
  // change it, without upsetting the iteration.
  const std::vector<std::string> names = selection.Names(n);
  if (names.empty()) {
    LogTrace("RemoveChannel: channel does not exist %s", n.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& removed : names) {
    const auto found = Channels.find(removed);
    if (found == Channels.end()) {
      LogTrace("RemoveChannel: channel does not exist %s", removed.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // `found` must not be used after StopBackend, which may trace and so change the table. The
    // name and this shared pointer are what the later steps rely on.
    const std::shared_ptr<Backend> backend = found->second;
    StopBackend(removed, *backend);
    TakeOut(removed, backend);
    AdjustDefaultChannel();
    // Clears the leftovers by name. ValidateChannel fails on a name that is not in the table, so a
    // stale link or redirection would make later, unrelated links and redirections through that
    // channel be refused.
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
  const Selection selection(*this, name);
  WriteSection section(*this);
  const std::string n = NormalizeChannelID(name);
  MarkAccessed(n.c_str());
  // Lets a level be set on a predefined channel that has not been made yet. The answer is not
  // needed, since ForEachSelected reports a channel that is still missing.
  AutoCreateWithWriteLock(n.c_str());
  return ForEachSelected(n, selection, "SetLevel", [&](const std::string& m, Backend& backend) {
    (void)backend.SetLevel(level);  // the base stores the level and answers 0
    LogTrace("SetLevel: %s level=%i", m.c_str(), level);
    return static_cast<unsigned int>(LOGGING_RC_NOERROR);
  });
}

unsigned int LoggingManager::SetDefaultChannel(const char* name) {
  if (!name || IsInvalid(name) || !*name) return InvalidParam("SetDefaultChannel: invalid param");
  WriteSection section(*this);
  MarkAccessed(name);
  AutoCreateWithWriteLock(name);
  // The table decides, not the answer of AutoCreateWithWriteLock: the channel may have existed
  // before, and making it may trace.
  if (InTable(name)) {
    // Changed before the line is traced: a handler of the line that removes the channel then finds
    // it the default and makes "debugger" the default again.
    DefaultChannel = name;
    LogTrace("SetDefaultChannel: %s", name);
    return LOGGING_RC_NOERROR;
  }
  LogTrace("SetDefaultChannel: channel does not exist %s", name);
  return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
}

std::string LoggingManager::GetDefaultChannel() {
  ReadSection section(*this);
  return DefaultChannel;
}

// Sends the events of each selected `from` channel to `to`, or removes a redirection when
// IsSelf(to). Names are handled one by one, and an error leaves the redirections already set in
// this call in place.
unsigned int LoggingManager::RedirectChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsSelector(to)) return InvalidParam("RedirectChannel: invalid param");
  const Selection selection(*this, from);
  WriteSection section(*this);
  const std::string f = NormalizeChannelID(from);
  const std::string target = IsSelf(to) ? std::string() : std::string(NormalizeChannelID(to));
  if (!IsSelf(to)) MarkAccessed(target.c_str());
  const std::vector<std::string> names = selection.Names(f);
  if (names.empty()) {
    LogTrace("RedirectChannel: no such channel (from) %s", f.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  // Every self-trace line below may run a handler that changes the table: each step looks its
  // channels up again.
  const auto gone = [](const std::string& m) {
    LogTrace("RedirectChannel: no such channel (from) %s", m.c_str());
    return static_cast<unsigned int>(LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
  };
  for (const std::string& m : names) {
    MarkAccessed(m.c_str());
    Backend* backend = Find(m);
    if (!backend) return gone(m);
    if (IsSelf(to)) {
      backend->SetRedirection(nullptr);
      LogTrace("RedirectChannel: Remove redirection of channel %s", m.c_str());
      return LOGGING_RC_NOERROR;
    }
    // Repeated for each name, because a handler of the previous name's trace line may have removed
    // the target.
    AutoCreateWithWriteLock(target.c_str());
    if (!InTable(target.c_str())) {
      LogTrace("RedirectChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // The pointer from the first lookup may be stale: creating the target can trace, and a handler
    // may have removed `m`.
    if (!(backend = Find(m))) return gone(m);
    backend->SetRedirection(target.c_str());
    std::vector<const char*> visited;
    // The redirection is stored first because ValidateChannel walks the table as it stands; the
    // write lock keeps other threads' read sections from seeing the trial. With net->disk in
    // place, disk->net walks disk, net, disk and fails. A refused channel is left with no
    // redirection, whatever it had before.
    if (!ValidateChannel(m.c_str(), visited)) {
      backend->SetRedirection(nullptr);
      LogTrace("RedirectChannel: invalid redirection %s->%s", m.c_str(), target.c_str());
      return LOGGING_RC_ENDLESS_LOOP;
    }
    LogTrace("RedirectChannel: %s->%s", m.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

std::string LoggingManager::GetRedirect(const char* name) {
  return Inspect(name, "GetRedirect: invalid param", std::string(),
                 [](Backend& backend) { return backend.GetRedirection(); });
}

// The link is stored in the `to` channel and names the `from` channel, the reverse of a
// redirection: linking "disk" to "all" adds "disk" to the links of "all". An error ends the loop
// and keeps the links made for earlier names.
unsigned int LoggingManager::LinkChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsInvalid(to)) return InvalidParam("LinkChannel: invalid param");
  const Selection selection(*this, from);
  WriteSection section(*this);
  const std::string f = NormalizeChannelID(from);
  const std::string target = NormalizeChannelID(to);
  MarkAccessed(target.c_str());
  const std::vector<std::string> names = selection.Names(f);
  if (names.empty()) {
    LogTrace("LinkChannel: no such channel (from) %s", f.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& m : names) {
    MarkAccessed(m.c_str());
    // Making a predefined channel traces: both are looked up again after both were made.
    const bool from_made = AutoCreateWithWriteLock(m.c_str());
    const bool to_made = from_made && AutoCreateWithWriteLock(target.c_str());
    // `m` is tested again although it was just made, since making the target may have run a
    // handler that removed it.
    if (!from_made || !InTable(m.c_str())) {
      LogTrace("LinkChannel: no such channel (from) %s", m.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    Backend* backend = to_made ? Find(target) : nullptr;
    if (!backend) {
      LogTrace("LinkChannel: no such channel (to) %s", target.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    const unsigned int rc = backend->AddLink(m.c_str());
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("LinkChannel: add link %s->%s error %Xh", m.c_str(), target.c_str(), rc);
      return rc;
    }
    std::vector<const char*> visited;
    // Starts from the target, which owns the new link. If "net" already links "disk", linking
    // "net" to "disk" walks disk, net, disk and is refused; only the link just added is taken
    // back.
    if (!ValidateChannel(target.c_str(), visited)) {
      (void)backend->RemoveLink(m.c_str());  // the link was just added
      LogTrace("LinkChannel: invalid link %s->%s", m.c_str(), target.c_str());
      return LOGGING_RC_ENDLESS_LOOP;
    }
    LogTrace("LinkChannel: %s linked to %s", m.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

unsigned int LoggingManager::UnlinkChannel(const char* from, const char* to) {
  if (IsSelf(from) || IsInvalid(to)) return InvalidParam("LinkChannel: invalid param");
  const Selection selection(*this, from);
  WriteSection section(*this);
  const std::string f = NormalizeChannelID(from);
  const std::string target = NormalizeChannelID(to);
  MarkAccessed(target.c_str());
  const auto ownerGone = [] {
    LogTrace("UnlinkChannel: channel does not exist");
    return static_cast<unsigned int>(LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
  };
  // Nothing is created here, unlike in LinkChannel: a target not yet in the table has no links to
  // remove. This test comes before the selection, so a missing target is reported first.
  if (!InTable(target.c_str())) return ownerGone();
  const std::vector<std::string> names = selection.Names(f);
  if (names.empty()) {
    LogTrace("LinkChannel: no such channel %s", f.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& m : names) {
    MarkAccessed(m.c_str());
    // The owner of the links is looked up again for each name: the last line's handler may have
    // removed it.
    Backend* owner = Find(target);
    if (!owner) return ownerGone();
    // An absent link is an error here, while RemoveChannel ignores it. The code is passed on and
    // the remaining names are left alone.
    const unsigned int rc = owner->RemoveLink(m.c_str());
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("UnlinkChannel: unlink %s from %s. Failed rc=%i", m.c_str(), target.c_str(), static_cast<int>(rc));
      return rc;
    }
    LogTrace("UnlinkChannel: unlink %s from %s", m.c_str(), target.c_str());
  }
  return LOGGING_RC_NOERROR;
}

std::vector<std::string> LoggingManager::GetLinks(const char* name) {
  return Inspect(name, "GetLinks: invalid param", std::vector<std::string>(),
                 [](Backend& backend) { return backend.GetLinks(); });
}

// Depth-first walk over the redirection and links of `name`, called under the write lock.
// `visited` is never shortened, so it holds all channels reached, not just the current path: a
// channel reached twice is refused even without a cycle, as when "all" both redirects to "disk"
// and links it. A name missing from the table fails too. Callers start with an empty `visited`.
bool LoggingManager::ValidateChannel(const char* name, std::vector<const char*>& visited) {
  const auto found = name ? Channels.find(name) : Channels.end();
  if (found == Channels.end()) return false;
  for (const char* seen : visited) {
    if (std::strcmp(seen, name) == 0) return false;
  }
  // Keeps the table's own key, since `name` may point into a string that does not last as long as
  // the walk. Nothing here traces or changes the table, so the keys stay valid.
  visited.push_back(found->first.c_str());
  const Backend& backend = *found->second;
  if (!backend.GetRedirection().empty() && !ValidateChannel(backend.GetRedirection().c_str(), visited)) return false;
  for (const std::string& link : backend.GetLinks()) {
    if (!ValidateChannel(link.c_str(), visited)) return false;
  }
  return true;
}

// Hands out a copy of the channel's config that the caller owns. `*config` is null on each error
// after the first test, so an old pointer left in it cannot be taken for a result.
unsigned int LoggingManager::GetChannel(const char* name, ChannelConfig** config) {
  if (!config) return LOGGING_RC_INVALID_PARAM;
  *config = nullptr;
  if (IsInvalid(name)) return LOGGING_RC_INVALID_PARAM;
  // A write section although this is a getter, because a predefined channel may have to be made
  // first.
  WriteSection section(*this);
  AutoCreateWithWriteLock(name);
  const char* n = NormalizeChannelID(name);
  MarkAccessed(n);
  const ChannelConfig* found = nullptr;
  Mutex* gateLock = nullptr;
  // A non-null `gateLock` comes back locked and guards `found`; it must stay held until the copy
  // is complete and be unlocked exactly once.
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

// Common path of the property getters. Unlike Inspect it marks the channel as accessed, makes a
// predefined one when missing, and returns an error code, so a missing channel can be told from an
// empty value.
unsigned int LoggingManager::ReadProperty(const char* channel, const char* invalid,
                                          const std::function<unsigned int(Backend&)>& read) {
  if (IsInvalid(channel)) return InvalidParam(invalid);
  ReadSection section(*this);
  MarkAccessed(NormalizeChannelID(channel));
  // AutoCreate is the variant used from a read section; AutoCreateWithWriteLock is for callers
  // inside a write section. The lookup comes afterwards, so it sees a channel made here.
  if (!InTable(NormalizeChannelID(channel))) AutoCreate(channel);
  const auto found = Channels.find(NormalizeChannelID(channel));
  if (found == Channels.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  return read(*found->second);
}

// A null `value` reaches the back end as null and is only traced as "<clear>". The read lock is
// enough for the table, whose channels are looked up but not replaced by the action.
unsigned int LoggingManager::SetProperty(const char* channel, const char* property, const char* value) {
  if (IsSelf(channel)) return InvalidParam("SetProperty: invalid param");
  const char* shown = value ? value : "<clear>";
  const Selection selection(*this, channel);
  ReadSection section(*this);
  const std::string n = NormalizeChannelID(channel);
  MarkAccessed(n.c_str());
  AutoCreate(n.c_str());
  return ForEachSelected(n, selection, "SetProp", [&](const std::string& m, Backend& backend) {
    // The back end changes its properties under its own lock.
    const unsigned int rc = backend.SetProperty(property, value);
    if (rc != LOGGING_RC_NOERROR) {
      LogTrace("SetProp: channel=%s %s=%s. Failed rc=%i", m.c_str(), property ? property : "", shown,
               static_cast<int>(rc));
      return rc;
    }
    LogTrace("SetProp: channel=%s %s=%s", m.c_str(), property ? property : "", shown);
    return static_cast<unsigned int>(LOGGING_RC_NOERROR);
  });
}

// Runs `action` on each selected channel inside the section the caller already holds. The first
// nonzero code ends the loop and is returned; channels handled before it keep their change.
unsigned int LoggingManager::ForEachSelected(const std::string& n, const Selection& selection, const char* command,
                                             const std::function<unsigned int(const std::string&, Backend&)>& action) {
  const std::vector<std::string> names = selection.Names(n);
  if (names.empty()) {
    LogTrace("%s: channel does not exist %s", command, n.c_str());
    return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  }
  for (const std::string& m : names) {
    // Looked up for each name, not once for all: the trace line of an earlier action may have
    // removed this channel.
    const auto found = Channels.find(m);
    if (found == Channels.end()) {
      LogTrace("%s: channel does not exist %s", command, m.c_str());
      return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
    }
    // Kept alive should the action's trace change the table on this thread; not used after it.
    const std::shared_ptr<Backend> backend = found->second;
    if (const unsigned int rc = action(m, *backend)) return rc;
  }
  return LOGGING_RC_NOERROR;
}

std::vector<std::string> LoggingManager::GetPropertyName(const char* channel, bool extra) {
  return Inspect(channel, "GetPropertyName: invalid param", std::vector<std::string>(),
                 [extra](Backend& backend) { return backend.GetPropertyName(extra); });
}

// The names are copied under the lock and may be out of date once it is released, so a caller must
// expect a listed channel to be gone.
std::vector<std::string> LoggingManager::GetChannels() {
  ReadSection section(*this);
  std::vector<std::string> names;
  names.reserve(Channels.size());
  for (const auto& channel : Channels) names.push_back(channel.first);
  return names;
}

// `count` is written only when the channel exists; on false it keeps the caller's value.
bool LoggingManager::GetUsageCount(const char* name, unsigned long long& count) {
  return Inspect(name, "GetUsageCount: invalid param", false, [&count](Backend& backend) {
    count = backend.GetUsageCount();
    return true;
  });
}

}  // namespace Logging
