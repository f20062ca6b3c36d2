/*
 * Starts a child program, feeds its output to a callback and reaps it. ExecuteWithOutputLines is a
 * layer over ExecuteWithOutput that turns the stream into lines, so starting, logging and waiting
 * happen in one place.
 */
#include "enterprise/installer/mac/onramp/execute.h"

#include <stdlib.h>
#include <unistd.h>

#include "core/common/join.h"
#include "core/linex/create_process.h"
#include "enterprise/installer/mac/onramp/log.h"

namespace Onramp {

int ExecuteWithOutput(const std::vector<std::string>& args, bool mergeStderr, std::function<void(FILE*)> reader,
                      bool logArgs) {
  if (logArgs) {
    std::vector<std::string> shown;
    for (const std::string& arg : args) shown.push_back(LoggedAddress(arg));  // an address may carry a password
    Log("Executing command <%s>", Common::Join(shown.begin(), shown.end(), ' ').c_str());
  } else if (!args.empty()) {
    Log("Executing command <%s> (args hidden)", args.front().c_str());
  }
  LinuxEx::Process process;
  process.SetArgs(args);
  int output = -1;
  process.RemapProcessFd(STDOUT_FILENO, &output, true);
  if (mergeStderr) process.RedirectStderrToStdout();
  // The test for empty arguments comes first, so nothing is started without a program name.
  if (args.empty() || process.CreateNoWait() < 0) {
    Log("ExecuteWithOutput: Failed to launch child process");
    return -1;
  }
  FILE* stream = fdopen(output, "r");
  if (!stream) {
    // A failed fdopen leaves the descriptor with its caller, so it is closed by hand.
    close(output);
    Log("ExecuteWithOutput: fdopen failed");
    // Its output has no reader any more; it ends and is reaped here.
    (void)process.Wait();
    return -1;
  }
  // Reading comes before waiting: a child whose output fills the pipe would otherwise block while
  // this thread waits for it.
  reader(stream);
  fclose(stream);
  const int status = process.Wait();
  Log("ExecuteWithOutput: process exited with code %d", status);
  return status;
}

int ExecuteWithOutputLines(const std::vector<std::string>& args, bool mergeStderr,
                           std::function<void(const char*)> onLine, bool logArgs) {
  return ExecuteWithOutput(
      args, mergeStderr,
      [&onLine](FILE* stream) {
        // getline grows this one buffer and overwrites it with the next line, so `onLine` has to
        // copy what it keeps.
        char* line = nullptr;
        size_t capacity = 0;
        while (getline(&line, &capacity, stream) >= 0) onLine(line);
        free(line);
      },
      logArgs);
}

}  // namespace Onramp
