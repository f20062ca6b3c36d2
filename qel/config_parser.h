#ifndef QEL_CONFIG_PARSER_H
#define QEL_CONFIG_PARSER_H

// The store of the agent core's YAML configuration files below the agent home. A path names the
// configuration ("vossik", "info", "reg", "http-proxy", "oauth"), then '/' and a '/'-separated
// parameter path; "name[i]" selects item i of the sequence under "name".

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Qel {

class ConfigParserException : public std::exception {
 public:
  explicit ConfigParserException(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The store's one lock: no two store operations of the process overlap.
class QelMutex {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class ConfigParserImpl;

// A snapshot of one configuration file, read once when made; Store writes this object's tree.
class ConfigParser {
 public:
  // Throws ConfigParserException for an empty or unknown name or a file that does not parse; a missing
  // file loads as an undefined tree.
  explicit ConfigParser(const std::string& path);
  ~ConfigParser();
  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  // The text after the first '/', empty when there is none.
  static std::string GetParamPath(const std::string& path);

  // The value at the parameter path (std::string only); ConfigParserException when it is missing.
  template <typename T>
  T GetValue(const std::string& param) const;
  // The value, or the default when the parameter is missing (std::string, bool, int). A value that does
  // not convert throws the YAML library's error.
  template <typename T>
  T GetValue(const std::string& param, const T& defaultValue) const;
  // The texts of items 0, 1, 2, ... of the list at the parameter path ("param[i]"), up to the first
  // missing one, read in one pass; none when the parameter is missing.
  std::vector<std::string> GetList(const std::string& param) const;
  // Sets the value, creating every missing item; an empty path makes the value the whole document.
  template <typename T>
  void SetValue(const std::string& param, const T& value);
  // Removes a map key (an absent key is no error) or a sequence item; an empty path empties the document.
  void DeleteValue(const std::string& param);
  // Writes the whole tree to the file, creating its folders.
  void Store();

  // True when the tree is undefined (the file was missing).
  bool operator!() const;

 private:
  std::unique_ptr<ConfigParserImpl> impl_;
};

// The agent home: the settings' home path, else "VOSSIK_HOME", without one trailing '/'; the built-in
// folder when that leaves nothing.
std::string GetHomePath();
// b when a is empty; else a without one trailing '/', then '/' and b (no second '/' when b has one).
std::string ConcatPath(const std::string& a, const std::string& b);
// Makes every folder before each '/' from position 1 on (mode 0755); 0, or -1 at the first failure.
int MakeDirRecursively(const std::string& path);
// Up to and including the last '/'; the whole path when it has none.
std::string GetParentPath(const std::string& path);
// The items between '/' separators (empty ones included, a trailing separator adds none).
std::vector<std::string> SplitPath(const std::string& path);

}  // namespace Qel

#endif
