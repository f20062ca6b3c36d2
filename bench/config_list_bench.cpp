// Reads the agent core's registration file with a gateway list of 8,000 addresses written as a map of
// indices (the form in which one lookup per item from the root was quadratic) with `RegConfig`, and
// loads the same file with Python's YAML reader in the same run. Prints both times and their ratio; the
// goal is a ratio of at most 1. The same list written as a sequence is read too, for reference.
// Usage: config_list_bench [rounds]; the default is 3, best of the rounds counts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/program.h"
#include "qel/config_records.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Addresses = 8000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteRegistration(const std::string& home, bool asMap) {
  std::string text = "version: 2\nregistration:\n  metadata:\n    zmq_gateway:\n      addresses:\n";
  for (int i = 0; i < Addresses; ++i) {
    const std::string address = "tcp://gw-" + std::to_string(i) + ".example.test:5555";
    text += asMap ? "        \"" + std::to_string(i) + "\": " + address + "\n" : "        - " + address + "\n";
  }
  TestSupport::WriteFile(home + "/var/vossik/reg.yml", text);
}

double ReadWithRegConfig(const std::string& home, int rounds) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    const Qel::RegConfig config;
    best = std::min(best, Seconds(Clock::now() - start));
    if (config.gatewayAddresses.size() != static_cast<std::size_t>(Addresses)) {
      std::fprintf(stderr, "read %zu addresses, not %d\n", config.gatewayAddresses.size(), Addresses);
      std::exit(1);
    }
  }
  (void)home;
  return best;
}

double ReadWithPython(const std::string& home, int rounds) {
  double best = 1e9;
  const std::string command = TestSupport::Python(TestSupport::PythonImports::InstalledPackages) +
                              " -c 'import sys, yaml; yaml.safe_load(open(sys.argv[1]))' " +
                              TestSupport::ShellQuote(home + "/var/vossik/reg.yml");
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    int status = -1;
    TestSupport::RunCommand(command, &status);
    best = std::min(best, Seconds(Clock::now() - start));
    if (status != 0) {
      std::fprintf(stderr, "Python could not read the file\n");
      std::exit(1);
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TestSupport::TempDir home;
  TestSupport::ScopedVariable variable("VOSSIK_HOME", home.path());
  TestSupport::RunCommand("mkdir -p " + TestSupport::ShellQuote(home / "var/vossik"));

  WriteRegistration(home.path(), false);
  const double sequence = ReadWithRegConfig(home.path(), rounds);
  WriteRegistration(home.path(), true);
  const double map = ReadWithRegConfig(home.path(), rounds);
  const double python = ReadWithPython(home.path(), rounds);

  std::printf("RegConfig, %d addresses as a map of indices: %.3f s\n", Addresses, map);
  std::printf("Python's yaml.safe_load of the same file:     %.3f s\n", python);
  std::printf("RegConfig, the same list as a sequence:       %.3f s (reference)\n", sequence);
  const double ratio = map / python;
  std::printf("ratio %.2f (goal: at most 1)\n", ratio);
  return ratio <= 1.0 ? 0 : 2;
}
