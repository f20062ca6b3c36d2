#include "qel/config_parser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ios>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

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

// Writes a node as the YAML library's stream output does, except that a scalar read from the file in
// quotes is written in quotes again: written plain, a quoted "yes", "12" or "1.10" would read back as a
// boolean or a number. Shared nodes (aliases) are written out in full.
void EmitNode(YAML::Emitter& out, const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (node.IsDefined() && !tag.empty() && tag != "?" && tag != "!") out << YAML::VerbatimTag(tag);
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
      return;
    case YAML::NodeType::Null:
      out << YAML::Null;
      return;
    case YAML::NodeType::Scalar:
      if (tag == "!") out << YAML::DoubleQuoted;
      out << node.Scalar();
      return;
    case YAML::NodeType::Sequence:
      EmitStyle(out, node);
      out << YAML::BeginSeq;
      for (const YAML::Node& item : node) EmitNode(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Map:
      EmitStyle(out, node);
      out << YAML::BeginMap;
      for (const auto& pair : node) {
        out << YAML::Key;
        EmitNode(out, pair.first);
        out << YAML::Value;
        EmitNode(out, pair.second);
      }
      out << YAML::EndMap;
      return;
  }
}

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
    try {
      root_.reset(YAML::LoadFile(filePath_));
    } catch (const YAML::BadFile&) {
      root_.reset(YAML::Node(YAML::NodeType::Undefined));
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
    YAML::Emitter text;
    EmitNode(text, root_);
    if (!text.good()) throw std::runtime_error("cannot write '" + filePath_ + "' as YAML: " + text.GetLastError());
    ReplaceFile(filePath_, std::string(text.c_str(), text.size()), secret_);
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
