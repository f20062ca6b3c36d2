#ifndef TESTS_RIGS_SCRIPT_RIG_H
#define TESTS_RIGS_SCRIPT_RIG_H

// A Python rig of tests/rigs/ that takes "--log FILE" last, prints its loopback port on its first line
// and ends when its standard input closes; started for one test and stopped with it.

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class ScriptRig {
 public:
  ScriptRig(const std::string& script, std::vector<std::string> arguments) {
    std::vector<std::string> argv{TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/" + script)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--log", LogPath()});
    child_ = std::make_unique<TestSupport::ChildProcess>(argv);
    port_ = std::atoi(child_->ReadLine().c_str());
    if (port_ <= 0) throw std::runtime_error(script + " did not start");
  }
  ~ScriptRig() { child_->Wait(); }
  ScriptRig(const ScriptRig&) = delete;
  ScriptRig& operator=(const ScriptRig&) = delete;

  int Port() const { return port_; }

  // The log's lines so far.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(LogPath())) return lines;
    std::istringstream log(TestSupport::ReadFile(LogPath()));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string LogPath() const { return dir_ / "rig.log"; }

  TestSupport::TempDir dir_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
