// Reads every entry of a generated 50 MB zip archive through the zip folder and times
// `unzip -p archive > /dev/null` on the same archive in the same run. Prints both times and their
// ratio; the goal is a ratio of at most 1.2.
// Usage: zip_read_bench [folder for the archive]; ZIP_BENCH_KEEP=1 keeps the archive.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/common/program.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zipfile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
// Indexes 0, 8, 16, 24 and 32 become .bin files of 2,500,000 bytes, the other 35 .txt files of
// just over 3,500,000, so the content is about 135 million bytes before packing.
constexpr int Files = 40;

// Closes its descriptor when destroyed, so TimeOurs can hand the file to the zip folder without a
// close call of its own.
class OwnedFile : public posix_base_file {
 public:
  explicit OwnedFile(int descriptor) : posix_base_file(descriptor) {}
  ~OwnedFile() override { close(descriptor_); }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a program found through PATH with its standard output sent to `output`, and waits for it.
// Returns the exit status, or -1 when a signal ended the program; a failed spawn ends the
// benchmark.
int Spawn(const std::vector<std::string>& args, const char* output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // These pointers refer to the strings in `args`, which must stay unchanged until the spawn call
  // has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text-like files that deflate to about half, and a few stored incompressible ones: about 50 MB of
// archive in all.
void Generate(const std::string& folder, const std::string& archive) {
  // A fixed seed gives the same file contents in each run.
  std::mt19937 rng(7);
  static const char* const words[] = {"agent", "install", "Orvelin", "package", "module", "registry",
                                      "language", "resource", "\n", "0x4000D", "zip", "folder"};
  std::vector<std::string> names;
  for (int i = 0; i < Files; ++i) {
    const std::string name = folder + "/file" + std::to_string(i) + (i % 8 == 0 ? ".bin" : ".txt");
    std::string data;
    if (i % 8 == 0) {
      data.resize(2500000);
      for (char& c : data) c = static_cast<char>(rng());
    } else {
      while (data.size() < 3500000) {
        // Each random number is drawn in a statement of its own, so the order of the draws, and
        // with it the text, is fixed.
        data += words[rng() % 12];
        data += static_cast<char>('a' + rng() % 26);
        data += std::to_string(rng() % 1000);
        data += ' ';
      }
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::exit(1);
    std::fclose(f);
    names.push_back(name);
  }
  // zip updates an archive that already exists, so one left by an earlier run would keep its old
  // entries.
  unlink(archive.c_str());
  // -j stores the names without their folder, -6 sets the compression level, and -n .bin stores
  // files with that suffix uncompressed. The archive has to come before the input names.
  std::vector<std::string> args = {"zip", "-q", "-j", "-6", "-n", ".bin", archive};
  args.insert(args.end(), names.begin(), names.end());
  if (Spawn(args, "/dev/null") != 0) {
    std::fprintf(stderr, "zip failed\n");
    std::exit(1);
  }
  // Only the archive is measured, so the inputs go as soon as it is complete.
  for (const std::string& name : names) unlink(name.c_str());
}

// The time covers opening the archive, walking its entries and reading all content. It is taken
// before the local objects are destroyed, so their cleanup is not counted.
double TimeOurs(const std::string& archive, long long& bytes) {
  const auto start = Clock::now();
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_ptr<si_dir> zip(OpenZipFile(fd < 0 ? nullptr : new OwnedFile(fd)));
  if (!zip) {
    std::fprintf(stderr, "cannot open the archive\n");
    std::exit(1);
  }
  // One 64 KiB buffer serves all entries, so its allocation does not recur for each of them.
  std::vector<char> buffer(1 << 16);
  // Reset on each call, so after the last round main prints the content of one pass, not the sum
  // of all rounds.
  bytes = 0;
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  // The walk ends when the iterator reports an error state, which is also how it signals that no
  // entry is left.
  for (; it && !it->HasError(); it->Next()) {
    std::unique_ptr<si_file> file(zip->OpenI(it.get(), false));
    std::size_t done = 0;
    // A read of zero bytes ends the loop whether the entry is finished or has failed; the HasError
    // check afterwards tells the two apart.
    do {
      file->Read(buffer.data(), buffer.size(), done);
      bytes += static_cast<long long>(done);
    } while (done > 0);
    if (file->HasError()) {
      std::fprintf(stderr, "reading an entry failed\n");
      std::exit(1);
    }
  }
  return Seconds(Clock::now() - start);
}

// Includes the start of the process. unzip writes the content to /dev/null, just as TimeOurs drops
// what it reads.
double TimeUnzip(const std::string& archive) {
  const auto start = Clock::now();
  if (Spawn({"unzip", "-p", archive}, "/dev/null") != 0) {
    std::fprintf(stderr, "unzip failed\n");
    std::exit(1);
  }
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const std::string archive = folder + "/orvelin-zip-bench.zip";
  Generate(folder, archive);
  struct stat info {};
  stat(archive.c_str(), &info);
  double ours = 1e9, theirs = 1e9;
  long long bytes = 0;
  for (int round = 0; round < Rounds; ++round) {
    ours = std::min(ours, TimeOurs(archive, bytes));
    theirs = std::min(theirs, TimeUnzip(archive));
  }
  // When a round fails, the program exits earlier and the archive stays in the folder.
  if (!getenv("ZIP_BENCH_KEEP")) unlink(archive.c_str());
  const double ratio = ours / theirs;
  std::printf("archive: %.1f MB, %d entries, %.1f MB of content\n", info.st_size / 1048576.0, Files,
              bytes / 1048576.0);
  std::printf("zip folder:                %.1f ms (best of %d)\n", ours * 1000, Rounds);
  std::printf("unzip -p archive >/dev/null: %.1f ms (best of %d, process start included)\n", theirs * 1000, Rounds);
  std::printf("ratio: %.2f (goal: at most 1.20) %s\n", ratio, ratio <= 1.2 ? "met" : "MISSED");
  // The status is 0 when the goal is met and 2 when it is missed; failures end with 1.
  return ratio <= 1.2 ? 0 : 2;
}
