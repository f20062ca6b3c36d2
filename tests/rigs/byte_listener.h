#ifndef TESTS_RIGS_BYTE_LISTENER_H
#define TESTS_RIGS_BYTE_LISTENER_H

// The plain TCP listener of tests/rigs/byte_listener.py: it answers nobody and records the first
// message of each connection. Started for one test and stopped with it.

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class ByteListener {
 public:
  ByteListener() {
    child_ = std::make_unique<TestSupport::ChildProcess>(std::vector<std::string>{
        TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/rigs/byte_listener.py"), "--log", dir_ / "bytes.log"});
    port_ = std::atoi(child_->ReadLine().c_str());
    if (port_ <= 0) throw std::runtime_error("the byte listener did not start");
  }
  ~ByteListener() { child_->Wait(); }
  ByteListener(const ByteListener&) = delete;
  ByteListener& operator=(const ByteListener&) = delete;

  int Port() const { return port_; }

  // The first message of each connection so far, as received.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    const std::string path = dir_ / "bytes.log";
    if (!std::filesystem::exists(path)) return messages;
    std::istringstream log(TestSupport::ReadFile(path));
    for (std::string line; std::getline(log, line);) messages.push_back(TestSupport::FromHex(line));
    return messages;
  }

 private:
  TestSupport::TempDir dir_;
  std::unique_ptr<TestSupport::ChildProcess> child_;
  int port_ = 0;
};

}  // namespace TestRigs

#endif
