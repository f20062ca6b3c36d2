#ifndef CORE_LINEX_CREATE_PROCESS_H
#define CORE_LINEX_CREATE_PROCESS_H

// Child programs started with posix_spawn: nothing of ours runs in the child before the exec (no
// allocation, formatting, lock or assertion), so a start is safe while other threads hold locks.
// Every child inherits this process's environment with the launch's changes (and never
// "ORVELIN_ERROR_REPORT_FILE"), keeps the working folder, has its standard descriptors without a rule
// on "/dev/null", holds no other descriptor of this process, and starts with its signals as
// platform/launch.h's children do (an empty mask, ignored only what was ignored at our start). A program that cannot be
// set up or executed ends with exit status 127.

#include <memory>
#include <string>
#include <vector>

namespace LinuxEx {

// One child started from an argument vector.
class Process {
 public:
  Process();
  // Destroying it while a child is known (started and not waited for) is an assertion, and waits.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The first element names the program, found through PATH unless it holds a '/'.
  void SetArgs(const std::vector<std::string>& args);
  // Connects the child's descriptor `fd` to a pipe whose other end the caller receives in `*newFd`
  // when the child is started (-1 until then, and when no pipe is made); the caller then owns and
  // closes it. `childWrites`: the child writes into `fd` and the caller reads. A second rule for the
  // same `fd` is dropped.
  void RemapProcessFd(int fd, int* newFd, bool childWrites);
  // The child's standard error goes where its standard output goes.
  void RedirectStderrToStdout();
  // The child's process id, or -1 when it cannot be started. A program that cannot be executed is
  // not a start failure: Wait gives 127.
  int CreateNoWait();
  // The exit status 0 to 255; -1 when the child was ended by a signal, none is known or waiting
  // failed. Afterwards no child is known.
  int Wait();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts "/bin/bash" "-c" `commandLine` without waiting. `input` and `output` (null for none) name on
// entry the child's descriptor to connect to a pipe (the child reads `*input`, writes `*output`), and
// receive the caller's end of that pipe, or -1. `environment`: null-terminated changes applied in
// order, "NAME=VALUE" sets and a bare "NAME" removes. `clearLoaderVariables` first removes
// "DYLD_LIBRARY_PATH" and "DYLD_INSERT_LIBRARIES". Returns the child's id (the caller reaps it), or -1.
int CreateProcessNoWait(const char* commandLine, bool clearLoaderVariables, int* input, int* output,
                        const char** environment);

// Runs `commandLine` as above to its end with standard output collected into `output` (standard input
// and error on "/dev/null"). The exit status 0 to 255, or -1 when it cannot be started, is ended by a
// signal or cannot be waited for.
int CreateProcessWaitCollectOut(std::string& output, const char* commandLine, bool clearLoaderVariables,
                                const char** environment);

// execvpe without running scripts through a shell: `file` is looked for in the folders of `path`
// (':'-separated; an empty element before or between separators is the working folder, a trailing
// separator adds none) unless it holds a '/'. The search goes on after ENOENT, ENODEV, ENOTDIR,
// ETIMEDOUT, ESTALE and EACCES and stops at any other failure. Returns only on failure (-1, errno).
// Uses no heap memory, so it may run in a forked child.
int do_execvpe(const char* file, char* const argv[], char* const envp[], const char* path);

// The search path for do_execvpe: PATH of this process, or the system's default path when unset (which
// does not hold the working folder).
std::string ExecSearchPath();

}  // namespace LinuxEx

#endif
