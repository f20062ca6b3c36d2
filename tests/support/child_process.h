#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

// A child process that the test talks to line by line: a pipe to its standard input and one from its
// standard output. Standard error stays the test's.
//
// A child ends when its input closes (the Python rigs do) or, for servers that do not, by SIGTERM:
// sent when the object goes and by the kernel when the test program dies.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

class ChildProcess {
 public:
  enum class Ending { InputClosed, Terminated };

  // argv[0] is the program's path.
  explicit ChildProcess(std::vector<std::string> argv, Ending ending = Ending::InputClosed) : ending_(ending) {
    if (ending == Ending::Terminated) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--"});
    // A child that ended early must not end the test with it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("spawn " + argv[0]);
    }
  }
  ~ChildProcess() {
    if (ending_ == Ending::Terminated)
      Kill(SIGTERM);
    else
      Wait();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // One line of its output without the line break; empty at the end of the output.
  std::string ReadLine() {
    std::string line;
    for (int c; from_ && (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  void Send(const std::string& line) {
    if (!to_) return;
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
  }
  // Whether it has not ended yet (it is waited for once it has).
  bool Running() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Sends the signal, then waits as Wait does.
  int Kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait();
  }
  // Closes its input and waits for it to end; the wait status (-1 once Wait has returned it).
  int Wait() {
    if (to_) std::fclose(to_);
    to_ = nullptr;
    if (pid_ > 0 && ::waitpid(pid_, &status_, 0) != pid_) status_ = -1;
    pid_ = -1;
    const int status = status_;
    status_ = -1;
    if (from_) std::fclose(from_);
    from_ = nullptr;
    return status;
  }

 private:
  Ending ending_;
  pid_t pid_ = -1;
  int status_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace TestSupport

#endif
