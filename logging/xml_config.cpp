/*
 * Applies XML configuration files to the process's Logger. ParseConfig picks the files, and
 * ProcessFile parses each one completely before walking its tree, so a file that fails to parse
 * changes nothing. ProcessTags hands the elements at a given path to a BaseReader: ConfigReader
 * turns them into calls on Logger at once, in document order, and for a channel it starts a second
 * walk with PropReader over the channel's children. ReadChannelConfig builds the channel's
 * settings through XmlAccessor, first the part of its type and then the common part.
 */
#include "logging/xml_config.h"

#include <vector>

#include "core/common/number_text.h"
#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "logging/file_folder_backend.h"
#include "logging/os_services.h"
#include "logging/value_names.h"

namespace Logging {

namespace {

// The XML vocabulary; names are compared exactly.
namespace CfgTags {
const char Config[] = "config";
const char Logging[] = "logging";
const char Channel[] = "channel";
const char SetLevel[] = "setlevel";
const char Redirect[] = "redirect";
const char Link[] = "link";
const char Default[] = "default";
const char Property[] = "property";

const char Id[] = "id";
const char Level[] = "level";
const char To[] = "to";
const char Type[] = "type";
const char Name[] = "name";
const char Enabled[] = "enabled";
const char MsgPrefix[] = "msgprefix";
const char Flags[] = "flags";
const char File[] = "file";
const char OneDay[] = "oneday";
const char Append[] = "append";
const char MaxSize[] = "maxsize";
const char Timeout[] = "timeout";
const char Folder[] = "folder";
const char Prefix[] = "prefix";
const char Extension[] = "extension";
const char MaxFiles[] = "maxfiles";
const char MaxAge[] = "maxage";
const char ScanPeriod[] = "scanperiod";
const char Compress[] = "compress";
const char Stderr[] = "stderr";

const char ConfigExtension[] = "config";
const char DwordType[] = "dword";
const char StringType[] = "string";
}  // namespace CfgTags

// The single-flag attributes, applied in this order when present.
struct FlagAttribute {
  const char* name;
  unsigned bit;
};
// The stderr attribute is not here because its sense is reversed: true means that OF_NOSTDERR is
// clear. ReadCommon handles it after this table.
const FlagAttribute FlagAttributes[] = {
    {"timestamp", OF_TIMESTAMP}, {"tzd", OF_TZD},         {"tid", OF_TID},           {"pid", OF_PID},
    {"pname", OF_PNAME},         {"signature", OF_SIGNATURE}, {"dumperror", OF_DUMPERROR}, {"nolf", OF_NOLF},
    {"debug", OF_DEBUG},         {"dumpline", OF_DUMPLINE}, {"dumpfunction", OF_DUMPFUNCTION},
    {"highlight", OF_HIGHLIGHT}, {"eol", OF_NATIVE_EOL},
};

// Receives elements from ProcessTags. The accessor is a local of the walk and refers into the
// parsed document, so a reader must copy what it needs beyond the call.
class BaseReader {
 public:
  virtual ~BaseReader() = default;
  virtual void Process(XmlAccessor& element) = 0;
};

// Every element whose ancestors' names, joined by '/', equal targetPath goes to the reader, in
// document order.
void ProcessTags(const xml_parser::tag& tag, const std::string& parentPath, const std::string& targetPath,
                 BaseReader& reader) {
  // The parent's path is compared, not the element's own. With target "config/logging", the root
  // is visited with an empty path, "logging" with "config", and the children of "logging" with
  // "config/logging", which match.
  if (parentPath == targetPath) {
    XmlAccessor element(tag);
    reader.Process(element);
  }
  const std::string ownPath = parentPath.empty() ? tag.Name : parentPath + "/" + tag.Name;
  for (const xml_parser::tag* child : tag.Children) {
    if (child) ProcessTags(*child, ownPath, targetPath, reader);
  }
}

// The "level" attribute; information when absent or not a level word.
int GetEventLevel(const XmlAccessor& element) {
  if (!element.HasAttribute(CfgTags::Level)) return 2;
  const std::string text = element.GetStringAttribute(CfgTags::Level);
  // Lower-casing a copy keeps the original spelling for the trace. The words accepted here are
  // fewer than those of StringToLevel.
  const std::string word = ToLower(text);
  if (word == "debug") return 1;
  if (word == "information" || word == "info") return 2;
  if (word == "warning" || word == "warn") return 3;
  if (word == "error") return 4;
  if (word == "critical_error") return 5;
  LogTrace("GetEventLevel: invalid event level value: %s", text.c_str());
  return 2;
}

// A number attribute, decimal or hexadecimal, kept to its low 32 bits; `value` stays as it was when
// the attribute is absent or not a number.
void ReadNumber(const XmlAccessor& element, const char* name, unsigned& value) {
  // Callers store their default in value first; returning early keeps it.
  if (!element.HasAttribute(name)) return;
  unsigned long long number = 0;
  if (TextToNumber(number, element.GetStringAttribute(name).c_str(), 10)) value = static_cast<unsigned>(number);
}

bool ReadBool(const XmlAccessor& element, const char* name, bool fallback) {
  // The fallback is for an absent attribute only; one that is present is read by GetBoolAttribute
  // whatever it holds.
  return element.HasAttribute(name) ? element.GetBoolAttribute(name) : fallback;
}

// Later steps override earlier ones: the flags attribute replaces the whole set, single-flag
// attributes then switch bits on or off, and stderr comes last. For example, flags="timestamp pid"
// with tid="true" and pid="false" ends as OF_TIMESTAMP and OF_TID. Without a flags attribute, the
// bits already in config are the starting point.
void ReadCommon(const XmlAccessor& element, ChannelConfig& config) {
  config.enabled = ReadBool(element, CfgTags::Enabled, true);
  config.level = GetEventLevel(element);
  if (element.HasAttribute(CfgTags::MsgPrefix)) config.msgprefix = element.GetStringAttribute(CfgTags::MsgPrefix);
  if (element.HasAttribute(CfgTags::Flags)) {
    std::vector<std::string> words;
    Split(element.GetStringAttribute(CfgTags::Flags), ' ', words);
    int flags = 0;
    for (const std::string& word : words) {
      // A bad word is traced and passed over; the good ones beside it still count.
      if (!AppendFlag(word, flags)) LogTrace("GetFlags: invalid flag value: %s", word.c_str());
    }
    config.flags = static_cast<unsigned>(flags);
  }
  for (const FlagAttribute& flag : FlagAttributes) {
    if (!element.HasAttribute(flag.name)) continue;
    if (element.GetBoolAttribute(flag.name)) {
      config.flags |= flag.bit;
    } else {
      config.flags &= ~flag.bit;
    }
  }
  if (element.HasAttribute(CfgTags::Stderr)) {
    // This also overrides a "nostderr" word in the flags attribute.
    if (element.GetBoolAttribute(CfgTags::Stderr)) {
      config.flags &= ~static_cast<unsigned>(OF_NOSTDERR);
    } else {
      config.flags |= OF_NOSTDERR;
    }
  }
}

// The children of a channel element: its back end's properties.
class PropReader : public BaseReader {
 public:
  explicit PropReader(const std::string& channel) : channel_(channel) {}

  void Process(XmlAccessor& element) override {
    const xml_parser::tag& tag = element.GetTag();
    if (tag.Name != CfgTags::Property || !element.HasAttribute(CfgTags::Name)) return;
    const std::string name = element.GetStringAttribute(CfgTags::Name);
    // Only the first piece of text is used; an element without text sets the property to an empty
    // string.
    const std::string value = tag.Text.empty() ? std::string() : Common::ToUtf8(tag.Text.front());
    // A refusal is traced by the manager; the property type is checked below whatever happened.
    (void)Logger.SetProperty(channel_.c_str(), name.c_str(), value.c_str());
    const std::string type = element.GetStringAttribute(CfgTags::Type);
    if (type.empty() || type == CfgTags::StringType) return;
    if (type == CfgTags::DwordType) {
      unsigned number = 0;
      // The value went in as text, so its type is checked by reading it back as a number. The
      // number itself is not used, and a failure is only traced: the property is not put back.
      if (Logger.GetDWordProperty(channel_.c_str(), name.c_str(), number) != LOGGING_RC_NOERROR)
        LogTrace("PropReader: invalid dword property: %s", value.c_str());
      return;
    }
    LogTrace("PropReader: unsupported property type: %s", type.c_str());
  }

 private:
  std::string channel_;
};

// The children of a logging element. The manager's answers are not examined: it traces its refusals.
class ConfigReader : public BaseReader {
 public:
  void Process(XmlAccessor& element) override {
    if (!element.HasAttribute(CfgTags::Id)) return;
    const std::string id = element.GetStringAttribute(CfgTags::Id);
    const std::string& name = element.GetTag().Name;
    // Each branch tests its required attribute along with the name, so an element lacking it
    // matches no branch and is ignored without a trace.
    if (name == CfgTags::SetLevel && element.HasAttribute(CfgTags::Level)) {
      (void)Logger.SetLevel(id.c_str(), GetEventLevel(element));
    } else if (name == CfgTags::Redirect && element.HasAttribute(CfgTags::To)) {
      (void)Logger.RedirectChannel(id.c_str(), element.GetStringAttribute(CfgTags::To).c_str());
    } else if (name == CfgTags::Link && element.HasAttribute(CfgTags::To)) {
      (void)Logger.LinkChannel(id.c_str(), element.GetStringAttribute(CfgTags::To).c_str());
    } else if (name == CfgTags::Channel && element.HasAttribute(CfgTags::Type)) {
      std::unique_ptr<ChannelConfig> config = ReadChannelConfig(element);
      // An unsupported type drops the whole element, its properties included.
      if (!config) return;
      (void)Logger.TuneChannel(id.c_str(), *config);
      config.reset();
      if (!element.GetTag().Children.empty()) {
        PropReader properties(id);
        // The walk starts afresh with an empty path, so "channel" matches the direct children of
        // this element and nothing deeper. TuneChannel has run by now, so the properties are
        // applied on top of the configuration just given.
        ProcessTags(element.GetTag(), "", CfgTags::Channel, properties);
      }
    } else if (name == CfgTags::Default) {
      (void)Logger.SetDefaultChannel(id.c_str());
    }
  }
};

void ProcessFile(const std::string& path) {
  LogTrace("Processing %s", path.c_str());
  FileStream stream(path);
  xml_parser document;
  unsigned line = 0;
  unsigned column = 0;
  if (!document.read(&stream, line, column)) {
    LogTrace("XML parser error. Line %i, Column %i", static_cast<int>(line), static_cast<int>(column));
    return;
  }
  if (!document.Root) return;
  const std::string exe = TrimExtension(GetExeName());
  const std::string root = document.Root->Name;
  // The root may be named after the executable or be "config". For an executable "server", root
  // "server" gives the target "server/logging"; an unrelated root "other" gives "config/logging",
  // which none of its elements can match, so the file has no effect.
  const std::string target = std::string(root == exe ? root : std::string(CfgTags::Config)) + "/" + CfgTags::Logging;
  ConfigReader reader;
  ProcessTags(*document.Root, "", target, reader);
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first: without it the unsigned subtraction would wrap for a text shorter
  // than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// ---- FileStream

FileStream::FileStream(const std::string& path) : file_(std::fopen(path.c_str(), "r")) {
  if (!file_) LastError = FileError::Make(COMMON_LINE_TAG, FileError::OpenError);
}

FileStream::~FileStream() {
  if (file_) (void)std::fclose(file_);  // opened for reading only: nothing to lose
}

void FileStream::Read(void* buffer, std::size_t size, std::size_t& done) {
  // Set before the early return, so a stream whose file did not open reads as empty.
  done = 0;
  if (!file_) return;
  done = std::fread(buffer, 1, size, file_);
  // A short count alone may just be the end of the file; ferror tells the two apart. An error
  // already recorded is kept, so the first cause is not overwritten.
  if (done < size && std::ferror(file_) && !HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
}

// ---- XmlAccessor

bool XmlAccessor::HasAttribute(const char* name) const { return tag_.Attributes.count(name) != 0; }

std::string XmlAccessor::GetStringAttribute(const char* name) const { return tag_.getCString(name, std::string()); }

bool XmlAccessor::GetBoolAttribute(const char* name) const {
  const std::string text = GetStringAttribute(name);
  if (text == "true") return true;
  if (text == "false") return false;
  return tag_.getInt(name, 0) != 0;
}

// ---- Reading

std::string JoinPaths(const std::string& folder, const std::string& name) {
  // No '/' follows an empty folder: it would turn the relative name "a.config" into "/a.config".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Each branch fills the fields of its type while it still holds the derived pointer, then moves
// the object into the base one; the common fields follow after the branches. Type names are
// compared exactly, in lower case.
std::unique_ptr<ChannelConfig> ReadChannelConfig(const XmlAccessor& element) {
  const std::string type = element.GetStringAttribute(CfgTags::Type);
  std::unique_ptr<ChannelConfig> made;
  if (type == "null") {
    made = std::make_unique<NullConfig>();
  } else if (type == "debugger") {
    made = std::make_unique<DebuggerConfig>();
  } else if (type == "console") {
    made = std::make_unique<ConsoleConfig>();
  } else if (type == "file") {
    auto config = std::make_unique<FileConfig>();
    config->file = element.GetStringAttribute(CfgTags::File);
    config->oneday = ReadBool(element, CfgTags::OneDay, false);
    config->append = ReadBool(element, CfgTags::Append, true);
    // oneday has to be read before this, since it picks the default: 0xFFFFFFFF, the largest
    // 32-bit value, or 0x100000 (1048576). A readable maxsize then replaces either.
    config->maxSize = config->oneday ? 0xFFFFFFFF : 0x100000;
    ReadNumber(element, CfgTags::MaxSize, config->maxSize);
    made = std::move(config);
  } else if (type == "sharedfile") {
    auto config = std::make_unique<SharedFileConfig>();
    config->file = element.GetStringAttribute(CfgTags::File);
    config->oneday = ReadBool(element, CfgTags::OneDay, false);
    config->maxSize = config->oneday ? 0xFFFFFFFF : 0x2000000;
    ReadNumber(element, CfgTags::MaxSize, config->maxSize);
    config->timeout = 3000;
    ReadNumber(element, CfgTags::Timeout, config->timeout);
    // Set before ReadCommon runs, so pid="false" can take one bit away and a flags attribute
    // replaces both.
    config->flags |= OF_PID | OF_PNAME;
    made = std::move(config);
  } else if (type == "filefolder") {
    auto config = std::make_unique<FileFolderConfig>();
    config->folder = element.GetStringAttribute(CfgTags::Folder);
    config->file = element.GetStringAttribute(CfgTags::File);
    config->prefix = element.GetStringAttribute(CfgTags::Prefix);
    config->extension = element.GetStringAttribute(CfgTags::Extension);
    // No defaults are set here: without the attributes, the values FileFolderConfig starts with
    // remain.
    ReadNumber(element, CfgTags::MaxFiles, config->maxFiles);
    ReadNumber(element, CfgTags::MaxSize, config->maxSize);
    ReadNumber(element, CfgTags::MaxAge, config->maxAge);
    ReadNumber(element, CfgTags::ScanPeriod, config->scanPeriod);
    made = std::move(config);
  } else if (type == "logscope") {
    auto config = std::make_unique<LogScopeConfig>();
    config->prefix = element.GetStringAttribute(CfgTags::Prefix);
    config->oneday = ReadBool(element, CfgTags::OneDay, false);
    config->maxSize = config->oneday ? 0xFFFFFFFF : 0x100000;
    ReadNumber(element, CfgTags::MaxSize, config->maxSize);
    ReadNumber(element, CfgTags::MaxFiles, config->maxFiles);
    // Takes words, not the stored number: "old" is the way to get 2, while the text "2" gives 0.
    config->compress = ParseCompression(element.GetStringAttribute(CfgTags::Compress));
    made = std::move(config);
  } else {
    return made;
  }
  ReadCommon(element, *made);
  return made;
}

void ParseConfig(const std::string& folder, const std::string& file, InitConfigBase::XmlConfigType mode) {
  const std::string where = folder.empty() ? GetExeDirectory() : folder;
  if (mode == InitConfigBase::XmlConfigFile) {
    ProcessFile(JoinPaths(where, file));
    return;
  }
  LogTrace("Parsing configuration files: %s*.config", where.c_str());
  // Carries the mode and the executable's own file name to the callback, which captures nothing
  // and gets them through the context pointer. For an executable "server", own is "server.config".
  // The object is a local, so the callback must not run after this function returns.
  struct Search {
    InitConfigBase::XmlConfigType mode;
    std::string own;
  } search{mode, TrimExtension(GetExeName()) + "." + CfgTags::ConfigExtension};
  EnumerateFiles(
      where.c_str(), "", CfgTags::ConfigExtension,
      [](const std::string& path, const char*, unsigned long long, void* context) {
        const Search& search = *static_cast<const Search*>(context);
        if (search.mode == InitConfigBase::XmlConfigExecutable && !EndsWith(path, search.own)) {
          LogTrace("Skip %s", path.c_str());
        } else {
          ProcessFile(path);
        }
        return true;
      },
      &search);
}

}  // namespace Logging
