/*
 * Gives tests plain-string helpers for commands, files, environment variables, byte conversions
 * and log text. A failure to open a file, start a command or make a folder surfaces as
 * std::runtime_error. The two scoped classes undo their change in their destructors, and log
 * splitting relies on one prefix matcher to decide where an entry begins.
 */
#include "tests/support/test_support.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int raw = pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the text, adds an escaped quote and reopens: it's becomes 'it'\''s'. Empty text becomes '',
// still one argument.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string Python(PythonImports imports) {
  return ShellQuote(ORVELIN_PYTHON) + (imports == PythonImports::StandardLibrary ? " -S" : "");
}

std::string SourcePath(const std::string& relative) { return std::string(ORVELIN_SOURCE_DIR) + "/" + relative; }
std::string BinaryPath(const std::string& relative) { return std::string(ORVELIN_BINARY_DIR) + "/" + relative; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << data;
}

std::string DefaultTempBase() {
  const char* base = getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset; otherwise folders would land in the root.
  return base && *base ? base : "/tmp";
}

TempDir::TempDir() : TempDir(DefaultTempBase()) {}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/orvelin-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied before the change, since setenv may invalidate the pointer getenv
  // gave. An absent old_ means the variable was unset, which differs from empty.
  if (const char* old = getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedVariable::~ScopedVariable() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    // The last word is cut to what remains: for size 10 the second pass copies 2 bytes.
    std::memcpy(&data[i], &word, std::min<std::size_t>(8, size - i));
  }
  return data;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // An odd last digit is dropped: "0aff1" gives the two bytes 0a and ff.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

const char* PythonPath() { return ORVELIN_PYTHON; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  // A final line feed opens no further line: "a\n" gives one line, "a\n\nb" gives three with an
  // empty middle one, and empty text gives none.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

// The length of a system log prefix of `process` at `at`; 0 when there is none.
std::size_t LogPrefixAt(const std::string& text, std::size_t at, const std::string& process) {
  // "dddd-dd-dd dd:dd:dd.ddd " with 'd' a digit.
  const char shape[] = "dddd-dd-dd dd:dd:dd.ddd ";
  std::size_t i = at;
  for (const char* c = shape; *c; ++c, ++i) {
    if (i >= text.size()) return 0;
    if (*c == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != *c) return 0;
  }
  if (text.compare(i, process.size() + 1, process + "[") != 0) return 0;
  i += process.size() + 1;
  for (char separator : {':', ']'}) {
    const std::size_t digits = i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits || i >= text.size() || text[i] != separator) return 0;
    ++i;
  }
  if (i >= text.size() || text[i] != ' ') return 0;
  // The length includes the closing space. For process "app", "2026-05-01 12:34:56.789 app[12:345]
  // " gives 24 + 4 + 3 + 4 + 1 = 36.
  return i + 1 - at;
}

}  // namespace

std::optional<std::vector<std::string>> LogEntries(const std::string& output, const std::string& process) {
  std::vector<std::string> entries;
  std::size_t prefix = LogPrefixAt(output, 0, process);
  if (prefix == 0) return std::nullopt;
  std::size_t start = prefix;
  for (std::size_t line = output.find('\n', start); line != std::string::npos; line = output.find('\n', line + 1)) {
    prefix = LogPrefixAt(output, line + 1, process);
    // A line without a prefix belongs to the current entry, so with P as prefix "P a\nb\nP c\n"
    // gives "a\nb\n" and "c\n", line feeds kept.
    if (prefix == 0) continue;
    entries.push_back(output.substr(start, line + 1 - start));
    start = line + 1 + prefix;
    // The loop step adds one, so the next search begins right at the new entry's text.
    line = start - 1;
  }
  entries.push_back(output.substr(start));
  return entries;
}

}  // namespace TestSupport
