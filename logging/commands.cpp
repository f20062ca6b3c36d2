// The text command protocol and the commands of the environment.

#include "logging/commands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging/manager.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

using Words = std::vector<std::string>;

// Sent without its terminating NUL, so the tag takes eight bytes on the pipe.
const char ReplyTag[] = "Log-mcsg";

const char PipeSuccess[] = "ok";
const char UnsupportedCommand[] = "Error: unsupported command";
const char InvalidParameters[] = "Error: invalid parameters";
// Messages that end in a colon and a blank are prefixes: FormatError of the manager's code, or the
// offending word, follows them.
const char RetrieveConfigError[] = "Error: unable to retrieve channel config: ";
const char ReconfigureError[] = "Error: unable to reconfigure channel: ";
const char LinkError[] = "Error: unable to link channels: ";
const char UnlinkError[] = "Error: unable to unlink channels: ";
const char RedirectError[] = "Error: unable to set redirection: ";
const char InvalidFileName[] = "Error: invalid file name";
const char TuneError[] = "Error: unable to tune channel: ";
const char InvalidLevel[] = "Error: invalid level identifier";
const char DeleteError[] = "Error: unable to delete channel: ";
const char SetDefaultError[] = "Error: unable to set default channel: ";
const char InvalidFlagError[] = "Error: invalid flag: ";
const char GetPropError[] = "Error: unable to get property: ";
const char SetPropError[] = "Error: unable to set property: ";
const char InvalidTracepoint[] = "Error: tracepoint with specified id is not registered";

// Matched exactly, case included; only the command word of a line is lower-cased.
const char DefaultID[] = "<default>";
const char SelfID[] = "<self>";

const char NameField[] = "name";
const char TypeField[] = "type";
const char StateField[] = "enabled";
const char LevelField[] = "level";
const char DefChannelField[] = "default";
const char FlagsField[] = "flags";
const char MsgPrefixField[] = "msgprefix";
const char RedirectField[] = "redirect";
const char LinksField[] = "links";
const char BeginProp[] = "props";
const char CountField[] = "count";
const char ExistsField[] = "exists";
const char UsageCountField[] = "usageCount";
const char FunctionField[] = "function";
const char FileField[] = "file";
const char LineField[] = "line";
const char NotRedirected[] = "<not redirected>";
const char NoLinks[] = "<no links>";

const char AppendField[] = "append";
const char MaxSizeField[] = "maxSize";
const char TimeoutField[] = "timeout";
const char FolderField[] = "folder";
const char PrefixField[] = "prefix";
const char ExtensionField[] = "extension";
const char MaxFilesField[] = "maxFiles";
const char MaxAgeField[] = "maxAge";
const char CompressField[] = "compress";

const char LoggingInitCommandsVar[] = "LOGGING_INIT_CMD";
const char LoggingPostInitCommandsVar[] = "LOGGING_POST_INIT_CMD";

// What a command works with: the manager, where its reply goes, the reply text, the words of the
// line and the whole line.
struct Command {
  LoggingManager& manager;
  // Null for commands from the environment; the reply text is still built then, but nothing is
  // sent.
  Pipe* pipe;
  // Belongs to the caller of HandleCommand, which clears it before any handler runs. AddEntry and
  // Trace rely on that empty start.
  std::string& reply;
  // The first word is already in lower case, the others stand as typed. A handler may index only
  // up to its minimum in the command table without checking the size.
  const Words& words;
  // Kept beside the words because a property value may hold blanks, which splitting takes apart.
  const char* line;

  // Stores the text before sending it, so the caller of HandleCommand gets the same reply with or
  // without a pipe.
  void Reply(const std::string& text) {
    reply = text;
    SendResponse(pipe, reply.c_str());
  }
  void Refuse(const char* text, unsigned code) { Reply(text + FormatError(code)); }
  // Ends a command that changes something: the bare success word when the manager reports no
  // error, otherwise the refusal followed by the formatted code.
  void Applied(unsigned code, const char* refusal) {
    if (code != LOGGING_RC_NOERROR) {
      Refuse(refusal, code);
    } else {
      Reply(PipeSuccess);
    }
  }
  // The channel a channel word stands for: "<default>" is the current default channel.
  std::string Channel(std::size_t index) const {
    return words[index] == DefaultID ? manager.GetDefaultChannel() : words[index];
  }
  // A copy of the channel's configuration; none after the refusal.
  std::unique_ptr<ChannelConfig> Retrieve(const std::string& channel) {
    ChannelConfig* config = nullptr;
    const unsigned code = manager.GetChannel(channel.c_str(), &config);
    // Takes ownership before the code is looked at, so a configuration handed out along with an
    // error is freed too.
    std::unique_ptr<ChannelConfig> owned(config);
    // A null configuration is refused even when the code reports no error, so callers need to test
    // only the returned pointer. The refusal has then been sent already, and they must not reply
    // again.
    if (code != LOGGING_RC_NOERROR || !owned) {
      Refuse(RetrieveConfigError, code);
      owned.reset();
    }
    return owned;
  }
  // Second half of a read, modify and write sequence: Retrieve gives the copy, the handler alters
  // one field, and the whole configuration goes back, so the other settings are kept.
  void Reconfigure(const std::string& channel, const ChannelConfig& config) {
    Applied(manager.TuneChannel(channel.c_str(), config), ReconfigureError);
  }
  // Appends one entry of a list reply.
  void AddEntry(const std::string& entry) {
    // The separator goes in front of each entry but the first, so a list does not end in a
    // semicolon.
    if (!reply.empty()) reply += ';';
    reply += entry;
  }
};

using Handler = void (*)(Command&);

void List(Command& c) {
  const std::string current = c.manager.GetDefaultChannel();
  for (const std::string& name : c.manager.GetChannels()) {
    ChannelConfig* read = nullptr;
    // A channel whose configuration cannot be read is left out of the list; the command as a whole
    // still succeeds.
    if (c.manager.GetChannel(name.c_str(), &read) != LOGGING_RC_NOERROR || !read) continue;
    const std::unique_ptr<ChannelConfig> config(read);
    c.AddEntry(MakeValue(NameField, name, true) + MakeValue(TypeField, GetTypeString(config->GetType()), true) +
               MakeValue(StateField, config->enabled ? "1" : "0", true) +
               MakeValue(LevelField, GetLevelString(config->level), true) +
               MakeValue(DefChannelField, name == current ? "1" : "0", false));
  }
  // The entries are already in the reply, so it is sent as it stands. Without any entry an empty
  // text goes out, so the host still gets an answer.
  SendResponse(c.pipe, c.reply.c_str());
}

void Config(Command& c) {
  const std::string channel = c.Channel(1);
  const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
  if (!config) return;
  // Shows the name as typed, so a query for "<default>" answers with that word, while the lookups
  // use the resolved channel.
  std::string text = MakeValue(NameField, c.words[1], true) +
                     MakeValue(TypeField, GetTypeString(config->GetType()), true) +
                     MakeValue(StateField, config->enabled ? "yes" : "no", true) +
                     MakeValue(LevelField, GetLevelString(config->level), true) +
                     MakeValue(FlagsField, GetFlagsString(static_cast<int>(config->flags)), true) +
                     MakeValue(MsgPrefixField, config->msgprefix, true);
  const std::string redirect = c.manager.GetRedirect(channel.c_str());
  text += MakeValue(RedirectField, redirect.empty() ? std::string(NotRedirected) : redirect, true);
  std::string links;
  for (const std::string& link : c.manager.GetLinks(channel.c_str())) links += (links.empty() ? "" : " ") + link;
  text += MakeValue(LinksField, links.empty() ? std::string(NoLinks) : links, false);
  // Each property brings its own leading comma, so the text stays well formed when there are none.
  // A property that cannot be read is skipped.
  for (const std::string& name : c.manager.GetPropertyName(channel.c_str(), false)) {
    std::string value;
    if (c.manager.GetProperty(channel.c_str(), name.c_str(), value) == LOGGING_RC_NOERROR)
      text += "," + MakeValue(name.c_str(), value, false);
  }
  // The second group of properties is collected apart, because its marker must come first and is
  // written only if at least one of them could be read.
  std::string extras;
  for (const std::string& name : c.manager.GetPropertyName(channel.c_str(), true)) {
    std::string value;
    if (c.manager.GetProperty(channel.c_str(), name.c_str(), value) == LOGGING_RC_NOERROR)
      extras += "," + MakeValue(name.c_str(), value, false);
  }
  if (!extras.empty()) text += "," + MakeValue(BeginProp, 1ULL, false) + extras;
  c.Reply(text + ";");
}

void Enable(Command& c) {
  const std::string channel = c.Channel(1);
  const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
  if (!config) return;
  // One handler serves "enable" and "disable". The comparison can be exact because HandleCommand
  // lower-cased the command word.
  config->enabled = c.words[0] == "enable";
  c.Reconfigure(channel, *config);
}

void Delete(Command& c) { c.Applied(c.manager.RemoveChannel(c.Channel(1).c_str()), DeleteError); }

void Level(Command& c) {
  const std::string channel = c.Channel(1);
  // Two words ask for the level, a third one sets it.
  if (c.words.size() == 2) {
    const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
    if (config) c.Reply(GetLevelString(config->level));
    return;
  }
  int level = 0;
  // The level word is checked before the configuration is fetched, so a wrong one leaves the
  // channel as it was.
  if (!StringToLevel(c.words[2], level)) {
    c.Reply(InvalidLevel);
    return;
  }
  const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
  if (!config) return;
  config->level = level;
  c.Reconfigure(channel, *config);
}

void Flags(Command& c) {
  const std::string channel = c.Channel(1);
  if (c.words.size() == 2) {
    const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
    if (config) c.Reply(MakeValue(FlagsField, GetFlagsString(static_cast<int>(config->flags)), false));
    return;
  }
  // Starts from zero, not from the channel's present flags: the words given replace the whole set.
  // To add one flag, the caller has to repeat those already set.
  int flags = 0;
  for (std::size_t i = 2; i < c.words.size(); ++i) {
    if (!AppendFlag(c.words[i], flags)) {
      // The first unknown word ends the command and is named in the reply. Flags gathered before
      // it are dropped, since nothing has been written yet.
      c.Reply(InvalidFlagError + c.words[i]);
      return;
    }
  }
  const std::unique_ptr<ChannelConfig> config = c.Retrieve(channel);
  if (!config) return;
  config->flags = static_cast<unsigned>(flags);
  c.Reconfigure(channel, *config);
}

void Link(Command& c) {
  const std::string from = c.Channel(1);
  const std::string to = c.Channel(2);
  // Serves both "link" and "unlink"; the two differ only in the manager call and the refusal text.
  if (c.words[0] == "unlink") {
    c.Applied(c.manager.UnlinkChannel(from.c_str(), to.c_str()), UnlinkError);
  } else {
    c.Applied(c.manager.LinkChannel(from.c_str(), to.c_str()), LinkError);
  }
}

void Redirect(Command& c) {
  const std::string from = c.Channel(1);
  // Taken as typed, not through Channel, because a target has a second special word, "<self>",
  // that Channel does not know.
  const std::string& target = c.words[2];
  // "<default>" as an empty name, which the manager takes for the default channel.
  const char* to = target == SelfID ? SelfChannel : target == DefaultID ? "" : target.c_str();
  c.Applied(c.manager.RedirectChannel(from.c_str(), to), RedirectError);
}

void Default(Command& c) {
  // The command table sets only a lower bound, so the upper limit of two words is checked here.
  if (c.words.size() == 1) {
    c.Reply(MakeValue(NameField, c.manager.GetDefaultChannel(), false));
  } else if (c.words.size() == 2) {
    c.Applied(c.manager.SetDefaultChannel(c.words[1].c_str()), SetDefaultError);
  } else {
    c.Reply(InvalidParameters);
  }
}

// Where the third word of the line starts.
std::size_t ThirdWord(const char* line) {
  std::size_t i = 0;
  // Each pass skips blanks, then one word. For "prop  chan key=a b" the first pass stops at 4 and
  // the second at 10, and the last skip gives 11, the start of "key". With fewer than three words
  // the result is the index of the closing NUL.
  for (int word = 0; word < 2; ++word) {
    while (line[i] == ' ') ++i;
    while (line[i] && line[i] != ' ') ++i;
  }
  while (line[i] == ' ') ++i;
  return i;
}

void Prop(Command& c) {
  const std::string channel = c.Channel(1);
  const std::string& word = c.words[2];
  // The first '=' decides between setting and reading, and ends the name: "key=a=b" sets "key" to
  // "a=b".
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) {
    std::string value;
    const unsigned code = c.manager.GetProperty(channel.c_str(), word.c_str(), value);
    if (code != LOGGING_RC_NOERROR) {
      c.Refuse(GetPropError, code);
      return;
    }
    bool declared = false;
    // A property outside the first group of names gets the same marker in front of it as in the
    // reply of Config, so a host can tell the two groups apart.
    for (const std::string& name : c.manager.GetPropertyName(channel.c_str(), false)) declared |= name == word;
    c.Reply((declared ? std::string() : MakeValue(BeginProp, 1ULL, false)) + MakeValue(word.c_str(), value, false));
    return;
  }
  const std::string name = word.substr(0, equals);
  // The value runs to the end of the line, blanks included; taken after the first '=' of the third
  // word, so that a channel name holding '=' does not move it.
  const std::string line = c.line;
  // In "prop a=b key=x y" the third word starts at 9, its '=' is at 12 and the value starts at 13,
  // giving "x y". When nothing follows the '=', the start equals the length of the line and the
  // value is empty.
  const std::size_t valueStart = line.find('=', ThirdWord(c.line)) + 1;
  const std::string value = line.substr(valueStart);
  c.Applied(c.manager.SetProperty(channel.c_str(), name.c_str(), value.c_str()), SetPropError);
}

void Stat(Command& c) {
  for (const auto& entry : c.manager.GetAccessMap()) {
    unsigned long long usage = 0;
    // A name without a usage count is still listed, with zero for both the existence and the usage
    // field.
    const bool exists = c.manager.GetUsageCount(entry.first.c_str(), usage);
    c.AddEntry(MakeValue(NameField, entry.first, true) + MakeValue(CountField, entry.second, true) +
               MakeValue(ExistsField, exists ? 1ULL : 0ULL, true) +
               MakeValue(UsageCountField, exists ? usage : 0ULL, false));
  }
  SendResponse(c.pipe, c.reply.c_str());
}

void Trace(Command& c) {
  // One word lists every trace point, two list those with the given id, three switch one on or
  // off; more are refused.
  if (c.words.size() >= 4) {
    c.Reply(InvalidParameters);
    return;
  }
  // No table counts as an empty one.
  TracePointTable* table = c.manager.GetTracePoints();
  if (c.words.size() == 3) {
    const std::uint32_t id = ParseDword(c.words[1]);
    if (table) {
      for (TracePoint& point : *table) {
        if (point.id != id) continue;
        // Any number but zero enables. The search stops at the first point with this id.
        point.enabled = ParseDword(c.words[2]) != 0;
        c.Reply(PipeSuccess);
        return;
      }
    }
    c.Reply(InvalidTracepoint);
    return;
  }
  if (table) {
    for (const TracePoint& point : *table) {
      // Without an id nothing is filtered out. With one the loop runs on to the end, so several
      // points sharing the id would all be listed.
      if (c.words.size() == 2 && point.id != ParseDword(c.words[1])) continue;
      c.AddEntry(MakeValue(NameField, static_cast<unsigned long long>(point.id), true) +
                 MakeValue(CountField, std::to_string(point.count), true) +
                 MakeValue(StateField, point.enabled ? "1" : "0", true) +
                 MakeValue(FunctionField, point.function, true) + MakeValue(FileField, point.file, true) +
                 MakeValue(LineField, std::to_string(point.line), false));
    }
  }
  // Still empty means that the table is absent or empty, or that no point has the id; all of these
  // get the same refusal.
  if (c.reply.empty()) {
    c.Reply(InvalidTracepoint);
  } else {
    SendResponse(c.pipe, c.reply.c_str());
  }
}

// Builds a new configuration from the type and its defaults and does not read the present one
// first, so a parameter left out takes its default, not the channel's current value. Only the
// fourth word is parsed, so the parameters must not contain blanks.
void Tune(Command& c) {
  const std::string channel = c.Channel(1);
  std::string refusal;
  const std::unique_ptr<ChannelConfig> config =
      MakeTuneConfig(ToLower(c.words[2]), ParseParams(c.words.size() > 3 ? c.words[3] : std::string()), refusal);
  // A missing configuration comes with its complete reply text, so no code is formatted here.
  if (!config) {
    c.Reply(refusal);
    return;
  }
  c.Applied(c.manager.TuneChannel(channel.c_str(), *config), TuneError);
}

struct CommandEntry {
  const char* name;
  Handler handler;
  // Counts the command word itself: 2 means one argument.
  std::size_t minimumWords;
};

// Names must be in lower case, as the typed word is lowered before the comparison. A handler
// listed under two names tells them apart by the first word. When adding an entry, set the minimum
// to cover each word the handler reads unchecked.
const CommandEntry Commands[] = {
    {"config", Config, 2}, {"default", Default, 1}, {"delete", Delete, 2},     {"disable", Enable, 2},
    {"enable", Enable, 2}, {"flags", Flags, 2},     {"level", Level, 2},       {"link", Link, 3},
    {"list", List, 1},     {"prop", Prop, 3},       {"redirect", Redirect, 3}, {"stat", Stat, 1},
    {"trace", Trace, 1},   {"tune", Tune, 3},       {"unlink", Link, 3},
};

}  // namespace

void SendResponse(Pipe* pipe, const char* text) {
  if (!pipe) return;
  if (!text) text = "";
  // The NUL is counted and sent: "ok" has length 3, and its whole reply takes 8 + 4 + 3 = 15
  // bytes.
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text) + 1);
  // A part that fails ends the reply, because the reader would take later bytes for the missing
  // ones.
  if (!pipe->TimedWrite(ReplyTag, sizeof ReplyTag - 1, ReplyTimeout)) return;
  if (!pipe->TimedWrite(&length, sizeof length, ReplyTimeout)) return;
  (void)pipe->TimedWrite(text, length, ReplyTimeout);  // the last part: nothing follows to abandon
}

std::unique_ptr<ChannelConfig> MakeTuneConfig(const std::string& type, const ParamMap& params, std::string& refusal) {
  // Needed for more than tidiness: the branches below take an empty refusal as success, so text
  // left from an earlier call would turn a valid configuration into none.
  refusal.clear();
  // These first three types take no settings; parameters given with them are ignored.
  if (type == "null") return std::make_unique<NullConfig>();
  if (type == "debugger") return std::make_unique<DebuggerConfig>();
  if (type == "console") return std::make_unique<ConsoleConfig>();
  if (type == "file") {
    auto config = std::make_unique<FileConfig>();
    config->append = ParseBool(GetParam(params, AppendField, 1));
    config->maxSize = ParseDword(GetParam(params, MaxSizeField, 1048576));
    config->file = GetParam(params, FileField, "");
    config->oneday = false;
    // The file name is the one parameter without a usable default, so leaving it out refuses the
    // command.
    if (config->file.empty()) refusal = InvalidFileName;
    return refusal.empty() ? std::move(config) : nullptr;
  }
  if (type == "sharedfile") {
    auto config = std::make_unique<SharedFileConfig>();
    config->timeout = ParseDword(GetParam(params, TimeoutField, 3000));
    config->maxSize = ParseDword(GetParam(params, MaxSizeField, 33554432));
    config->file = GetParam(params, FileField, "");
    config->oneday = false;
    if (config->file.empty()) refusal = InvalidFileName;
    return refusal.empty() ? std::move(config) : nullptr;
  }
  if (type == "filefolder") {
    auto config = std::make_unique<FileFolderConfig>();
    config->folder = GetParam(params, FolderField, "");
    config->prefix = GetParam(params, PrefixField, "");
    config->extension = GetParam(params, ExtensionField, "");
    config->maxFiles = ParseDword(GetParam(params, MaxFilesField, -1));
    config->maxAge = ParseDword(GetParam(params, MaxAgeField, 168));
    config->maxSize = ParseDword(GetParam(params, MaxSizeField, -1));
    config->scanPeriod = 1800000;
    config->file.clear();
    // Here the folder is the required parameter; prefix and extension may stay empty.
    if (config->folder.empty()) refusal = InvalidFileName;
    return refusal.empty() ? std::move(config) : nullptr;
  }
  if (type == "logscope") {
    // The one type with parameters that is not refused for a missing one: each has a default, and
    // the folder and extension are fixed here.
    auto config = std::make_unique<LogScopeConfig>();
    config->prefix = GetParam(params, PrefixField, "");
    config->maxSize = ParseDword(GetParam(params, MaxSizeField, 1048576));
    config->maxFiles = ParseDword(GetParam(params, MaxFilesField, 10));
    config->compress = ParseCompression(GetParam(params, CompressField, 1));
    config->folder.clear();
    config->extension = "log";
    config->oneday = false;
    return config;
  }
  // Reached by a type word that matches none of the above, which includes one not in lower case.
  refusal = TuneError + FormatError(LOGGING_RC_INVALID_PARAM);
  return nullptr;
}

// Entry point for every command line: splits it, finds the handler by the first word, checks the
// word count and leaves the outcome in the reply. A refused command is reported only through that
// text, as nothing is returned.
void LoggingManager::HandleCommand(Pipe* pipe, std::string& reply, const char* line) {
  reply.clear();
  Words words;
  Split(line ? line : "", ' ', words);
  // A line without any word names no command.
  if (words.empty()) {
    // Replies by hand, since the Command is built only once there is a first word.
    reply = UnsupportedCommand;
    SendResponse(pipe, reply.c_str());
    return;
  }
  // Only the command word ignores case; channel and property names keep theirs.
  words[0] = ToLower(words[0]);
  Command command{*this, pipe, reply, words, line};
  for (const CommandEntry& entry : Commands) {
    if (words[0] != entry.name) continue;
    if (words.size() < entry.minimumWords) {
      command.Reply(InvalidParameters);
    } else {
      entry.handler(command);
    }
    // Names in the table are unique, so the first match settles the line, even when its word count
    // was refused.
    return;
  }
  command.Reply(UnsupportedCommand);
}

void LoggingManager::ProcessEnvironment(bool postInit) {
  // The flag picks one of two variables, so commands can be given separately for each of the two
  // stages.
  const char* value = std::getenv(postInit ? LoggingPostInitCommandsVar : LoggingInitCommandsVar);
  if (!value) return;
  std::vector<std::string> pieces;
  // Commands are cut at each semicolon before they are parsed, so a value cannot hold one here:
  // "prop c k=a;b" sets "a" and then runs "b", which is refused as unsupported.
  Split(value, ';', pieces);
  std::string reply;
  // Runs the pieces in order. Each reply overwrites the one before and the last is dropped, so a
  // failing command neither shows up nor stops those after it.
  for (const std::string& piece : pieces) HandleCommand(nullptr, reply, piece.c_str());
}

}  // namespace Logging
