#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <optional>
#include <string>

namespace TestSupport {

// Runs a shell command; returns its standard output. `status` gets the exit status (-1 on a signal).
std::string RunCommand(const std::string& command, int* status = nullptr);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

// Path of a file of the source tree or of the build tree.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);
// The Python interpreter the build found.
std::string Python();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Where temporary folders go: $TMPDIR, else "/tmp".
std::string DefaultTempBase();

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  // Below DefaultTempBase().
  TempDir();
  // Below `base`.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable of this process for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Bytes as lower-case hexadecimal, and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace TestSupport

#endif
