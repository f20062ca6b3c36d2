#include "qel/config_parser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "core/common/no_destructor.h"
#include "core/common/unix/mutex.h"
#include "qel/settings.h"

namespace Qel {

namespace {

const char DefaultHome[] = "/Library/Application Support/Orvelin/Agent";

struct ConfigFile {
  const char* name;
  const char* file;
  bool secret;  // holds a client secret: never readable by group or others
};

const ConfigFile ConfigFiles[] = {
    {"vossik", "etc/vossik.yaml", false},    {"info", "var/run/vossik/vossik.info", false},
    {"reg", "var/vossik/reg.yml", false},    {"http-proxy", "var/vossik/http-proxy.yaml", false},
    {"oauth", "var/vossik/oauth.yml", true},
};

// Never destroyed, so a thread still storing at exit finds it.
QelMutex& Guard() {
  static Common::NoDestructor<QelMutex> guard;
  return *guard;
}

ConfigParserException NotFound(const std::string& param) {
  return ConfigParserException("'" + param + "' parameter is not found");
}

// "name[i]" → name and i (atoi, so a non-number is 0); an item without '[' loses its last character.
std::pair<std::string, int> GetArrayIndex(const std::string& item) {
  if (item.empty()) return {"", 0};
  const std::size_t open = item.rfind('[');
  if (open == std::string::npos) return {item.substr(0, item.size() - 1), 0};
  return {item.substr(0, open), std::atoi(item.substr(open + 1, item.size() - open - 2).c_str())};
}

[[noreturn]] void ThrowWriteFailure(const std::string& what, const std::string& path, int error) {
  throw std::ios_base::failure(what + " '" + path + "'", std::error_code(error, std::generic_category()));
}

// Replaces the file as a whole: a temporary file beside it is written, flushed to disk and renamed over
// it, so a crash leaves either the old or the new content. The new file keeps the old one's mode and
// owner; a file made new, and every secret file, is 0600.
void ReplaceFile(const std::string& path, const std::string& content, bool secret) {
  std::string target = path;
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Write where the link points, so the link stays.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      free(resolved);
    }
  }
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;

  std::string temporary = target + ".tmp.XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) ThrowWriteFailure("cannot create a temporary file for", target, errno);
  auto fail = [&](const char* what) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    ThrowWriteFailure(what, target, error);
  };

  const mode_t mode = exists && !secret ? (existing.st_mode & 07777) : 0600;
  if (fchmod(fd, mode) != 0) fail("cannot set the mode of");
  if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
      fchown(fd, existing.st_uid, existing.st_gid) != 0)
    fail("cannot keep the owner of");
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail("cannot flush");
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    ThrowWriteFailure("cannot write", target, error);
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    ThrowWriteFailure("cannot replace", target, error);
  }
  // Makes the rename itself durable; a folder that cannot be synced still holds the new file.
  const int folder = open(GetParentPath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)fsync(folder);  // best effort, see above
    close(folder);
  }
}

void EmitStyle(YAML::Emitter& out, const YAML::Node& node) {
  if (node.Style() == YAML::EmitterStyle::Block) out << YAML::Block;
  if (node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
}

// `text` as a YAML double-quoted scalar: control characters, the characters other readers take for
// line breaks, and U+FEFF, U+FFFE and U+FFFF are escaped; every other byte, UTF-8 or not, is copied as
// it is, which is how the YAML library's reader gives it back.
std::string DoubleQuoted(const std::string& text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* named = nullptr;
    switch (c) {
      case '"':
        named = "\\\"";
        break;
      case '\\':
        named = "\\\\";
        break;
      case 0:
        named = "\\0";
        break;
      case '\a':
        named = "\\a";
        break;
      case '\b':
        named = "\\b";
        break;
      case '\t':
        named = "\\t";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\v':
        named = "\\v";
        break;
      case '\f':
        named = "\\f";
        break;
      case '\r':
        named = "\\r";
        break;
      case 0x1B:
        named = "\\e";
        break;
      default:
        break;
    }
    if (named) {
      out += named;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {
      out += "\\u0085";
      i += 1;
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (text.compare(i, 3, "\xEF\xBB\xBF") == 0 || text.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
               text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      out += text[i + 1] == '\xBB' ? "\\uFEFF" : text[i + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Whether the YAML library's writer would change the scalar's bytes: it writes text that is not
// UTF-8, and U+FFFF, as U+FFFD. Such scalars, and those with control characters, are written by
// DoubleQuoted.
bool NeedsOwnQuoting(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b < 0x20 || b >= 0x7F;
  });
}

// Writes a tree as the YAML library's stream output does, except that a scalar read from the file in
// quotes is written in quotes again (written plain, a quoted "yes", "12" or "1.10" would read back as a
// boolean or a number), and that the scalars of NeedsOwnQuoting keep every byte. Shared nodes (aliases)
// are written out in full.
class Writer {
 public:
  explicit Writer(const YAML::Node& root) {
    // Scalars of DoubleQuoted go through the library's writer as tokens that no scalar of the tree holds.
    do {
      std::uint64_t random = 0;
      std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(&random), sizeof random);
      token_ = "qel-scalar-" + std::to_string(random) + "-";
    } while (Holds(root, token_));
    Emit(root);
  }

  // The document, or the library's error text.
  bool Good() const { return out_.good(); }
  std::string Error() const { return out_.GetLastError(); }
  std::string Text() const {
    const std::string emitted(out_.c_str(), out_.size());
    // The tokens stand in the order they were written.
    std::string text;
    std::size_t from = 0;
    for (std::size_t i = 0; i < quoted_.size(); ++i) {
      const std::string placeholder = "\"" + token_ + std::to_string(i) + "\"";
      const std::size_t at = emitted.find(placeholder, from);
      if (at == std::string::npos) continue;
      text.append(emitted, from, at - from);
      text += quoted_[i];
      from = at + placeholder.size();
    }
    return text.append(emitted, from, std::string::npos);
  }

 private:
  static bool Holds(const YAML::Node& node, const std::string& token) {
    if (node.IsScalar()) return node.Scalar().find(token) != std::string::npos;
    if (node.IsSequence())
      return std::any_of(node.begin(), node.end(), [&token](const YAML::Node& item) { return Holds(item, token); });
    if (node.IsMap()) {
      for (const auto& pair : node)
        if (Holds(pair.first, token) || Holds(pair.second, token)) return true;
    }
    return false;
  }

  void Emit(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (node.IsDefined() && !tag.empty() && tag != "?" && tag != "!") out_ << YAML::VerbatimTag(tag);
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
        return;
      case YAML::NodeType::Null:
        out_ << YAML::Null;
        return;
      case YAML::NodeType::Scalar:
        if (NeedsOwnQuoting(node.Scalar())) {
          out_ << YAML::DoubleQuoted << token_ + std::to_string(quoted_.size());
          quoted_.push_back(DoubleQuoted(node.Scalar()));
          return;
        }
        if (tag == "!") out_ << YAML::DoubleQuoted;
        out_ << node.Scalar();
        return;
      case YAML::NodeType::Sequence:
        EmitStyle(out_, node);
        out_ << YAML::BeginSeq;
        for (const YAML::Node& item : node) Emit(item);
        out_ << YAML::EndSeq;
        return;
      case YAML::NodeType::Map:
        EmitStyle(out_, node);
        out_ << YAML::BeginMap;
        for (const auto& pair : node) {
          out_ << YAML::Key;
          Emit(pair.first);
          out_ << YAML::Value;
          Emit(pair.second);
        }
        out_ << YAML::EndMap;
        return;
    }
  }

  YAML::Emitter out_;
  std::string token_;
  std::vector<std::string> quoted_;
};

// What a document's aliases make of it once expanded, as the YAML library's reader and the writer
// expand them: an alias may not refer to a node that holds it (the writer would recurse without end),
// and aliases may add at most 1 MiB of scalars and 1,000 alias uses (a few hundred bytes of nested
// aliases would otherwise grow into megabytes at the next store). What the file itself holds is not
// counted: a large document without aliases reads as any other. Throws the YAML library's parser
// exception, so a refused document fails as one that does not parse.
class AliasBudget : public YAML::EventHandler {
 public:
  static constexpr std::uint64_t MaxBytes = 1 << 20;
  static constexpr std::uint64_t MaxAliasUses = 1000;

  static void Check(const std::string& document) {
    std::istringstream in(document);
    YAML::Parser parser(in);
    AliasBudget budget;
    (void)parser.HandleNextDocument(budget);
  }

  void OnDocumentStart(const YAML::Mark& mark) override { mark_ = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor, {1, 0}); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    Leaf(mark, anchor, {value.size() + 1, 0});
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (open_.count(anchor)) throw YAML::ParserException(mark, "an alias refers to the node that holds it");
    Size size = anchors_[anchor];
    size.uses = std::min(size.uses + 1, MaxAliasUses + 1);
    added_ = std::min(added_ + size.bytes, MaxBytes + 1);
    if (added_ > MaxBytes)
      throw YAML::ParserException(mark, "aliases expand the document past " + std::to_string(MaxBytes) + " bytes");
    Add(mark, size);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Size {
    std::uint64_t bytes = 0;
    std::uint64_t uses = 0;
  };
  struct Frame {
    YAML::anchor_t anchor;
    YAML::Mark mark;
    Size size;
  };

  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, Size size) {
    if (anchor) anchors_[anchor] = size;
    Add(mark, size);
  }
  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    frames_.push_back({anchor, mark, {}});
    if (anchor) open_.insert(anchor);
  }
  void Close() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.anchor) {
      open_.erase(frame.anchor);
      anchors_[frame.anchor] = frame.size;
    }
    Add(frame.mark, frame.size);
  }
  // Adds a node's expanded size to what holds it, saturating just past the limits (an anchored node
  // larger than the bound is refused only where an alias repeats it).
  void Add(const YAML::Mark& mark, const Size& size) {
    Size& into = frames_.empty() ? document_ : frames_.back().size;
    into.bytes = std::min(into.bytes + size.bytes, MaxBytes + 1);
    into.uses = std::min(into.uses + size.uses, MaxAliasUses + 1);
    if (into.uses > MaxAliasUses)
      throw YAML::ParserException(mark, "aliases are used more than " + std::to_string(MaxAliasUses) + " times");
  }

  YAML::Mark mark_;
  std::vector<Frame> frames_;
  std::unordered_set<YAML::anchor_t> open_;
  std::unordered_map<YAML::anchor_t, Size> anchors_;
  Size document_;
  std::uint64_t added_ = 0;  // bytes the aliases add to the document, saturating
};

}  // namespace

class ConfigParserImpl {
 public:
  explicit ConfigParserImpl(const std::string& path) {
    if (path.empty()) throw ConfigParserException("config name is empty");
    const std::string name = path.substr(0, path.find('/'));
    const ConfigFile* config = nullptr;
    for (const ConfigFile& candidate : ConfigFiles) {
      if (name == candidate.name) config = &candidate;
    }
    if (!config) throw ConfigParserException("'" + path + "' config name is incorrect");
    filePath_ = ConcatPath(GetHomePath(), config->file);
    if (filePath_.empty()) throw ConfigParserException("'" + path + "' config name is incorrect");
    secret_ = config->secret;
    std::ifstream file(filePath_, std::ios::binary);
    if (!file) {
      root_.reset(YAML::Node(YAML::NodeType::Undefined));  // a missing file is an empty tree
      return;
    }
    const std::string document((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
      AliasBudget::Check(document);
      root_.reset(YAML::Load(document));
    } catch (const YAML::ParserException& e) {
      throw ConfigParserException("Failed to parse config at '" + filePath_ + "' with error: " + e.what());
    }
  }

  // The node at the parameter path. Without `create` a missing item throws and nothing in the tree is
  // touched; with it, missing items come into being once a value is assigned.
  YAML::Node GetNode(const std::string& param, bool create) {
    YAML::Node node(root_);
    for (const std::string& item : SplitPath(param)) {
      if (item.empty()) continue;
      std::string key = item;
      std::optional<int> index;
      if (item.back() == ']') {
        std::tie(key, index) = GetArrayIndex(item);
        if (key.empty()) continue;
      }
      if (create) {
        YAML::Node next(index ? node[key][*index] : node[key]);
        node.reset(next);
        continue;
      }
      const YAML::Node& current = node;
      const YAML::Node next(current[key]);
      if (!next.IsDefined()) throw NotFound(param);
      if (!index) {
        node.reset(next);
        continue;
      }
      const YAML::Node element(next[*index]);
      if (!element.IsDefined()) throw NotFound(param);
      node.reset(element);
    }
    return node;
  }

  // Items 0, 1, 2, ... of the node at `param` up to the first missing one, as "param[i]" reads them one
  // by one, in one pass: of a sequence its elements; of a map the values of the first keys that read as
  // those numbers.
  std::vector<std::string> GetList(const std::string& param) {
    YAML::Node node;
    try {
      node.reset(GetNode(param, false));
    } catch (const ConfigParserException&) {
      return {};
    }
    std::vector<std::string> items;
    if (node.IsSequence()) {
      for (const YAML::Node& item : node) items.push_back(item.as<std::string>());
      return items;
    }
    if (node.IsMap()) {
      std::unordered_map<int, YAML::Node> byIndex;
      for (const auto& pair : node) {
        int index = 0;
        if (YAML::convert<int>::decode(pair.first, index)) byIndex.emplace(index, pair.second);
      }
      for (auto found = byIndex.find(0); found != byIndex.end(); found = byIndex.find(static_cast<int>(items.size())))
        items.push_back(found->second.as<std::string>());
      return items;
    }
    // Anything else has no items, or no index at all, as one lookup of "[0]" tells.
    for (int i = 0;; ++i) {
      try {
        items.push_back(GetNode(param + "[" + std::to_string(i) + "]", false).as<std::string>());
      } catch (const ConfigParserException&) {
        return items;
      }
    }
  }

  void DeleteValue(const std::string& param) {
    if (param.empty()) {
      root_.reset(YAML::Node(YAML::NodeType::Undefined));
      return;
    }
    const std::size_t slash = param.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : param.substr(0, slash);
    const std::string last = slash == std::string::npos ? param : param.substr(slash + 1);
    YAML::Node parent = GetNode(parentPath, false);
    if (!last.empty() && last.back() == ']') {
      const auto [name, index] = GetArrayIndex(last);
      if (name.empty()) return;
      const YAML::Node& constParent = parent;
      YAML::Node sequence(constParent[name]);
      if (!sequence.IsDefined()) throw NotFound(param);
      const YAML::Node& constSequence = sequence;
      if (!YAML::Node(constSequence[index]).IsDefined()) throw NotFound(param);
      sequence.remove(index);
      return;
    }
    parent.remove(last);
  }

  void Store() {
    (void)MakeDirRecursively(GetParentPath(filePath_));  // a folder that could not be made fails below
    const Writer text(root_);
    if (!text.Good()) throw std::runtime_error("cannot write '" + filePath_ + "' as YAML: " + text.Error());
    ReplaceFile(filePath_, text.Text(), secret_);
  }

  YAML::Node& Root() { return root_; }

 private:
  std::string filePath_;
  bool secret_ = false;
  YAML::Node root_;
};

ConfigParser::ConfigParser(const std::string& path) {
  MutexLocker lock(Guard());
  impl_ = std::make_unique<ConfigParserImpl>(path);
}

ConfigParser::~ConfigParser() {
  MutexLocker lock(Guard());
  impl_.reset();
}

std::string ConfigParser::GetParamPath(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(slash + 1);
}

template <typename T>
T ConfigParser::GetValue(const std::string& param) const {
  MutexLocker lock(Guard());
  return impl_->GetNode(param, false).as<T>();
}

template <typename T>
T ConfigParser::GetValue(const std::string& param, const T& defaultValue) const {
  MutexLocker lock(Guard());
  YAML::Node node;
  try {
    node.reset(impl_->GetNode(param, false));
  } catch (const ConfigParserException&) {
    return defaultValue;
  }
  return node.as<T>();
}

template <typename T>
void ConfigParser::SetValue(const std::string& param, const T& value) {
  MutexLocker lock(Guard());
  YAML::Node node = impl_->GetNode(param, true);
  node = value;
}

template std::string ConfigParser::GetValue<std::string>(const std::string&) const;
template std::string ConfigParser::GetValue<std::string>(const std::string&, const std::string&) const;
template bool ConfigParser::GetValue<bool>(const std::string&, const bool&) const;
template int ConfigParser::GetValue<int>(const std::string&, const int&) const;
template void ConfigParser::SetValue<std::string>(const std::string&, const std::string&);
template void ConfigParser::SetValue<bool>(const std::string&, const bool&);
template void ConfigParser::SetValue<int>(const std::string&, const int&);

std::vector<std::string> ConfigParser::GetList(const std::string& param) const {
  MutexLocker lock(Guard());
  return impl_->GetList(param);
}

void ConfigParser::DeleteValue(const std::string& param) {
  MutexLocker lock(Guard());
  impl_->DeleteValue(param);
}

void ConfigParser::Store() {
  MutexLocker lock(Guard());
  impl_->Store();
}

bool ConfigParser::operator!() const {
  MutexLocker lock(Guard());
  return !impl_->Root().IsDefined();
}

std::string GetHomePath() {
  std::string home = GlobalSettings.homePath;
  if (home.empty()) {
    const char* variable = std::getenv("VOSSIK_HOME");
    if (variable) home = variable;
  }
  if (!home.empty() && home.back() == '/') home.pop_back();
  return home.empty() ? DefaultHome : home;
}

std::string ConcatPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string path = a;
  if (path.back() == '/') path.pop_back();
  if (!b.empty()) {
    if (b.front() != '/') path += '/';
    path += b;
  }
  return path;
}

int MakeDirRecursively(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat status;
    if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    if (mkdir(folder.c_str(), 0755) != 0) return -1;
  }
  return 0;
}

std::string GetParentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> items;
  std::istringstream stream(path);
  for (std::string item; std::getline(stream, item, '/');) items.push_back(item);
  return items;
}

}  // namespace Qel
