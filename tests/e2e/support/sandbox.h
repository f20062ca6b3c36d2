#ifndef TESTS_E2E_SUPPORT_SANDBOX_H
#define TESTS_E2E_SUPPORT_SANDBOX_H

// The end-to-end sandbox (tests/e2e/sandbox.sh) for tests: a throw-away machine whose own folders
// (/Library, /Applications, /System, /Volumes, /var/log, /var/tmp, /tmp) and stand-in records (/rigs)
// live in a state folder of the test, so the test sets the machine up before a run and reads what the
// run left behind.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace E2E {

// The words that run the command after them as nobody: user and group 65534, no other groups.
inline const std::vector<std::string> AsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// `first`, then `second`: a command after the words that run it, arguments after a command.
std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second);

// Inside the machine: the install log of a run as root, and the key file of "SOFTWARE\Orvelin\Global".
constexpr char InstallLogPath[] = "/var/log/orvelin_install.log";
constexpr char GlobalKeyFile[] = "/Library/Application Support/Orvelin/Registry/Global.config";

// A windowed run's environments in which no window can be shown, with the reason the program gives.
struct NoDisplay {
  std::vector<std::string> environment;
  std::string why;
};
inline const std::vector<NoDisplay> NoDisplayCases = {
    {{}, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
    {{"DISPLAY=:97"}, "cannot connect to the display \":97\""},  // nothing listens in the sandbox
    // A named display or plugin is tried as the window system would use it.
    {{"WAYLAND_DISPLAY=wayland-9"}, "no display (DISPLAY is not set)"},
    {{"QT_QPA_PLATFORM=xcb"}, "no display (DISPLAY is not set)"},
    {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:97"}, "cannot connect to the display \":97\""},
    {{"QT_QPA_PLATFORM=nosuchplugin;xcb"}, "no window system plugin \"nosuchplugin\"; no display (DISPLAY is not set)"},
    // A plugin that is there but fails to start, as it starts or at the first window, says so in its
    // own words. Its devices are named absent, so that no machine's devices decide.
    {{"QT_QPA_PLATFORM=eglfs", "QT_QPA_EGLFS_INTEGRATION=none", "QT_QPA_EGLFS_FB=/nonexistent",
      "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"},
     "the window system \"eglfs\" cannot start: EGLFS: Can't continue without a display"},
    {{"QT_QPA_PLATFORM=linuxfb:fb=/nonexistent"},
     "the window system \"linuxfb\" cannot start: Cannot create window: no screens available"},
    {{"QT_QPA_PLATFORM=minimalegl", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"},
     "the window system \"minimalegl\" cannot start: EGL error"},
    // The environment's names are quoted escaped: they write no line of their own.
    {{"DISPLAY=:97\n2026-01-01 00:00:00 FORGED"}, "cannot connect to the display \":97\\n2026-01-01 00:00:00 FORGED\""},
};

// Displays whose server accepts a connection and never gives all the window system needs before its
// first window (tests/rigs/silent_x_server.py in the sandbox), with the display the program is given.
// The program ends with status 1 and says Silence() before the server ends the connection, 10 s after
// accepting it.
struct SilentDisplay {
  std::string name;
  std::string address;  // where the server listens
  std::string mode;     // of the server
  std::string display;
  bool wayland = false;  // a Wayland socket in /tmp, else an X display

  std::vector<std::string> Environment() const {
    if (!wayland) return {"DISPLAY=" + display};
    return {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=/tmp"};
  }
  std::string Silence() const {
    return std::string(wayland ? "the Wayland display" : "the display") + " \"" + display + "\" does not answer";
  }
};
inline const std::vector<SilentDisplay> SilentDisplayCases = {
    {"a local server that never answers", "unix:/tmp/.X11-unix/X77", "silent", ":77"},
    {"a local server that answers the start with one byte", "unix:/tmp/.X11-unix/X78", "one-byte", ":78"},
    // As X forwarded over ssh ("localhost:10") is when the other end has gone.
    {"a TCP server that never answers", "tcp:127.0.0.1:6005", "silent", "127.0.0.1:5"},
    // The window system connects anew, after the check.
    {"a server that answers the first connection only", "unix:/tmp/.X11-unix/X79", "first-only", ":79"},
    // Answers that stop part way, in the setup reply's data.
    {"a local server that stops after 2,000 bytes of its answer", "unix:/tmp/.X11-unix/X81", "partial:2000", ":81"},
    {"a local server that stops after 30,000 bytes of its answer", "unix:/tmp/.X11-unix/X82", "partial:30000", ":82"},
    // Answers every connection, ends the watch's first one after its connection was answered, and is
    // silent to the window system and to the watch's next.
    {"a server that ends the watch's first connection and answers nothing more", "unix:/tmp/.X11-unix/X83",
     "end-watch", ":83"},
    // The window system's Wayland plugin, named; the socket takes connections.
    {"a Wayland socket that never answers", "unix:/tmp/wayland-77", "silent", "wayland-77", true},
};

// Slow starts beside a display server that answers (BesideXServer): the program's own waits are no
// silence of the server's, and the run goes on.
struct SlowStart {
  std::string name;
  // A stand-in for dbus-launch, which the session bus's first use runs while the window system starts
  // (a shell script's body), when not empty. It leaves /tmp/bus-launched behind.
  std::string sessionBusLaunch;
  // The mode of a rig in front of the server (tests/rigs/silent_x_server.py with the server behind it),
  // whose display the program is given, when not empty.
  std::string displayRig;

  // The rig refuses a connection of the watch's with a reason that holds a forged line.
  bool RefusesTheWatch() const { return displayRig == "end-watch-refuse"; }
};
inline const std::vector<SlowStart> SlowStartCases = {
    {"a quick start", "", ""},
    {"a session bus that takes 6 s to start", "sleep 6; exit 1", ""},
    // The watch connects again, and is answered; or refused, as by a server at its client limit, which
    // serves the window system all the same.
    {"a server that ends the watch's first connection, beside a session bus that takes 6 s to start",
     "sleep 6; exit 1", "end-watch"},
    {"a server that ends the watch's first connection and refuses every later one, beside a session bus that takes "
     "6 s to start",
     "sleep 6; exit 1", "end-watch-refuse"},
};

// Why the sandbox cannot be made on this machine (not root, namespaces refused); none when it can.
std::optional<std::string> SandboxUnavailable();

// Skips the current test, with the reason, when the sandbox cannot be made.
#define E2E_REQUIRE_SANDBOX()                                                            \
  do {                                                                                   \
    if (const std::optional<std::string> why = ::E2E::SandboxUnavailable())              \
      GTEST_SKIP() << "the end-to-end sandbox cannot be made here: " << *why;           \
  } while (false)

// One recorded call of a stand-in.
struct Call {
  std::string tool;
  long parent = 0;  // process id of its caller
  long uid = 0;
  std::vector<std::string> args;
};

struct RunResult {
  int status = -1;  // exit status: the command's, 128 + N when signal N ended it
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  Sandbox();

  // The host path of `inside`, a path below one of the machine's own folders or /rigs.
  std::string Host(const std::string& inside) const;
  // Writes a file (and its missing folders) inside the machine.
  void Write(const std::string& inside, const std::string& content) const;
  void MakeFolder(const std::string& inside) const;
  // Copies a host file inside the machine (its missing folders made), with its permissions.
  void Copy(const std::string& host, const std::string& inside) const;
  bool Exists(const std::string& inside) const;
  std::string Read(const std::string& inside) const;

  // A host file or folder that runs will see, read-only, at `inside` (once, however often it is asked).
  void Bind(const std::string& host, const std::string& inside);
  // A folder of further stand-ins laid over /usr/bin, before the shared ones.
  void AddStandins(const std::string& host);
  // What a stand-in answers from now on (its first mode when never set).
  void SetMode(const std::string& tool, const std::string& mode) const;
  // The target system's version, as its system version file gives it.
  void SetSystemVersion(const std::string& version) const;

  // The Python interpreter CMake found, made available at its own path inside; returns that path.
  std::string BindPython();
  // A host folder of this sandbox's for files that runs see through Bind (it is not inside).
  const std::string& Scratch() const { return output_.path(); }

  // The shell command line that runs `command` in the sandbox with the variables of `environment`.
  std::string CommandLine(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) const;
  // Runs `command` as root in the sandbox with the variables NAME=VALUE of `environment`. Fails the
  // test when the host's machine folders appear.
  RunResult Run(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) const;

  // The stand-in calls recorded so far, in order; of one tool only.
  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& tool) const;

 private:
  TestSupport::TempDir state_;
  TestSupport::TempDir output_;
  std::vector<std::string> options_;
};

// The lines of `text` that another text forged: a line of its own that starts with a forged start,
// and any byte that moves a terminal's cursor or ends a line in a log reader's eyes.
std::vector<std::string> ForgedLines(const std::string& text, const std::vector<std::string>& forgedStarts);

// Whether one of the log entries `entries` begins with `text`.
bool HasEntry(const std::vector<std::string>& entries, const std::string& text);

// The SHA-256 of a host file in lower-case hexadecimal and a line feed, by Python's hashlib.
std::string Sha256(const std::string& path);

// The install log's rule for a run as root, whatever the umask and whatever rights an existing log
// had: the umask, the mode of a log already there (-1: none, else it holds "earlier\n"), and the mode
// the log has after the run.
struct InstallLogMode {
  const char* umask;
  int existing;
  unsigned mode;
};
inline const std::vector<InstallLogMode> InstallLogModeCases = {
    {"000", -1, 0644}, {"077", -1, 0644}, {"022", 0666, 0644}, {"000", 0620, 0600}, {"022", 0600, 0600}};

// The command that runs `program` in `sandbox` beside the case's server, once that listens, with a
// watchdog: "timeout" ends a run that hangs after 30 s with 124.
std::vector<std::string> BesideSilentDisplay(Sandbox& sandbox, const SilentDisplay& display, const std::string& program);

// The command that runs `program` in `sandbox` on the display ":42" of a real X server (Xvfb), or on
// that of the case's rig in front of it, once that serves it, for at most 8 s: "timeout" ends a run
// still going then with 124. Lays the case's stand-ins into `sandbox`.
std::vector<std::string> BesideXServer(Sandbox& sandbox, const SlowStart& start, const std::string& program);

// Puts the case's log in place, runs `program` with `argument` under the case's umask and gives the
// log's mode afterwards (0 when it cannot be read) in `*mode`.
RunResult RunWithLogMode(const Sandbox& sandbox, const InstallLogMode& c, const std::string& program,
                         const std::string& argument, unsigned* mode);

// A windowed run of `command` (as Sandbox::Run, with `environment`) on the headless "offscreen"
// platform, its windows driven by the window driver (tests/rigs/window_driver) with `script`. The
// driver's report lines of this run go to `report`. Pictures the script saves in "/tmp/shots" are
// copied to the build folder's "screenshots".
RunResult RunWithWindowDriver(Sandbox& sandbox, const std::vector<std::string>& command, const std::string& script,
                              std::vector<std::string>* report, const std::vector<std::string>& environment = {});

// The texts of the system-log entries of the process `process` in `output`, other lines skipped.
std::vector<std::string> SystemLogLines(const std::string& output, const std::string& process);

// The path inside of the installer's executable after PlaceInstaller.
constexpr char InstallerPath[] = "/Volumes/Orvelin/Onramp.app/Contents/MacOS/Onramp";

// Puts a copy of the built installer bundle, with the given distribution keys (empty: key left out),
// where the installer's disk image is mounted: /Volumes/Orvelin/Onramp.app. Returns InstallerPath.
std::string PlaceInstaller(Sandbox& sandbox, const std::string& arch = "DEFAULT", const std::string& product = "DEFAULT",
                           const std::string& brand = "DEFAULT");

// Where the installed agent keeps the uninstaller, and its executable there.
constexpr char UninstallerBundle[] =
    "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app";
constexpr char UninstallerPath[] =
    "/Library/Application Support/Morvalquinte/Orvelin/Vexlo Protect Offramp.app/Contents/MacOS/Offramp";

// Installs a copy of the built uninstaller bundle (executable, Info.plist, resource module, interface
// files and pictures) where the agent keeps it, with the stand-in uninstall
// script (tests/rigs/agent/uninstall.sh) among its resources unless `withScript` is false. Returns
// UninstallerPath.
std::string PlaceUninstaller(const Sandbox& sandbox, bool withScript = true);

// The engine probe (tests/e2e/helpers/engine_probe.cpp) in a bundle of the brand `brand` at
// /Volumes/Probe, with `package` (a host file; none when empty) as its resource "Install.pkg". Returns
// the probe's path inside.
std::string PlaceEngineProbe(Sandbox& sandbox, const std::string& package = "", const std::string& brand = "NEUTRAL");

// The words that run a command beside the HTTPS rig (tests/rigs/https_rig.py with the tests' server
// certificate) on port 443 of the sandbox's network, serving the files of /rigs/www and the
// registration server's services of tests/rigs/service_fixtures.json; the command's words follow.
// `rigOptions` go to the rig after those (a later option wins).
std::vector<std::string> BesideServicesRig(Sandbox& sandbox, const std::vector<std::string>& rigOptions = {});

// The values named `name` of the registry key file `keyFile` (a path inside), read with Python's XML
// parser: "ROOT-TAG KEY-NAME ['TYPE:TEXT', ...]" and a line feed; "(no file)" without the file.
std::string RegistryValues(const Sandbox& sandbox, const std::string& keyFile, const std::string& name);

// A copy of the application bundle `bundle` (an "X.app" folder of the build) in `folder`, with its
// Info.plist's distribution keys set to the given words (empty: key left out). Returns its path.
std::string CopyBundle(const std::string& bundle, const std::string& folder, const std::string& arch,
                       const std::string& product, const std::string& brand);

// A bundle "X.app" in `folder` around the executable `program` (the bundle executable's name is the
// program's), with an Info.plist of the given distribution keys. Returns its path.
std::string MakeBundle(const std::string& program, const std::string& folder, const std::string& arch,
                       const std::string& product, const std::string& brand);

}  // namespace E2E

#endif
