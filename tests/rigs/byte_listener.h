#ifndef TESTS_RIGS_BYTE_LISTENER_H
#define TESTS_RIGS_BYTE_LISTENER_H

// The plain TCP listener of tests/rigs/byte_listener.py: it answers nobody and records the first
// message of each connection. Started for one test and stopped with it.

#include <string>
#include <vector>

#include "tests/rigs/script_rig.h"
#include "tests/support/test_support.h"

namespace TestRigs {

class ByteListener {
 public:
  ByteListener() : rig_("byte_listener.py", {}) {}

  int Port() const { return rig_.Port(); }

  // The first message of each connection so far, as received.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : rig_.LogLines()) messages.push_back(TestSupport::FromHex(line));
    return messages;
  }

 private:
  ScriptRig rig_;
};

}  // namespace TestRigs

#endif
