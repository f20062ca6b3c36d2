#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Runs a shell command; returns its standard output. `status` gets the exit status (-1 on a signal).
std::string RunCommand(const std::string& command, int* status = nullptr);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

// The Python interpreter CMake found, quoted for the shell, to start a script of the tests with. A
// script of the standard library only runs with -S, as site hooks can cost a second; one that imports
// installed packages (yaml, jwt) needs them.
enum class PythonImports { StandardLibrary, InstalledPackages };
std::string Python(PythonImports imports = PythonImports::StandardLibrary);

// Path of a file of the source tree or of the build tree.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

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

// The path of the Python interpreter CMake found, unquoted (for exec and spawn: pass "-S" after it for
// a script of the standard library only; scripts that import installed packages need the site hooks).
const char* PythonPath();

// Output written through the system log call (platform/system_log.h) by the process named `process`:
// the text of each entry, its prefix ("2026-05-01 12:34:56.789 process[pid:tid] ") taken off, up to
// the next entry's prefix at the start of a line. None when the output does not start with an entry.
std::optional<std::vector<std::string>> LogEntries(const std::string& output, const std::string& process);

// `size` pseudo-random bytes, the same for the same seed: not compressible, not repeating.
std::string RandomBytes(std::size_t size, unsigned seed);

// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace TestSupport

#endif
