// The installer's calls through the flat interface, made by a C program (helpers/installer_calls.c)
// against the fake agent core and agent homes of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/qel/agent_core_rig.h"
#include "tests/qel/yaml_tool.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ShellQuote;
using Strings = std::vector<std::string>;

struct CallsRun {
  std::string results;  // standard error: one line per call
  std::string log;      // standard output: the library's log
};

// Runs the calls with the agent home and, when given, "VSK_SERVERLESS".
CallsRun Calls(const std::string& home, const Strings& calls, const std::optional<std::string>& serverless = std::nullopt) {
  // Holds the redirected standard error. It must outlive the read of "results" below, because the
  // folder goes away with this object.
  const TestSupport::TempDir out;
  std::string command = "VOSSIK_HOME=" + ShellQuote(home) + " ";
  // An engaged but empty optional still sets the variable, to an empty string. Without a value,
  // `env -u` removes one inherited from the test's own environment, which could otherwise choose
  // the client.
  command += serverless ? "VSK_SERVERLESS=" + ShellQuote(*serverless) + " " : "env -u VSK_SERVERLESS ";
  command += ShellQuote(TestSupport::BinaryPath("tests/qel_installer_calls"));
  // Each call is quoted into one shell word, so characters such as "=" and ":" or an empty part
  // reach the C program unchanged.
  for (const std::string& call : calls) command += " " + ShellQuote(call);
  int status = 0;
  CallsRun run;
  // Only standard output comes back from the command; standard error goes to a file, so that
  // result lines and log lines cannot mix.
  run.log = TestSupport::RunCommand(command + " 2>" + ShellQuote(out / "results"), &status);
  run.results = TestSupport::ReadFile(out / "results");
  // The C program exits with 0 even when calls report errors, and with 2 for a call it does not
  // know. A non-zero status therefore means a mistyped call or a crash, not an expected failure.
  EXPECT_EQ(status, 0) << command << "\n" << run.results;
  return run;
}

// Builds the line that `report` in installer_calls.c prints for a failed call, so the two formats
// must change together. Error("id:8", 11, 0, "Passed buffer is too small") gives "id:8: code=11
// status=0 message=[Passed buffer is too small]" followed by the default `rest` and a newline. The
// default fits errors without a domain, code string, debug text or context; replies of the agent
// core that carry these pass their own `rest`.
std::string Error(const std::string& call, unsigned code, unsigned status, const std::string& message,
                  const std::string& rest = " domain=null code_string=null debug=null context=0") {
  return call + ": code=" + std::to_string(code) + " status=" + std::to_string(status) + " message=[" + message + "]" +
         rest + "\n";
}

const std::string NullPointer = "A null pointer was passed as an argument";

TEST(FlatInterface, InstallerLearnsTheAgentId) {
  AgentCoreRig rig;
  const CallsRun run = Calls(rig.Home(), {"connect:register_agent_tool", "id:256", "destroy"});
  // "agent-42" has 8 characters, and `needed` counts the terminator too, hence 9. The guard is the
  // byte just after the 256 given to the library; it stays "#" when nothing is written past the
  // buffer.
  EXPECT_EQ(run.results, "connect:register_agent_tool: ok\n"
                         "id=[agent-42] needed=9 guard=# id:256: ok\n"
                         "destroy: ok\n");
  EXPECT_EQ(run.log, "") << "only errors are logged";
  const std::vector<LoggedRequest> requests = rig.Requests();
  // Connecting takes three requests and reading the id one more. The check is an ASSERT because
  // `requests.back()` below needs a non-empty list.
  ASSERT_EQ(requests.size(), 4u);
  for (const LoggedRequest& request : requests)
    EXPECT_NE(std::find(request.headers.begin(), request.headers.end(), "X-Unit-Name: register_agent_tool"),
              request.headers.end());
  EXPECT_EQ(requests.back().path, "/api/agent/v1/id");
}

TEST(FlatInterface, ArgumentChecksAndBufferSizes) {
  AgentCoreRig rig;
  // The failing connects come before "connect:u" and must leave the caller's pointer alone: the C
  // program would print "OUT-CHANGED" in front of the line otherwise. The null-argument id calls
  // come after it, so that the client they pass is a real one, except in "id-null-client".
  const CallsRun run = Calls(rig.Home(), {"accessors-null", "connect-null-out", "connect:", "connect-null-unit",
                                     "destroy-null", "connect:u", "id:9", "id:8", "id:0", "id-null-needed",
                                     "id-null-buffer", "id-null-client", "destroy"});
  // The id needs 9 bytes, so "id:9" is the smallest size that works and "id:8" fails for want of
  // room for the terminator. The failed calls still report needed=9, which lets a caller allocate
  // and try again, and they leave the zeroed buffer empty.
  EXPECT_EQ(run.results, "accessors-null: free=0 context=null size=0 at=null\n" +
                             Error("connect-null-out", 1, 0, NullPointer) +
                             Error("connect:", 6, 0, "unit name must not be empty") +
                             Error("connect-null-unit", 6, 0, "unit name must not be empty") +
                             Error("destroy-null", 1, 0, NullPointer) + "connect:u: ok\n"
                             "id=[agent-42] needed=9 guard=# id:9: ok\n"
                             "id=[] needed=9 guard=# " + Error("id:8", 11, 0, "Passed buffer is too small") +
                             // size 0: the guard byte is the whole buffer, untouched
                             "id=[#] needed=9 guard=# " + Error("id:0", 11, 0, "Passed buffer is too small") +
                             Error("id-null-needed", 1, 0, NullPointer) + Error("id-null-buffer", 1, 0, NullPointer) +
                             Error("id-null-client", 1, 0, NullPointer) + "destroy: ok\n");
  // Argument checks log nothing; a buffer found too small after the request is the boundary's error.
  const std::string tooSmall = "level=err; message=qel error: \n\tError Code: 11\n\tDescription: Passed buffer is too small\n";
  // One entry each for "id:8" and "id:0".
  EXPECT_EQ(run.log, tooSmall + tooSmall);
  // The two calls with too small a buffer count as well: the size can be judged only once the id
  // has arrived.
  EXPECT_EQ(rig.Requests().size(), 6u) << "connect (3) and three ids; null arguments send nothing";
}

TEST(FlatInterface, ErrorsOfTheAgentCoreThroughTheAccessors) {
  struct Case {
    std::string name;
    std::string routes;
    Strings faults;
    std::string call;  // whose line is checked
    // Looked up as a part of the whole output, not compared with all of it.
    std::string line;
  };
  // Serves both as the reply body and as the expected message, so its spacing has to match the
  // body as it arrives. The expected line lists the context by key, "b" before "unit", with the
  // number 2 turned into text.
  const std::string forbidden =
      R"({"domain": "AGENT_CORE", "code": "FORBIDDEN", "debug": {"msg": "unit not allowed"}, "context": {"unit": "register_agent_tool", "b": 2}})";
  // Wraps the members of one reply into a route list that changes only the answer to the id
  // request, so that connecting still succeeds.
  const auto id = [](const std::string& reply) {
    return R"([{"method": "GET", "path": "/api/agent/v1/id", )" + reply + "}]";
  };
  // The error code depends on the step and the reply: a refusal while connecting gives 5, an
  // unregistered agent 14, a 500 reply 15 and a 409 reply 16. A plain-text body has no code of its
  // own, so the HTTP status stands in as the code string "409". Status 0 goes with errors that are
  // not about an HTTP status, such as a reply without an id.
  const std::vector<Case> cases = {
      {"credentials refused", R"([{"method": "POST", "path": "/idp/clients", "status": 403, "json": )" + forbidden + "}]",
       {}, "connect:register_agent_tool",
       Error("connect:register_agent_tool", 5, 403, forbidden,
             " domain=[AGENT_CORE] code_string=[FORBIDDEN] debug=[unit not allowed] context=2 b=2 "
             "unit=register_agent_tool")},
      {"not registered", id(R"("status": 404, "json": {"domain": "AGENT_CORE", "code": "AGENT_NOT_REGISTERED"})"), {},
       "id:256",
       "id=[] needed=0 guard=# " +
           Error("id:256", 14, 404, R"({"domain": "AGENT_CORE", "code": "AGENT_NOT_REGISTERED"})",
                 " domain=[AGENT_CORE] code_string=[AGENT_NOT_REGISTERED] debug=null context=0")},
      {"server error upstream", id(R"("status": 500, "json": {"domain": "UPSTREAM", "code": "DOWN"})"), {}, "id:256",
       "id=[] needed=0 guard=# " + Error("id:256", 15, 500, R"({"domain": "UPSTREAM", "code": "DOWN"})",
                                         " domain=[UPSTREAM] code_string=[DOWN] debug=null context=0")},
      {"client error", id(R"("status": 409, "raw": "busy", "content_type": "text/plain")"), {}, "id:256",
       "id=[] needed=0 guard=# " + Error("id:256", 16, 409, "busy", " domain=null code_string=[409] debug=null context=0")},
      {"reply without an id", id(R"("json": {"identity": "x"})"), {}, "id:256",
       "id=[] needed=0 guard=# " + Error("id:256", 4, 0, "Server returned an incorrect response")},
      {"HTTP/0.9 reply", "", {"http09@/idp/clients"}, "connect:register_agent_tool",
       Error("connect:register_agent_tool", 13, 0, "Received HTTP/0.9 when not allowed")},
  };
  for (const Case& c : cases) {
    AgentCoreRig rig(c.routes, c.faults);
    // Both calls run in each case. When connecting fails, the client stays null and the id call
    // adds an error line of its own, which is why the output is searched for the expected line
    // below.
    const CallsRun run = Calls(rig.Home(), {"connect:register_agent_tool", "id:256"});
    EXPECT_NE(run.results.find(c.line), std::string::npos) << c.name << "\n" << run.results;
    EXPECT_NE(run.log.find("level=err; message=qel error: \n\tError Code: "), std::string::npos) << c.name;
  }

  // No agent core at all: the connection errors are retried (on an instant clock), then given up.
  const TestSupport::TempDir empty;
  const CallsRun run = Calls(empty.path(), {"connect:register_agent_tool"});
  // The time is exact because the test program's FakeClock moves only by the library's sleeps, so
  // 15000 ms pass without real waiting. The newline belongs to the message and is printed inside
  // the brackets.
  EXPECT_EQ(run.results, Error("connect:register_agent_tool", 3, 0, "operation failed after 15000 ms, 5 retries\n"));
}

TEST(FlatInterface, ConfigurationValuesOfTheProxyWindow) {
  const TestSupport::TempDir home;
  // The first part of a path, "vossik", names this file below the agent home; the parts after it
  // are nested keys.
  const std::string file = home / "etc/vossik.yaml";
  CallsRun run = Calls(home.path(), {"set:vossik/env/http-proxy=http://p.example.test:3128",
                                "set:vossik/env/https-proxy=http://p.example.test:3129"});
  EXPECT_EQ(run.results, "set:vossik/env/http-proxy=http://p.example.test:3128: ok\n"
                         "set:vossik/env/https-proxy=http://p.example.test:3129: ok\n");
  // Read back by Python, not by the library's own parser. The second store must have kept the
  // value of the first.
  EXPECT_EQ(PythonReads(file),
            R"({"env":{"http-proxy":"http://p.example.test:3128","https-proxy":"http://p.example.test:3129"}})");

  // Deleting an absent key succeeds here because its parent "env" exists; ConfigurationErrors
  // covers the missing parent. A null value is stored as an empty string and does not remove the
  // key.
  run = Calls(home.path(), {"delete:vossik/env/https-proxy", "delete:vossik/env/absent",
                            "set-null-value:vossik/env/http-proxy"});
  EXPECT_EQ(run.results, "delete:vossik/env/https-proxy: ok\ndelete:vossik/env/absent: ok\n"
                         "set-null-value:vossik/env/http-proxy: ok\n");
  EXPECT_EQ(PythonReads(file), R"({"env":{"http-proxy":""}})");

  run = Calls(home.path(), {"set:vossik=whole"});
  EXPECT_EQ(PythonReads(file), R"("whole")") << "no parameter path: the whole document";
  run = Calls(home.path(), {"delete:vossik"});
  EXPECT_EQ(PythonReads(file), "null");
  EXPECT_EQ(run.log, "") << "nothing is logged on this path";
}

TEST(FlatInterface, ConfigurationErrors) {
  const TestSupport::TempDir home;
  // No configuration file exists yet, so the delete finds no "env". "set:=v" is split at its first
  // "=" into an empty path and the value "v".
  CallsRun run = Calls(home.path(), {"set:nothere/x=1", "set:=v", "delete:vossik/env/http-proxy", "set-null-path",
                                "delete-null-path"});
  EXPECT_EQ(run.results, Error("set:nothere/x=1", 6, 0, "'nothere/x' config name is incorrect") +
                             Error("set:=v", 6, 0, "config name is empty") +
                             Error("delete:vossik/env/http-proxy", 6, 0, "'env' parameter is not found") +
                             Error("set-null-path", 1, 0, NullPointer) + Error("delete-null-path", 1, 0, NullPointer));

  // With a regular file at "etc", no temporary file can be created in that place, and the store
  // fails with code 7.
  TestSupport::WriteFile(home / "etc", "a file where the folder should be");
  run = Calls(home.path(), {"set:vossik/env/http-proxy=x"});
  // `rfind` with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(run.results.rfind("set:vossik/env/http-proxy=x: code=7 status=0 message=[cannot create a temporary file "
                              "for '" + home / "etc/vossik.yaml" + "'",
                              0),
            0u)
      << run.results;

  std::filesystem::remove(home / "etc");
  std::filesystem::create_directories(home / "etc");
  // The bracket is never closed, so this is not valid YAML. The set has to read the present
  // document first and must stop there, before it replaces the file.
  TestSupport::WriteFile(home / "etc/vossik.yaml", "env: [\n");
  run = Calls(home.path(), {"set:vossik/env/http-proxy=x"});
  EXPECT_EQ(run.results.rfind("set:vossik/env/http-proxy=x: code=6 status=0 message=[Failed to parse config at '" +
                                  home / "etc/vossik.yaml" + "' with error: ",
                              0),
            0u)
      << run.results;
  EXPECT_EQ(TestSupport::ReadFile(home / "etc/vossik.yaml"), "env: [\n") << "left as it was";
}

TEST(FlatInterface, ServerlessSwitchChoosesTheClient) {
  // Neither an empty value nor "0" nor "abc" switches to the direct client; of the values tried
  // here only "1", below, does.
  for (const std::string value : {"0", "abc", ""}) {
    AgentCoreRig rig;
    const CallsRun run = Calls(rig.Home(), {"connect:register_agent_tool", "id:256"}, value);
    // No "destroy" call is given, so the C program releases the client itself at its end and
    // reports that as "destroy at exit".
    EXPECT_EQ(run.results, "connect:register_agent_tool: ok\nid=[agent-42] needed=9 guard=# id:256: ok\n"
                           "destroy at exit: ok\n")
        << value;
  }
  // A new rig, so that its request list holds nothing from the loop above. The results of the call
  // are ignored, since only the absence of requests matters here.
  AgentCoreRig rig;
  (void)Calls(rig.Home(), {"connect:register_agent_tool"}, std::string("1"));
  EXPECT_TRUE(rig.Requests().empty()) << "the direct client does not use the agent core";
}

}  // namespace
