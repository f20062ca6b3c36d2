/*
 * Starts real child processes through the LinuxEx launcher and checks what each one receives:
 * descriptors, environment, program lookup and exit status. Rules are registered on a Process
 * first, the start turns them into pipes, and the output is read to its end before the wait.
 * Children mostly report on themselves by printing their descriptor table or environment, which
 * the helpers parse into maps and sets. Working folder, environment and open descriptors belong to
 * the whole test process, so the tests put back or close what they change.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/create_process.h"
#include "tests/support/test_support.h"

namespace {

using LinuxEx::Process;

// Returns once every copy of the write end is closed, so a descendant that keeps one open would
// block it. A read error also ends the loop and leaves the text read so far.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

struct Outcome {
  std::string output;
  // The exit code, -1 from Wait for a child ended by a signal, or -2 when RunArgs could not start
  // one.
  int status;
};

// Starts `args` with standard output piped, reads it to the end and waits.
Outcome RunArgs(const std::vector<std::string>& args, bool merge = false) {
  Process process;
  process.SetArgs(args);
  // -2 is a value the launcher does not hand out here, so the -1 checked below must have been
  // written by RemapProcessFd.
  int out = -2;
  process.RemapProcessFd(1, &out, true);
  if (merge) process.RedirectStderrToStdout();
  EXPECT_EQ(out, -1) << "no pipe before the start";
  if (process.CreateNoWait() < 0) return {"", -2};
  // Reading comes before waiting: a child with more output than the pipe holds blocks in its
  // write, and Wait would then never return.
  std::string output = ReadAll(out);
  ::close(out);
  return {output, process.Wait()};
}

using TestSupport::ScopedVariable;

// Changes the working folder for the scope. Children inherit it, so it decides what "prog" means
// for a relative lookup.
class ScopedWorkingFolder {
 public:
  // The old folder is taken in the initializer, before the body changes it.
  explicit ScopedWorkingFolder(const std::string& path) : old_(::get_current_dir_name()) {
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~ScopedWorkingFolder() {
    EXPECT_EQ(::chdir(old_), 0);
    std::free(old_);
  }

 private:
  // Allocated with malloc by get_current_dir_name and owned here, hence free and not delete.
  char* old_;
};

// The child's descriptors as `ls -l /proc/self/fd` shows them: number -> target, without the one ls
// opens to list the folder.
std::map<int, std::string> ChildDescriptors(const std::string& listing) {
  std::map<int, std::string> fds;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    // Passes over lines without a link, such as the "total 0" heading of ls.
    if (arrow == std::string::npos) continue;
    const auto found = line.rfind(' ', arrow - 1);
    // The relay prints "4 -> pipe:[77]" with no space before the number. The position is then the
    // largest size_t, so space + 1 wraps to 0 and the length becomes arrow, which is 1 here: the
    // number is "4".
    const auto space = found == std::string::npos ? static_cast<std::size_t>(-1) : found;
    const std::string target = line.substr(arrow + 4);
    // The folder being listed shows up as a link to "/proc/<pid>/fd"; it belongs to ls and not to
    // the launcher.
    if (target.find("/fd") != std::string::npos && target.rfind("/proc/", 0) == 0) continue;
    fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = target;
  }
  return fds;
}

TEST(Launcher, ChildHoldsOnlyItsRulesAndDevNull) {
  TestSupport::TempDir dir;
  // Open descriptors of this process, inheritable or not, stay out of the child.
  const int plain = ::open((dir / "plain").c_str(), O_WRONLY | O_CREAT, 0644);
  // One descriptor is inheritable and one close-on-exec, so leaving the work to exec alone would
  // let the first through.
  const int cloexec = ::open((dir / "cloexec").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(plain, 0);
  ASSERT_GE(cloexec, 0);

  Outcome run = RunArgs({"ls", "-l", "/proc/self/fd"});
  EXPECT_EQ(run.status, 0);
  std::map<int, std::string> fds = ChildDescriptors(run.output);
  // Counted before the lookups below, because operator[] adds an empty entry for a number that is
  // absent.
  ASSERT_EQ(fds.size(), 4u) << run.output;
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:[", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2], "/dev/null");
  // The one "/dev/null" descriptor that served the standard ones stays open.
  EXPECT_EQ(fds.rbegin()->second, "/dev/null");
  // The map is ordered by number, so its last entry is the highest descriptor.
  EXPECT_GE(fds.rbegin()->first, 3);

  // Merged: standard error into the same pipe.
  run = RunArgs({"ls", "-l", "/proc/self/fd"}, true);
  fds = ChildDescriptors(run.output);
  // The target holds the pipe's inode number, so equal text means the same pipe and not merely two
  // pipes.
  EXPECT_EQ(fds[1], fds[2]);
  EXPECT_EQ(fds[0], "/dev/null");
  ::close(plain);
  ::close(cloexec);
}

// Prints "got <line>" for the line read from descriptor 5, then "<fd> -> <target>" lines, into 4.
constexpr char Relay[] = R"(
import os
line = os.read(5, 100).decode()
out = "got " + line
for name in os.listdir("/proc/self/fd"):
    try:
        out += "%s -> %s\n" % (name, os.readlink("/proc/self/fd/" + name))
    except OSError:
        pass  # the listing's own descriptor
os.write(4, out.encode())
)";

TEST(Launcher, RulesOnOtherDescriptorsInBothDirections) {
  Process process;
  process.SetArgs({TestSupport::PythonPath(), "-S", "-c", Relay});
  int toChild = -2, fromChild = -2, second = -2;
  // false makes the child's end the reading one and gives this process the writing end; true is
  // the reverse.
  process.RemapProcessFd(5, &toChild, false);
  process.RemapProcessFd(4, &fromChild, true);
  // A second rule for one descriptor is dropped; its caller learns of no pipe.
  process.RemapProcessFd(4, &second, false);
  EXPECT_EQ(second, -1);
  ASSERT_GT(process.CreateNoWait(), 0);
  // The start must not fill in the dropped rule's int either.
  EXPECT_EQ(second, -1);
  ASSERT_GE(toChild, 0);
  ASSERT_GE(fromChild, 0);
  ASSERT_EQ(::write(toChild, "hello\n", 6), 6);
  ::close(toChild);
  const std::string output = ReadAll(fromChild);
  ::close(fromChild);
  EXPECT_EQ(process.Wait(), 0);
  // "got hello\n" is 10 characters; what follows is the descriptor listing.
  ASSERT_EQ(output.substr(0, 10), "got hello\n");
  std::map<int, std::string> fds = ChildDescriptors(output.substr(10));
  EXPECT_EQ(fds[4].rfind("pipe:[", 0), 0u);
  EXPECT_EQ(fds[5].rfind("pipe:[", 0), 0u);
  EXPECT_NE(fds[4], fds[5]);
  for (int fd : {0, 1, 2}) EXPECT_EQ(fds[fd], "/dev/null") << fd;
  // 0, 1, 2, the two rules and the one "/dev/null" descriptor.
  EXPECT_EQ(fds.size(), 6u) << output;
}

TEST(Launcher, RulesBetweenAndAboveOpenDescriptorsAndBeyondTheLimit) {
  // Descriptors 3 up to at least 10 are open here, none close-on-exec.
  std::vector<int> open;
  while (open.empty() || open.back() < 10) open.push_back(::open("/dev/zero", O_RDONLY));
  // Shows that 0 to 2 were already taken, so the opened run covers the numbers from its first up
  // to at least 10.
  ASSERT_GE(open.front(), 3);
  Process process;
  process.SetArgs({"ls", "-l", "/proc/self/fd"});
  int out = -2, unused = -2;
  process.RemapProcessFd(1, &out, true);
  // 7 is in use in this process, so the pipe has to take the place of an open descriptor in the
  // child.
  process.RemapProcessFd(7, &unused, false);
  ASSERT_GT(process.CreateNoWait(), 0);
  const std::string listing = ReadAll(out);
  ::close(out);
  ::close(unused);
  EXPECT_EQ(process.Wait(), 0);
  std::map<int, std::string> fds = ChildDescriptors(listing);
  EXPECT_EQ(fds[7].rfind("pipe:[", 0), 0u) << listing;
  EXPECT_EQ(fds[1].rfind("pipe:[", 0), 0u) << listing;
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[2], "/dev/null");
  // 0, 1, 2, the rule on 7 and the one "/dev/null" descriptor; none of this process's own.
  EXPECT_EQ(fds.size(), 5u) << listing;
  for (int fd : open) ::close(fd);

  // A number the child cannot have: it ends with 127, as a failed exec does.
  Process beyond;
  beyond.SetArgs({"true"});
  int far = -2;
  // 1 << 24 is 16777216, above the descriptor limit this test counts on. The failure happens in
  // the child, after the fork, so the start still returns a pid.
  beyond.RemapProcessFd(1 << 24, &far, true);
  ASSERT_GT(beyond.CreateNoWait(), 0);
  EXPECT_EQ(ReadAll(far), "");
  ::close(far);
  EXPECT_EQ(beyond.Wait(), 127);
}

TEST(Launcher, ExitStatuses) {
  // The old text must be replaced, not appended to, even when the command prints nothing.
  std::string out = "stale";
  EXPECT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "exit 3", false, nullptr), 3);
  EXPECT_EQ(out, "");
  // $$ is the shell's own pid, so the shell kills itself and there is no exit code to return.
  EXPECT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "kill -9 $$", false, nullptr), -1);
  EXPECT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "echo only-error >&2", false, nullptr), 0);
  EXPECT_EQ(out, "") << "standard error goes to /dev/null";
  // 100000 bytes are more than a Linux pipe holds by default (65536), so this ends only if the
  // output is drained while the command runs. The last echo supplies the newline.
  EXPECT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "head -c 100000 /dev/zero | tr '\\0' a; echo", false, nullptr),
            0);
  EXPECT_EQ(out, std::string(100000, 'a') + "\n");

  // A program that cannot be executed is started all the same and ends with 127.
  Process missing;
  missing.SetArgs({"/nonexistent/program"});
  EXPECT_GT(missing.CreateNoWait(), 0);
  EXPECT_EQ(missing.Wait(), 127);
  // The first Wait has already collected the child, and the Process forgets it.
  EXPECT_EQ(missing.Wait(), -1) << "no child is known any more";

  Process signalled;
  signalled.SetArgs({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_GT(signalled.CreateNoWait(), 0);
  EXPECT_EQ(signalled.Wait(), -1);
}

// A set, since the order in which env prints its variables does not matter.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

TEST(Launcher, EnvironmentChangesInOrder) {
  ScopedVariable kept("ORVELIN_TEST_KEPT", std::string("k"));
  ScopedVariable removed("ORVELIN_TEST_REMOVED", std::string("r"));
  ScopedVariable replaced("ORVELIN_TEST_REPLACED", std::string("old"));
  ScopedVariable loader("DYLD_INSERT_LIBRARIES", std::string("/x.dylib"));
  ScopedVariable loaderPath("DYLD_LIBRARY_PATH", std::string("/old"));
  // A bare name removes a variable, "name=value" sets it, with an empty value allowed, and nullptr
  // ends the list.
  const char* changes[] = {"ORVELIN_TEST_REMOVED",
                           "ORVELIN_TEST_REPLACED=first",
                           "ORVELIN_TEST_NEW=",
                           "ORVELIN_TEST_REPLACED=second",  // the later change of a name counts
                           "",                              // ignored
                           "=nameless",                     // ignored
                           "ORVELIN_TEST_NEVER_SET",        // a removal of nothing
                           "DYLD_LIBRARY_PATH=/given",
                           nullptr};
  std::string out;
  // true asks for the loader variables to be cleared: the inherited DYLD_INSERT_LIBRARIES goes,
  // while DYLD_LIBRARY_PATH comes back with the value given in the changes.
  ASSERT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "env", true, changes), 0);
  const std::set<std::string> env = Lines(out);
  EXPECT_TRUE(env.count("ORVELIN_TEST_KEPT=k"));
  EXPECT_TRUE(env.count("ORVELIN_TEST_REPLACED=second"));
  EXPECT_TRUE(env.count("ORVELIN_TEST_NEW="));
  EXPECT_TRUE(env.count("DYLD_LIBRARY_PATH=/given")) << "an explicit setting wins over the clearing";
  for (const std::string& line : env) {
    // rfind with position 0 looks only at the start of the line, so 0 means the line begins with
    // that text.
    EXPECT_NE(line.rfind("ORVELIN_TEST_REMOVED=", 0), 0u);
    EXPECT_NE(line.rfind("ORVELIN_TEST_NEVER_SET", 0), 0u);
    EXPECT_NE(line.rfind("DYLD_INSERT_LIBRARIES=", 0), 0u);
    EXPECT_NE(line.rfind("=nameless", 0), 0u);
  }
  // Without clearing, the loader variables pass.
  ASSERT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "env", false, nullptr), 0);
  EXPECT_TRUE(Lines(out).count("DYLD_INSERT_LIBRARIES=/x.dylib"));
}

TEST(Launcher, ErrorReportFileNeverReachesAChild) {
  ScopedVariable report("ORVELIN_ERROR_REPORT_FILE", std::string("/tmp/report"));
  // The name is both inherited and set explicitly; neither way may bring it into the child.
  const char* setting[] = {"ORVELIN_ERROR_REPORT_FILE=/tmp/other", nullptr};
  std::string out;
  ASSERT_EQ(LinuxEx::CreateProcessWaitCollectOut(out, "env", false, setting), 0);
  EXPECT_EQ(out.find("ORVELIN_ERROR_REPORT_FILE"), std::string::npos) << out;
  Outcome run = RunArgs({"env"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("ORVELIN_ERROR_REPORT_FILE"), std::string::npos);
  // Guards the check above, which an empty output would also pass.
  EXPECT_NE(run.output.find("PATH="), std::string::npos) << "the rest is inherited";
}

TEST(Launcher, InputAndOutputPipesOfACommandLine) {
  // On entry these name the child's descriptors; after a successful start they hold this process's
  // ends of the two pipes.
  int input = 0, output = 1;
  const int pid = LinuxEx::CreateProcessNoWait("tr a-z A-Z", false, &input, &output, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_GE(input, 0);
  ASSERT_GE(output, 0);
  // The write end is closed right after this, since tr ends only at end of input and ReadAll would
  // otherwise wait forever.
  ASSERT_EQ(::write(input, "piped text", 10), 10);
  ::close(input);
  EXPECT_EQ(ReadAll(output), "PIPED TEXT");
  ::close(output);
  int status = 0;
  // Only a pid is returned here, with no Process to wait for it, so the caller has to collect the
  // child itself.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The same descriptor twice: nothing is started, the ints stay.
  input = output = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LinuxEx::CreateProcessNoWait("true", false, &input, &output, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fd of input and output should be different"),
            std::string::npos);
  EXPECT_EQ(input, 1);
  EXPECT_EQ(output, 1);
}

TEST(Launcher, MisuseIsReportedAsAssertions) {
  // Neither a command line nor arguments are set, so there is nothing to start.
  Process empty;
  testing::internal::CaptureStderr();
  EXPECT_EQ(empty.CreateNoWait(), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("both cmdline and args is set or empty"), std::string::npos);

  int out = -2;
  {
    Process forgotten;
    forgotten.SetArgs({"/bin/sh", "-c", "exit 0"});
    forgotten.RemapProcessFd(1, &out, true);
    const int pid = forgotten.CreateNoWait();
    ASSERT_GT(pid, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(forgotten.CreateNoWait(), pid) << "the running child, nothing new";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("process already running"), std::string::npos);
    // This capture begins inside the scope and is read after it, so that it holds what the
    // destructor prints.
    testing::internal::CaptureStderr();
  }
  // The destructor waited for the child.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Wait() method is not called"), std::string::npos);
  // Fails with ECHILD only when no child is left at all; a running one would give 0 and an
  // uncollected one its pid. Earlier tests must therefore have collected theirs too.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::close(out);
}

// PATH search: each case makes folders with programs that print their folder, sets PATH and the
// working folder, and runs "prog".
TEST(Launcher, PathSearch) {
  TestSupport::TempDir dir;
  auto program = [&](const std::string& folder, const std::string& body, mode_t mode) {
    ::mkdir((dir / folder).c_str(), 0755);
    const std::string path = dir / (folder + "/prog");
    TestSupport::WriteFile(path, body);
    ::chmod(path.c_str(), mode);
  };
  program("a", "#!/bin/sh\necho a\n", 0755);
  program("b", "#!/bin/sh\necho b\n", 0755);
  program("cwd", "#!/bin/sh\necho cwd\n", 0755);
  program("noexec", "#!/bin/sh\necho noexec\n", 0644);
  // Executable but without "#!", so exec refuses the format. The search stops there with 127 and
  // does not go on to b or hand the file to a shell.
  program("badformat", "echo this file has no interpreter line\n", 0755);
  // The file is replaced by a folder of the same name, which has execute permission but cannot be
  // run.
  program("folder", "", 0755);
  ::unlink((dir / "folder/prog").c_str());
  ::mkdir((dir / "folder/prog").c_str(), 0755);
  const std::string a = dir / "a", b = dir / "b", missing = dir / "missing";

  const struct {
    const char* name;
    // No value means PATH is unset, which differs from an empty string: unset searches the system
    // folders, empty means the working folder.
    std::optional<std::string> path;
    std::string program;
    std::string output;  // empty: exit 127
  } cases[] = {
      {"first element wins", a + ":" + b, "prog", "a\n"},
      {"missing folders are passed", missing + ":" + b, "prog", "b\n"},
      {"no permission goes on", dir / "noexec:" + b, "prog", "b\n"},
      {"a folder of that name goes on", dir / "folder:" + b, "prog", "b\n"},
      {"a bad format ends the search", dir / "badformat:" + b, "prog", ""},
      {"a leading colon is the working folder", ":" + b, "prog", "cwd\n"},
      {"a double colon is the working folder", missing + "::" + b, "prog", "cwd\n"},
      {"an empty PATH is the working folder", std::string(), "prog", "cwd\n"},
      {"a trailing colon adds nothing", missing + ":", "prog", ""},
      {"not found", missing, "prog", ""},
      {"a name with a slash is not searched", a, "./prog", "cwd\n"},
      {"an absolute name", missing, b + "/prog", "b\n"},
      {"an empty name", a, "", ""},
      {"unset: the system folders only", std::nullopt, "prog", ""},
      {"unset: system programs are found", std::nullopt, "true", "true"},
  };
  // This folder has its own "prog", so "cwd" is printed exactly when a lookup reaches it. With
  // "missing::b" the empty middle element comes before b and wins; with "missing:" it is not
  // reached and the result is 127.
  ScopedWorkingFolder cwd(dir / "cwd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in this process before the start and limited to one case, so no case sees the PATH of
    // another.
    ScopedVariable path("PATH", c.path);
    Outcome run = RunArgs({c.program});
    // "true" is a marker, not expected text: that program prints nothing, so only its status is
    // checked.
    if (c.output == "true") {
      EXPECT_EQ(run.status, 0);
    } else if (c.output.empty()) {
      EXPECT_EQ(run.status, 127);
      EXPECT_EQ(run.output, "");
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, c.output);
    }
  }
}

}  // namespace
