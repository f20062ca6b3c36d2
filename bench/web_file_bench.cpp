// Downloads a 200 MiB file from the local HTTPS rig with `WebFile::Download` (the probe included, as
// the installer does it) and with `curl -o` of the same URL in the same run. Prints both throughputs
// and their ratio; the goal is a ratio of at least 0.95.
// Usage: web_file_bench [rounds]; the default is 3, best of the rounds counts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/common/program.h"
#include "core/file/unix/posix_file.h"
#include "enterprise/installer/installation_files/query_retry.h"
#include "enterprise/installer/installation_files/web_file.h"
#include "tests/rigs/https_rig.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long FileSize = 200LL << 20;

class Progress : public EnterpriseInstaller::ProgressCallback {
 public:
  void Set(unsigned, const std::u16string&) override {}
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One download of the installer's kind into a fresh target: false when it did not complete.
bool DownloadWithWebFile(const std::string& url, const std::string& target) {
  EnterpriseInstaller::WebFile file(url, TestRigs::HttpsRig::CaPath(), std::make_shared<Network::HttpProxySettings>(),
                                    std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
  if (file.HasError() || file.Size() != FileSize) return false;
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool complete = false;
  {
    posix_base_file output(fd);
    Progress progress;
    Event cancel(false, false);
    long long counter = 0;
    try {
      file.Download(progress, u"randomString", &output, file.Size(), counter, cancel);
      complete = !file.HasError() && counter == FileSize;
    } catch (const Common::Error&) {
    }
  }
  ::close(fd);
  return complete;
}

bool SameFile(const std::string& a, const std::string& b) { return Spawn({"cmp", "-s", a, b}) == 0; }

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TestRigs::HttpsRig rig;
  const std::string source = rig.AddFile("package.pkg", TestSupport::RandomBytes(FileSize, 200));
  const std::string url = rig.Url("/files/package.pkg");
  TestSupport::TempDir out;
  const std::string ours = out / "webfile.pkg", theirs = out / "curl.pkg";

  double bestOurs = 1e9, bestCurl = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that a busy machine weighs on both alike.
    Clock::time_point start = Clock::now();
    if (!DownloadWithWebFile(url, ours) || !SameFile(ours, source)) {
      std::fprintf(stderr, "WebFile download failed or differs\n");
      return 1;
    }
    bestOurs = std::min(bestOurs, Seconds(Clock::now() - start));

    start = Clock::now();
    if (Spawn({"curl", "-s", "-f", "--cacert", TestRigs::HttpsRig::CaPath(), "-o", theirs, url}) != 0 ||
        !SameFile(theirs, source)) {
      std::fprintf(stderr, "curl download failed or differs\n");
      return 1;
    }
    bestCurl = std::min(bestCurl, Seconds(Clock::now() - start));
  }

  const double mib = static_cast<double>(FileSize) / (1 << 20);
  const double ratio = bestCurl / bestOurs;
  std::printf("WebFile::Download  %8.1f MiB/s  (%.3f s, best of %d)\n", mib / bestOurs, bestOurs, rounds);
  std::printf("curl -o            %8.1f MiB/s  (%.3f s, best of %d)\n", mib / bestCurl, bestCurl, rounds);
  std::printf("ratio (WebFile / curl throughput) %.3f, goal >= 0.95: %s\n", ratio, ratio >= 0.95 ? "met" : "MISSED");
  return ratio >= 0.95 ? 0 : 2;
}
