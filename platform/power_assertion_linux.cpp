#include "platform/power_assertion.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/common/no_destructor.h"
#include "platform/launch.h"
#include "platform/process_image.h"

namespace Platform {
namespace PowerAssertion {

namespace {

constexpr char SystemInhibitor[] = "/usr/bin/systemd-inhibit";
// Runs under the inhibitor once the lock is taken: says so, then waits until its input ends.
constexpr char Holder[] = "echo held; read -r _ || :";

struct Assertion {
  Detail::Held held;
  pid_t pid = -1;  // the inhibitor, when one holds the lock
  int input = -1;  // its input's write end: closing it ends the hold
};

struct State {
  std::mutex lock;
  Id last = 0;
  std::vector<Assertion> assertions;
  std::string program = SystemInhibitor;
};

State& Assertions() {
  static Common::NoDestructor<State> state;  // a release may come from any thread
  return *state;
}

void Reap(pid_t pid) { (void)WaitForChild(pid); }

std::string ProgramName() {
  const std::string path = ExecutablePath();
  return path.empty() ? std::string("?") : path.substr(path.rfind('/') + 1);
}

// Starts the inhibitor for `name` and waits until it holds the lock or has given up. False, with
// nothing left behind, when it cannot be started or no login manager granted the lock.
bool Inhibit(const std::string& program, const std::string& name, Assertion& assertion) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  ChildProgram inhibitor;
  inhibitor.path = program;
  inhibitor.arguments = {program, "--what=idle", "--who=" + ProgramName(), "--why=" + name, "--mode=block",
                         "/bin/sh", "-c", Holder};
  inhibitor.descriptors = {{STDIN_FILENO, input[0]}, {STDOUT_FILENO, output[1]}, {STDERR_FILENO, NullDevice}};
  pid_t pid = -1;
  const bool started = StartChild(inhibitor, &pid) == 0;
  close(input[0]);
  close(output[1]);
  if (!started) {
    close(input[1]);
    close(output[0]);
    return false;
  }
  // The holder speaks only once the lock is taken; an inhibitor that fails ends without a word.
  char word[5] = {};
  std::size_t got = 0;
  while (got < sizeof word) {
    const ssize_t n = read(output[0], word + got, sizeof word - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(output[0]);
  if (got != sizeof word || std::memcmp(word, "held\n", sizeof word) != 0) {
    close(input[1]);
    Reap(pid);
    return false;
  }
  assertion.pid = pid;
  assertion.input = input[1];
  return true;
}

}  // namespace

Return CreateWithName(const char* type, unsigned level, const char* name, Id* id) {
  if (!type || !name || !*name || !id || std::strcmp(type, PreventUserIdleSystemSleep) != 0 ||
      (level != LevelOn && level != LevelOff))
    return BadArgument;
  State& state = Assertions();
  std::string program;
  {
    std::lock_guard<std::mutex> locked(state.lock);
    program = state.program;
  }
  Assertion assertion;
  assertion.held.name = name;
  // An assertion at level off holds nothing.
  assertion.held.inhibiting = level == LevelOn && Inhibit(program, name, assertion);
  std::lock_guard<std::mutex> locked(state.lock);
  if (++state.last == 0) ++state.last;
  assertion.held.id = state.last;
  state.assertions.push_back(assertion);
  *id = assertion.held.id;
  return Success;
}

Return Release(Id id) {
  State& state = Assertions();
  Assertion assertion;
  {
    std::lock_guard<std::mutex> locked(state.lock);
    auto it = state.assertions.begin();
    while (it != state.assertions.end() && it->held.id != id) ++it;
    if (id == 0 || it == state.assertions.end()) return BadArgument;
    assertion = *it;
    state.assertions.erase(it);
  }
  if (assertion.pid > 0) {
    close(assertion.input);  // the holder's input ends, and with it the inhibitor
    Reap(assertion.pid);
  }
  return Success;
}

namespace Detail {

std::vector<Held> HeldAssertions() {
  State& state = Assertions();
  std::lock_guard<std::mutex> locked(state.lock);
  std::vector<Held> held;
  for (const Assertion& assertion : state.assertions) held.push_back(assertion.held);
  return held;
}

void SetInhibitorProgram(const std::string& path) {
  State& state = Assertions();
  std::lock_guard<std::mutex> locked(state.lock);
  state.program = path.empty() ? std::string(SystemInhibitor) : path;
}

}  // namespace Detail

}  // namespace PowerAssertion
}  // namespace Platform
