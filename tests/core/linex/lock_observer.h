#ifndef TESTS_CORE_LINEX_LOCK_OBSERVER_H
#define TESTS_CORE_LINEX_LOCK_OBSERVER_H

// Outside views of the locks this process holds on a file: another process probing them
// (lock_probe.py), and the kernel's own list.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace LockObserver {

// Another process probing the file's record locks (lock_probe.py).
class Probe {
 public:
  explicit Probe(const std::string& path)
      : child_({TestSupport::PythonPath(), "-S", TestSupport::SourcePath("tests/core/linex/lock_probe.py"), path}) {}
  std::string Ask(const std::string& command) {
    child_.Send(command);
    const std::string answer = child_.ReadLine();
    return answer.empty() ? "(no answer)" : answer;
  }
  // "free" or "busy" for a lock of the kind ('r' or 'w') on [start, start + len).
  std::string Test(char kind, long long start, long long len) {
    return Ask(std::string("probe ") + kind + " " + std::to_string(start) + " " + std::to_string(len));
  }

 private:
  TestSupport::ChildProcess child_;
};

// One pass over /proc/locks for this process and file.
inline std::vector<std::string> ReadKernelLocks(const std::string& self, const std::string& inode) {
  std::ifstream table("/proc/locks");
  std::vector<std::string> found;
  std::string line;
  while (std::getline(table, line)) {
    if (line.find("->") != std::string::npos || line.find(inode) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, kind, advisory, type, pid, device, start, end;
    fields >> number >> kind >> advisory >> type >> pid >> device >> start >> end;
    if (pid != self) continue;
    found.push_back(kind == "FLOCK" ? "FLOCK " + type : type + " " + start + " " + end);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The record and share locks this process holds on the file, as the kernel lists them in
// /proc/locks: "READ 40 59", "WRITE 0 EOF", "FLOCK WRITE", sorted. The kernel's list is read in
// pieces, so locks that other processes take meanwhile can make a line show twice or not at all:
// read until two passes agree.
inline std::vector<std::string> KernelLocks(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {"(no file)"};
  const std::string self = std::to_string(::getpid());
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::vector<std::string> previous = ReadKernelLocks(self, inode);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::string> current = ReadKernelLocks(self, inode);
    if (current == previous) return current;
    previous.swap(current);
  }
  return previous;
}

using Locks = std::vector<std::string>;

}  // namespace LockObserver

#endif
