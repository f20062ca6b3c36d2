// Both launchers start a child with one rule: the signals ignored when this program started stay
// ignored (nohup), what the program ignores or handles for itself is at its default, the mask is empty,
// and no descriptor of the program's reaches it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

struct Outcome {
  std::string output;
  int status = -1;
};

// Runs the probe with `ignored` ignored from its start, as nohup starts a program.
Outcome RunProbe(const std::string& launcher, const std::vector<int>& ignored) {
  const std::string probe = TestSupport::BinaryPath("tests/launch_probe");
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
    for (const int number : ignored) signal(number, SIG_IGN);
    execl(probe.c_str(), probe.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  Outcome outcome;
  char buffer[512];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The kernel's "SigIgn"/"SigBlk" value of a set: bit n-1 for signal n, 16 hexadecimal digits.
std::string Mask(const std::vector<int>& signals) {
  unsigned long long bits = 0;
  for (const int number : signals) bits |= 1ULL << (number - 1);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

TEST(ChildSignals, BothLaunchersKeepOnlyTheStartsIgnoresAnEmptyMaskAndNoDescriptorOfOurs) {
  const std::vector<std::vector<int>> starts = {{}, {SIGHUP}, {SIGHUP, SIGINT, SIGQUIT}};
  for (const char* launcher : {"platform", "linex"}) {
    for (const auto& ignored : starts) {
      SCOPED_TRACE(std::string(launcher) + " started with SigIgn " + Mask(ignored));
      const Outcome outcome = RunProbe(launcher, ignored);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.output, "SigBlk:\t" + Mask({}) + "\nSigIgn:\t" + Mask(ignored) + "\nfds: 0 1 2\n");
    }
  }
}

}  // namespace
