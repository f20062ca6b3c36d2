// Reads a generated 10 MB registry-like XML file with xml_parser::read and times xmllint --noout on
// the same file in the same run. Prints both times and their ratio; the goal is a ratio of at most 1.5.
// Usage: xml_read_bench [path of the generated file]; XML_BENCH_KEEP=1 keeps the file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/common/program.h"
#include "core/file/unix/posix_file.h"
#include "core/xml/xml_parser.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tag = xml_parser::tag;

// Compared with the running estimate kept by FillKey, not with the size on disk, which main takes
// from stat afterwards.
constexpr long long TargetBytes = 10LL * 1024 * 1024;
constexpr int Rounds = 7;

// Widens char by char, which is right for plain ASCII only; no decoding takes place.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One key: a few typed values, then subkeys, as the registry stores them.
void FillKey(tag* key, int depth, std::mt19937& rng, long long& bytes) {
  static const char* const types[] = {"TString", "Tdword", "TMultiString", "Tqword", "TBinaryValue"};
  static const char* const words[] = {"Orvelin", "Agent", "Installer", "C:\\Program Files", "update",
                                      "https://updates.example.com/agent", "en-US", "policy", "0"};
  // Gives 3 to 8 values for each key.
  const int values = 3 + rng() % 6;
  for (int i = 0; i < values; ++i) {
    tag* value = new tag("value");
    value->setString("name", Ascii("Value" + std::to_string(rng() % 100000)));
    const char* type = types[rng() % 5];
    value->setString("type", Ascii(type));
    std::string data = "\"";
    // Joins one to four words with single spaces. With w starting at 3 the words get " ", " " and
    // "", so no space precedes the closing quote.
    for (int w = 1 + rng() % 4; w > 0; --w) data += std::string(words[rng() % 9]) + (w > 1 ? " " : "");
    data += "\"";
    value->Text[0] = Ascii(data);
    key->insertTag(key->Text.end(), value);
    // A rough cost: a fixed 60 for the markup plus the text, so 22 characters of data count as 82.
    // It only steers how much is generated.
    bytes += 60 + data.size();
  }
  // Keys at depth 5 still get their values, but no subkeys, which bounds the recursion.
  if (depth >= 5) return;
  // The root gets up to 1000 subkeys per call, deeper keys 0 to 3. `bytes` is shared by the whole
  // recursion, so reaching the target stops the loops at all depths; keys already begun still
  // receive their values.
  const int keys = depth == 0 ? 1000 : rng() % 4;
  for (int i = 0; i < keys && bytes < TargetBytes; ++i) {
    tag* sub = new tag("key");
    sub->setString("name", Ascii("Key" + std::to_string(rng() % 100000)));
    key->insertTag(key->Text.end(), sub);
    bytes += 30;
    FillKey(sub, depth + 1, rng, bytes);
  }
}

void Generate(const std::string& path) {
  xml_parser document;
  document.Root = new tag("registry");
  document.Root->setString("name", u"Global");
  // The fixed seed makes each run produce the same document, so results of different runs can be
  // compared.
  std::mt19937 rng(42);
  // One pass over the root may end below the target, so FillKey is called on the same root again
  // and appends further values and keys until the estimate reaches it.
  long long bytes = 0;
  while (bytes < TargetBytes) FillKey(document.Root, 0, rng, bytes);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  if (fd < 0) std::exit(1);
  posix_base_file file(fd);
  document.write(&file, 3);
  close(fd);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times the parse alone: the file is opened before the clock starts, and the document is destroyed
// after it has stopped. A failed read ends the program with the position the parser reported.
double TimeRead(const std::string& path, size_t& elements) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::exit(1);
  posix_base_file file(fd);
  xml_parser document;
  unsigned line, column;
  const auto start = Clock::now();
  const bool ok = document.read(&file, line, column);
  const auto end = Clock::now();
  close(fd);
  if (!ok) {
    std::fprintf(stderr, "read failed at %u:%u\n", line, column);
    std::exit(1);
  }
  // Counts direct children only, the root's values as well as its keys.
  elements = document.Root->Children.size();
  return Seconds(end - start);
}

// Times a whole xmllint process from spawn to exit. Only its standard output is discarded, so its
// error messages stay visible.
double TimeXmllint(const std::string& path, bool stream) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Without `stream` the fourth entry is null and already ends the argument list; with it, the
  // last entry does.
  char* argv[] = {const_cast<char*>("xmllint"), const_cast<char*>("--noout"), const_cast<char*>(path.c_str()),
                  const_cast<char*>(stream ? "--stream" : nullptr), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "xmllint", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot run xmllint\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "xmllint rejected the file\n");
    std::exit(1);
  }
  return Seconds(end - start);
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  // An existing file at this path is overwritten by Generate, and it is deleted at the end unless
  // it is to be kept.
  const std::string path = argc > 1 ? argv[1] : "/tmp/orvelin-xml-bench.xml";
  Generate(path);
  struct stat info {};
  stat(path.c_str(), &info);
  double ours = 1e9, theirs = 1e9, streaming = 1e9;
  size_t elements = 0;
  // The three readers take turns in each round, and the minimum of each is kept, which filters out
  // rounds slowed by other load.
  for (int round = 0; round < Rounds; ++round) {
    ours = std::min(ours, TimeRead(path, elements));
    theirs = std::min(theirs, TimeXmllint(path, false));
    streaming = std::min(streaming, TimeXmllint(path, true));
  }
  // A failed round leaves through std::exit before this point, so the file then remains on disk.
  if (!getenv("XML_BENCH_KEEP")) unlink(path.c_str());
  // A ratio of times, so lower is better: 60 ms against 50 ms gives 1.20. The exit status is 0
  // when the goal is met, 2 when it is missed and 1 after a failure.
  const double ratio = ours / theirs;
  std::printf("file: %.1f MB, %zu children of the root\n", info.st_size / 1048576.0, elements);
  std::printf("xml_parser::read: %.1f ms (best of %d)\n", ours * 1000, Rounds);
  std::printf("xmllint --noout:  %.1f ms (best of %d, process start included)\n", theirs * 1000, Rounds);
  std::printf("(for reference, xmllint --noout --stream, which builds no tree: %.1f ms)\n", streaming * 1000);
  std::printf("ratio: %.2f (goal: at most 1.50) %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
  return ratio <= 1.5 ? 0 : 2;
}
