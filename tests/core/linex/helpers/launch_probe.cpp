// Starts "/bin/cat" through one of the two launchers (argv[1]: "platform" or "linex") after taking
// what a program takes for itself (the set-up's SIGPIPE, the file layer's SIGXFSZ, a handler, a blocked
// signal, a descriptor without close-on-exec), and prints what the child started with, as the kernel
// shows it: its "SigIgn" and "SigBlk" lines and its open descriptors.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "core/common/program.h"
#include "core/linex/create_process.h"
#include "platform/launch.h"

namespace {

void Handler(int) {}

// Writes a line through the child and reads it back: the child then sits in its read loop, done
// with its own start.
bool Echo(int in, int out) {
  if (write(in, "x\n", 2) != 2) return false;
  char got[2];
  std::size_t have = 0;
  while (have < sizeof got) {
    const ssize_t n = read(out, got + have, sizeof got - have);
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

void Report(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) printf("%s\n", line.c_str());
  std::set<int> fds;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd)
    if (access((folder + std::to_string(fd)).c_str(), F_OK) == 0 || errno == EACCES) fds.insert(fd);
  printf("fds:");
  for (const int fd : fds) printf(" %d", fd);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc != 2) return 2;
  const std::string launcher = argv[1];
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGTERM, Handler);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  if (dup2(open("/dev/null", O_RDONLY), 9) != 9) return 3;

  int in = -1;
  int out = -1;
  pid_t pid = -1;
  LinuxEx::Process process;
  if (launcher == "linex") {
    process.SetArgs({"/bin/cat"});
    process.RemapProcessFd(0, &in, false);
    process.RemapProcessFd(1, &out, true);
    // Every standard descriptor has a rule, so no "/dev/null" of the launcher's is added.
    int error = -1;
    process.RemapProcessFd(2, &error, true);
    pid = process.CreateNoWait();
  } else {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return 3;
    Platform::ChildProgram program;
    program.path = "/bin/cat";
    program.arguments = {"cat"};
    program.descriptors = {{0, input[0]}, {1, output[1]}};
    if (Platform::StartChild(program, &pid) != 0) return 3;
    close(input[0]);
    close(output[1]);
    in = input[1];
    out = output[0];
  }
  if (pid <= 0 || !Echo(in, out)) return 4;
  Report(pid);
  close(in);
  close(out);
  if (launcher == "linex") return process.Wait() == 0 ? 0 : 5;
  return Platform::ExitStatus(Platform::WaitForChild(pid)) == 0 ? 0 : 5;
}
