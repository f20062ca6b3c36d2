// The installer's proxy settings window, in the real installer in the sandbox: what it shows from the
// registry or nowhere, the port range Save accepts, and what Save writes to the registry (read with
// Python's XML parser), to the agent core's configuration (read with PyYAML) and to launchctl.

#include <gtest/gtest.h>

#include "tests/e2e/windows/windowed_run.h"

namespace {

using E2E::Call;
using E2E::Concat;
using E2E::Sandbox;
using Strings = std::vector<std::string>;

using E2E::GlobalKeyFile;
constexpr char VossikConfig[] = "/Library/Application Support/Orvelin/Agent/etc/vossik.yaml";
constexpr char Plist[] = "/Library/LaunchDaemons/com.orvelin.vossik.plist";

const Strings OpenWindow = {"wait-shown installButton", "click proxySettingsItem", "wait-shown ProxySettingsWindow"};

// The agent core's proxy keys: "http=... https=..." ("-" for a missing key), by PyYAML.
std::string ProxyKeys(const Sandbox& sandbox) {
  if (!sandbox.Exists(VossikConfig)) return "(no file)";
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "read.py",
                         "import sys, yaml\n"
                         "env = (yaml.safe_load(open(sys.argv[1])) or {}).get('env') or {}\n"
                         "print('http=%s https=%s' % (env.get('http-proxy', '-'), env.get('https-proxy', '-')))\n");
  return TestSupport::RunCommand(TestSupport::Python(TestSupport::PythonImports::InstalledPackages) + " " +
                                 TestSupport::ShellQuote(dir / "read.py") + " " +
                                 TestSupport::ShellQuote(sandbox.Host(VossikConfig)));
}

std::string Registry(const Sandbox& sandbox, const char* name) { return E2E::RegistryValues(sandbox, GlobalKeyFile, name); }

Strings LaunchctlCalls(const Sandbox& sandbox) {
  Strings calls;
  for (const Call& call : sandbox.Calls("launchctl")) {
    std::string line;
    for (const std::string& arg : call.args) line += (line.empty() ? "" : " ") + arg;
    calls.push_back(line);
  }
  return calls;
}

TEST(ProxyWindow, SavesTheCheckedPortToTheRegistryTheAgentCoreAndTheService) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  E2E::PlaceWindowedInstaller(sandbox);
  // No proxy anywhere: the box off, port 80, the fields disabled, Save enabled.
  E2E::WindowedResult result = E2E::RunWindowed(
      sandbox, Concat(OpenWindow, {"report UseProxyCheckBox", "report ProxyAddressText", "report ProxyPortText", "report SaveButton",
                                   "shot ProxySettingsWindow /tmp/shots/installer-proxy-empty.png",
                                   "click UseProxyCheckBox", "report SaveButton",  // on, without an address
                                   "type ProxyAddressText proxy.example", "report SaveButton",
                                   "type ProxyPortText 0", "report SaveButton",
                                   "type ProxyPortText 65536", "report SaveButton",
                                   "type ProxyPortText 65535", "report SaveButton",
                                   "type ProxyLoginText alice", "type ProxyPasswordText s3cr",
                                   "shot ProxySettingsWindow /tmp/shots/installer-proxy-filled.png",
                                   "click SaveButton", "wait-hidden ProxySettingsWindow", "close window"}));
  EXPECT_EQ(result.run.status, 0) << result.run.err;
  EXPECT_EQ(result.lines, (Strings{"UseProxyCheckBox QCheckBox visible=1 enabled=1 text=Use HTTP proxy checked=0",
                                   "ProxyAddressText QLineEdit visible=1 enabled=0 text=",
                                   "ProxyPortText QLineEdit visible=1 enabled=0 text=80",
                                   "SaveButton QPushButton visible=1 enabled=1 text=Save checked=0",
                                   "SaveButton QPushButton visible=1 enabled=0 text=Save checked=0",
                                   "SaveButton QPushButton visible=1 enabled=1 text=Save checked=0",
                                   "SaveButton QPushButton visible=1 enabled=0 text=Save checked=0",
                                   "SaveButton QPushButton visible=1 enabled=0 text=Save checked=0",
                                   "SaveButton QPushButton visible=1 enabled=1 text=Save checked=0"}));
  EXPECT_EQ(Registry(sandbox, "Enabled"), "registry Global ['Tdword:\"1\"']\n");
  EXPECT_EQ(Registry(sandbox, "Host"), "registry Global ['TString:\"proxy.example\"']\n");
  EXPECT_EQ(Registry(sandbox, "Port"), "registry Global ['Tdword:\"65535\"']\n");
  EXPECT_EQ(ProxyKeys(sandbox), "http=alice:s3cr@proxy.example:65535 https=alice:s3cr@proxy.example:65535\n");
  EXPECT_EQ(LaunchctlCalls(sandbox), (Strings{std::string("unload ") + Plist, std::string("load ") + Plist}));
  const std::string log = E2E::InstallLog(sandbox);
  EXPECT_NE(log.find("Saving HTTP proxy configuration: host=<proxy.example> port=<65535> login=<alice> password=<****>\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Starting vossik service: running <launchctl load /Library/LaunchDaemons/com.orvelin.vossik.plist 2>&1>\n"
                     "Done with status: 0, output:\n\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
  // No legacy agent: its reader's error (at start-up and when the window loads) ends its own line, so
  // the next entry starts one.
  const std::string legacyEnd = "| $module: onramp_macia64_43461";
  for (std::size_t at = log.find(legacyEnd); at != std::string::npos; at = log.find(legacyEnd, at + 1))
    EXPECT_EQ(log.substr(at + legacyEnd.size(), 1), "\n") << log.substr(at, 200);
  EXPECT_TRUE(E2E::HasEntry(TestSupport::LogEntries(log, "Onramp").value_or(Strings{}),
                            "Done writing onboarding option (true) into registry.\n")) << log;
  EXPECT_NE(log.find(legacyEnd + "\nproxy window loaded\n"), std::string::npos) << log;

  // The next start shows the registry's proxy; Save with the box off turns it off, deletes both keys
  // and keeps the login; a failing launchctl is only logged.
  sandbox.SetMode("launchctl", "fail");
  result = E2E::RunWindowed(sandbox, Concat(OpenWindow, {"report UseProxyCheckBox", "report ProxyAddressText",
                                                         "report ProxyPortText", "report ProxyLoginText", "report SaveButton",
                                                         "click UseProxyCheckBox", "report ProxyAddressText", "report SaveButton",
                                                         "click SaveButton", "wait-hidden ProxySettingsWindow", "close window"}));
  EXPECT_EQ(result.run.status, 0) << result.run.err;
  EXPECT_EQ(result.lines, (Strings{"UseProxyCheckBox QCheckBox visible=1 enabled=1 text=Use HTTP proxy checked=1",
                                   "ProxyAddressText QLineEdit visible=1 enabled=1 text=proxy.example",
                                   "ProxyPortText QLineEdit visible=1 enabled=1 text=65535",
                                   "ProxyLoginText QLineEdit visible=1 enabled=1 text=alice",
                                   "SaveButton QPushButton visible=1 enabled=1 text=Save checked=0",
                                   "ProxyAddressText QLineEdit visible=1 enabled=0 text=proxy.example",
                                   "SaveButton QPushButton visible=1 enabled=1 text=Save checked=0"}));
  EXPECT_EQ(Registry(sandbox, "Enabled"), "registry Global ['Tdword:\"0\"']\n");
  EXPECT_EQ(ProxyKeys(sandbox), "http=- https=-\n");
  EXPECT_EQ(LaunchctlCalls(sandbox).size(), 4u);
  const std::string second = E2E::InstallLog(sandbox);
  EXPECT_NE(second.find("Saving HTTP proxy configuration: host=<> port=<65535> login=<alice> password=<****>\n"),
            std::string::npos) << second;
  EXPECT_NE(second.find("Done with status: 5, output:\nunload failed: 5: Input/output error\nStarting vossik service:"),
            std::string::npos) << second;
  EXPECT_EQ(second.find("s3cr"), std::string::npos);
}

// The environment's https proxy: the address field shows it with its scheme, and Save keeps it, in
// the registry's "Host" (shown so again at the next start) and in front of the agent core's value,
// where the registration client reads it; the install log's line shows the address as the field does.
TEST(ProxyWindow, AnHttpsProxyKeepsItsSchemeWhenSaved) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  E2E::PlaceWindowedInstaller(sandbox);
  const E2E::WindowedResult result =
      E2E::RunWindowed(sandbox,
                       Concat(OpenWindow, {"report UseProxyCheckBox", "report ProxyAddressText", "report ProxyPortText",
                                           "click SaveButton", "wait-hidden ProxySettingsWindow", "close window"}),
                       {}, {"/usr/bin/env", "https_proxy=https://alice:PWenv9@127.0.0.1:3199"});
  EXPECT_EQ(result.run.status, 0) << result.run.err;
  EXPECT_EQ(result.lines, (Strings{"UseProxyCheckBox QCheckBox visible=1 enabled=1 text=Use HTTP proxy checked=1",
                                   "ProxyAddressText QLineEdit visible=1 enabled=1 text=https://127.0.0.1",
                                   "ProxyPortText QLineEdit visible=1 enabled=1 text=3199"}));
  EXPECT_EQ(Registry(sandbox, "Host"), "registry Global ['TString:\"https://127.0.0.1\"']\n");
  EXPECT_EQ(ProxyKeys(sandbox), "http=https://alice:PWenv9@127.0.0.1:3199 https=https://alice:PWenv9@127.0.0.1:3199\n");
  const std::string log = E2E::InstallLog(sandbox);
  EXPECT_NE(log.find("Saving HTTP proxy configuration: host=<https://127.0.0.1> port=<3199> login=<alice> password=<******>\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("PWenv9"), std::string::npos) << log;

  // The next start shows the registry's proxy as it was saved.
  const E2E::WindowedResult next = E2E::RunWindowed(
      sandbox, Concat(OpenWindow, {"report ProxyAddressText", "click CancelButton", "wait-hidden ProxySettingsWindow",
                                   "close window"}));
  EXPECT_EQ(next.run.status, 0) << next.run.err;
  EXPECT_EQ(next.lines, Strings{"ProxyAddressText QLineEdit visible=1 enabled=1 text=https://127.0.0.1"});
}

TEST(ProxyWindow, CancelAndTheTitleBarSaveNothingAndKeepWhatWasTyped) {
  E2E_REQUIRE_SANDBOX();
  Sandbox sandbox;
  E2E::PlaceWindowedInstaller(sandbox);
  const E2E::WindowedResult result = E2E::RunWindowed(
      sandbox, Concat(OpenWindow, {"click UseProxyCheckBox", "type ProxyAddressText typed.example", "click CancelButton",
                                   "wait-hidden ProxySettingsWindow", "click proxySettingsItem", "wait-shown ProxySettingsWindow",
                                   "report ProxyAddressText", "close ProxySettingsWindow",
                                   // the modal run ended: the main window answers again
                                   "wait-hidden ProxySettingsWindow", "click proxySettingsItem", "wait-shown ProxySettingsWindow",
                                   "report UseProxyCheckBox", "click CancelButton", "wait-hidden ProxySettingsWindow", "close window"}));
  EXPECT_EQ(result.run.status, 0) << result.run.err;
  EXPECT_EQ(result.lines, (Strings{"ProxyAddressText QLineEdit visible=1 enabled=1 text=typed.example",
                                   "UseProxyCheckBox QCheckBox visible=1 enabled=1 text=Use HTTP proxy checked=1"}));
  EXPECT_TRUE(LaunchctlCalls(sandbox).empty());
  EXPECT_EQ(Registry(sandbox, "Host"), "registry Global []\n");
  EXPECT_FALSE(sandbox.Exists(VossikConfig));
  EXPECT_EQ(E2E::InstallLog(sandbox).find("Saving HTTP proxy"), std::string::npos);
}

}  // namespace
