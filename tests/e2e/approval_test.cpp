// The enrollment approval page after a silent registration: the agent id from the fake agent core
// (tests/rigs/fake_agent_core.py on the agent's socket in the sandbox), the page opened by the
// desktop opener's stand-in as the user who started the installer, never as root.

#include <gtest/gtest.h>

#include "tests/e2e/support/sandbox.h"
#include "tests/support/test_support.h"

namespace {

using E2E::Call;
using E2E::RunResult;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

// Runs "engine_probe approval ADDRESS TOKEN" beside the fake agent core (with the routes of
// /rigs/routes.json when present).
constexpr char Script[] = R"(python=$1 probe=$2
shift 2
routes=()
[[ -f /rigs/routes.json ]] && routes=(--routes /rigs/routes.json)
coproc CORE { exec "$python" -S /src/rigs/fake_agent_core.py --log /rigs/core.log "${routes[@]}" \
  --socket "/Library/Application Support/Orvelin/Agent/var/run/vossik/vossik.sock"; }
core=$CORE_PID
read -r _ <&"${CORE[0]}" || exit 125
"$probe" approval "$@"
status=$?
# The opener runs on its own: when one is awaited, it gets the time to end before the sandbox does.
if [[ -e /rigs/await-opener ]]; then
  for ((i = 0; i < 200; i++)); do
    grep -qsa xdg-open /rigs/calls.log && ! grep -qsx xdg-open /proc/[0-9]*/comm && break
    sleep 0.05
  done
fi
kill "$core"
wait "$core" 2>/dev/null
exit "$status")";

struct Outcome {
  RunResult run;
  std::vector<Call> opened;
  Strings got;  // what the opener got of its caller, its own script left out
  Strings log;
};

Outcome Approve(const std::string& address, const Strings& environment, const std::string& routes = "",
                bool opens = false) {
  Sandbox sandbox;
  if (opens) sandbox.Write("/rigs/await-opener", "");
  const std::string probe = E2E::PlaceEngineProbe(sandbox);
  const std::string python = sandbox.BindPython();
  sandbox.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
  if (!routes.empty()) sandbox.Write("/rigs/routes.json", routes);
  Outcome outcome;
  outcome.run = sandbox.Run({"/bin/bash", "-c", Script, "bash", python, probe, address, "a b/c?d&e"}, environment);
  outcome.opened = sandbox.Calls("xdg-open");
  if (sandbox.Exists("/rigs/xdg-open.fds"))
    for (const std::string& line : TestSupport::SplitLines(sandbox.Read("/rigs/xdg-open.fds")))
      if (line.rfind("fd ", 0) != 0 || line.substr(line.find(' ', 3)) != " /usr/bin/xdg-open") outcome.got.push_back(line);
  outcome.log = TestSupport::LogEntries(outcome.run.err, "engine_probe").value_or(Strings{"(no log) " + outcome.run.err});
  return outcome;
}

constexpr char HiddenUrl[] = "https://127.0.0.1/ui/approve_reg?enrollment_token=******&agent_id=agent-42\n";

TEST(ApprovalPage, OpenedForTheUserWhoStartedTheInstaller) {
  E2E_REQUIRE_SANDBOX();
  const Outcome outcome = Approve("https://127.0.0.1", {"PKEXEC_UID=65534"}, "", true);
  EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
  ASSERT_EQ(outcome.opened.size(), 1u) << outcome.run.err;
  EXPECT_EQ(outcome.opened[0].uid, 65534);
  EXPECT_EQ(outcome.opened[0].args,
            Strings{"https://127.0.0.1/ui/approve_reg?enrollment_token=a%20b%2Fc%3Fd%26e&agent_id=agent-42"});
  EXPECT_EQ(outcome.log, Strings{std::string("Opening enrollment status URL in browser: ") + HiddenUrl});
  // The user's browser gets nothing of root's: not its log on standard error, no other descriptor, no
  // blocked or ignored signal.
  EXPECT_EQ(outcome.got, (Strings{"call", "fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null",
                                  "SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
}

TEST(ApprovalPage, NeverOpenedByRootOrForAnotherKindOfAddress) {
  E2E_REQUIRE_SANDBOX();
  struct Case {
    std::string address;
    Strings environment;
    std::string routes;
    Strings log;
  };
  const Case cases[] = {
      // Root without a user who asked for the elevation: no browser runs.
      {"https://127.0.0.1", {}, "",
       {std::string("Opening enrollment status URL in browser: ") + HiddenUrl,
        "NSWorkspace openURL failed for enrollment status URL\n"}},
      {"file:///etc/passwd", {"PKEXEC_UID=65534"}, "",
       {"Cannot open enrollment status: the registration address is not an https address\n"}},
      {"javascript:alert(1)//https://", {"PKEXEC_UID=65534"}, "",
       {"Cannot open enrollment status: the registration address is not an https address\n"}},
      // Only https, and only without user information, which would name another host.
      {"http://127.0.0.1", {"PKEXEC_UID=65534"}, "",
       {"Cannot open enrollment status: the registration address is not an https address\n"}},
      {"HTTP://127.0.0.1:80@evil.example", {"PKEXEC_UID=65534"}, "",
       {"Cannot open enrollment status: the registration address is not an https address\n"}},
      {"https://127.0.0.1:80@evil.example", {"PKEXEC_UID=65534"}, "",
       {"Cannot open enrollment status: the registration address carries user information\n"}},
      {"https://127.0.0.1", {"PKEXEC_UID=65534"}, R"([{"method": "GET", "path": "/api/agent/v1/id", "json": {"id": ""}}])",
       {"Cannot open enrollment status: agent ID not yet available\n"}},
      {"https://127.0.0.1", {"PKEXEC_UID=65534"}, R"([{"method": "GET", "path": "/api/agent/v1/id", "status": 500, "json": {}}])",
       {"Cannot open enrollment status: failed to get agent ID\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.routes);
    const Outcome outcome = Approve(c.address, c.environment, c.routes);
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_TRUE(outcome.opened.empty());
    EXPECT_EQ(outcome.log, c.log);
  }
}

}  // namespace
