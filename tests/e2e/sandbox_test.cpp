// The sandbox itself: what runs inside sees the machine the later tests rely on, the host does not
// change (every run also checks that /Library, /Applications, /System and /Volumes stay absent), the
// command runs under the sandbox's own init, and nothing it started outlives it.

#include "tests/e2e/support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

using E2E::Sandbox;

TEST(Sandbox, MachineFoldersComeFromTheStateAndTheSystemIsReadOnly) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  sandbox.Write("/Applications/Present.app/Contents/Info.plist", "x");
  const E2E::RunResult run = sandbox.Run(
      {"/bin/bash", "-c",
       "set -u; mkdir -p '/Library/Application Support/Orvelin' && echo made >/var/log/made.log &&"
       " test -e /Applications/Present.app && echo present;"
       " touch /usr/x 2>/dev/null || echo usr-read-only; touch /etc/x 2>/dev/null || echo etc-read-only;"
       " echo \"$(id -u) $HOME $(readlink /proc/self/exe) $(readlink /bin)\"; find /Volumes /System -mindepth 1 | wc -l"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "present\nusr-read-only\netc-read-only\n0 /root /usr/bin/readlink usr/bin\n0\n");
  EXPECT_TRUE(sandbox.Exists("/Library/Application Support/Orvelin"));
  EXPECT_EQ(sandbox.Read("/var/log/made.log"), "made\n");
}

TEST(Sandbox, StandInsTakeThePlaceOfSystemTools) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  sandbox.SetMode("pkexec", "refuse");
  const E2E::RunResult run =
      sandbox.Run({"/bin/bash", "-c", "systemctl reboot; pkcheck --version; echo $?; /usr/bin/pkexec /bin/true '' 'a b'; echo $?"});
  EXPECT_EQ(run.out, "0\n126\n");
  EXPECT_EQ(run.err,
            "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n");
  const std::vector<E2E::Call> calls = sandbox.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].tool, "systemctl");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"reboot"});
  EXPECT_EQ(calls[1].tool, "pkcheck");
  EXPECT_EQ(calls[2].tool, "pkexec");
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"/bin/true", "", "a b"}));
  EXPECT_EQ(calls[2].uid, 0);
  EXPECT_EQ(calls[2].parent, calls[1].parent);
}

TEST(Sandbox, UsersAreDroppedEntirely) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const E2E::RunResult run =
      sandbox.Run(E2E::Concat(E2E::AsNobody, {"/bin/sh", "-c",
                                               "id -u; id -g; id -G; touch /Library/x 2>/dev/null || echo refused; "
                                               "touch /tmp/x && echo tmp"}));
  EXPECT_EQ(run.out, "65534\n65534\n65534\nrefused\ntmp\n");
}

TEST(Sandbox, PrivateNetworkWithLoopbackAndFixedPorts) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  const std::string python = sandbox.BindPython();
  const E2E::RunResult run = sandbox.Run(
      {python, "-c",
       "import socket, os\n"
       "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
       "s.bind(('127.0.0.1', 443)); s.listen(1)\n"
       "c = socket.create_connection(('127.0.0.1', 443)); a, _ = s.accept(); c.sendall(b'hello')\n"
       "print(a.recv(5).decode(), sorted(os.listdir('/sys/class/net')) if os.path.isdir('/sys/class/net') else ['lo'])\n"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello ['lo']\n");
}

// Whether a process of the host runs with exactly the arguments `args`.
bool HostRuns(const std::vector<std::string>& args) {
  std::string wanted;
  for (const std::string& arg : args) wanted += arg + '\0';
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline == wanted) return true;
  }
  return false;
}

TEST(Sandbox, TheCommandIsTheInitsChildAndWhatItLeavesRunningEndsWithIt) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  // Two leftovers: one in a session of its own, one that ignores the hang-up.
  const E2E::RunResult run = sandbox.Run(
      {"/bin/bash", "-c",
       "echo $$ $PPID $(cat /proc/1/comm); (setsid sleep 3600.125 &); nohup sleep 3600.25 >/dev/null 2>&1 & exit 4"});
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(run.out, "2 1 sandbox_init\n");
  EXPECT_FALSE(HostRuns({"sleep", "3600.125"}));
  EXPECT_FALSE(HostRuns({"sleep", "3600.25"}));
}

// A signal sent to the sandbox script reaches the command: one with a handler ends as it chooses,
// one without ends by the signal, and the script's status says so.
TEST(Sandbox, SignalsSentToTheSandboxReachTheCommand) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    const char* signal;
    const char* trap;  // the command's handler; none when empty
    const char* out;
    int status;
  };
  const Case cases[] = {{"TERM", "echo handled; exit 3", "handled\n", 3},
                        {"INT", "", "", 130},
                        {"HUP", "", "", 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Sandbox sandbox;
    std::string command = "touch /tmp/ready; for i in $(seq 300); do sleep 0.1; done; exit 9";
    if (*c.trap) command = "trap '" + std::string(c.trap) + "' " + c.signal + "; " + command;
    const std::string ready = sandbox.Host("/tmp/ready");
    // With job control, as from a terminal: a background job of a shell without it ignores SIGINT.
    const std::string script = "set -m; " + sandbox.CommandLine({"/bin/bash", "-c", command}) +
                               " </dev/null & run=$!; until [ -e " + TestSupport::ShellQuote(ready) +
                               " ]; do sleep 0.05; done; kill -" + c.signal + " $run; wait $run; echo \"status $?\"";
    int status = -1;
    const std::string out = TestSupport::RunCommand("/bin/bash -c " + TestSupport::ShellQuote(script), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.out + std::string("status ") + std::to_string(c.status) + "\n");
  }
}

}  // namespace
