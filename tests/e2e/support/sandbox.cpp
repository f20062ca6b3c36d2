/*
 * Runs programs through a sandbox script over a temporary state folder on the host, and reads back
 * what they left there. A test first fills the state and collects options with the writing,
 * copying and binding methods; Run then joins options, environment and command into one shell
 * line, and the reading methods look at the same state afterwards. Files left by one run are still
 * there for the next run of the same Sandbox. The free functions place program bundles, wrap a
 * command so that a server runs beside it, or take logs and registry files apart for the tests.
 */
#include "tests/e2e/support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/rigs/https_rig.h"

namespace E2E {

namespace fs = std::filesystem;
using TestSupport::ShellQuote;

namespace {

// The machine folders the sandbox takes from the state folder; the host must never get them.
constexpr const char* HostFoldersThatMustNotExist[] = {"/Library", "/Applications", "/System", "/Volumes"};

std::string Script() { return TestSupport::SourcePath("tests/e2e/sandbox.sh"); }

// An empty word leaves its key out of the plist altogether. The words go in unescaped, so they
// must hold no XML markup characters.
std::string InfoPlist(const std::string& executable, const std::string& arch, const std::string& product,
                      const std::string& brand) {
  std::string keys;
  const std::pair<const char*, const std::string*> entries[] = {
      {"VexloArch", &arch}, {"VexloProduct", &product}, {"VexloBrand", &brand}};
  for (const auto& [key, word] : entries) {
    if (!word->empty()) keys += "\t<key>" + std::string(key) + "</key>\n\t<string>" + *word + "</string>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>" +
         executable + "</string>\n" + keys + "</dict>\n</plist>\n";
}

}  // namespace

// `first` is a copy, so the caller's list stays as it was and Concat(one, one) does not insert a
// vector into itself.
std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The static is filled on the first call, so unshare is tried once per test program and later
// calls return the kept answer. No value means that the sandbox can be made.
std::optional<std::string> SandboxUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (geteuid() != 0) return "the tests do not run as root";
    int status = 0;
    const std::string out = TestSupport::RunCommand("unshare --mount --net --pid --fork true 2>&1", &status);
    if (status != 0) return "unshare --mount --net --pid is not permitted (" + out.substr(0, out.find('\n')) + ")";
    return std::nullopt;
  }();
  return reason;
}

Sandbox::Sandbox() {
  for (const char* folder : {"Library", "Applications", "System", "Volumes", "var/log", "var/tmp", "tmp", "rigs"})
    fs::create_directories(state_ / folder);
}

// Joins the paths as text: "/tmp/x" becomes the state folder's path followed by "/tmp/x". `inside`
// must not be empty, as front() needs a character; a relative path fails the test but is joined
// all the same.
std::string Sandbox::Host(const std::string& inside) const {
  EXPECT_EQ(inside.front(), '/') << inside;
  return state_.path() + inside;
}

void Sandbox::Write(const std::string& inside, const std::string& content) const {
  const std::string path = Host(inside);
  fs::create_directories(fs::path(path).parent_path());
  TestSupport::WriteFile(path, content);
}

void Sandbox::MakeFolder(const std::string& inside) const { fs::create_directories(Host(inside)); }

void Sandbox::Copy(const std::string& host, const std::string& inside) const {
  const std::string path = Host(inside);
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(host, path, fs::copy_options::overwrite_existing);
}

bool Sandbox::Exists(const std::string& inside) const {
  std::error_code error;
  // The last link is not followed, so a dangling symbolic link counts as existing. A path that
  // cannot be examined counts as absent instead of throwing.
  return fs::exists(fs::symlink_status(Host(inside), error));
}

std::string Sandbox::Read(const std::string& inside) const { return TestSupport::ReadFile(Host(inside)); }

void Sandbox::Bind(const std::string& host, const std::string& inside) {
  const std::string option = "--bind " + ShellQuote(host + "=" + inside);
  // The same pair is kept once, so helpers that each bind the rigs or Python can be combined on
  // one sandbox. A bind takes effect from the next Run, when the options are put on the command
  // line.
  if (std::find(options_.begin(), options_.end(), option) == options_.end()) options_.push_back(option);
}

void Sandbox::AddStandins(const std::string& host) { options_.push_back("--standins " + ShellQuote(host)); }

void Sandbox::SetMode(const std::string& tool, const std::string& mode) const { Write("/rigs/" + tool + ".mode", mode + "\n"); }

// Without this file the machine reports no system version and the installer stops at its
// prerequisites with 1, so a test that needs to get further calls this before Run.
void Sandbox::SetSystemVersion(const std::string& version) const {
  Write("/System/Library/CoreServices/SystemVersion.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>ProductName</key>\n\t<string>macOS</string>\n"
        "\t<key>ProductVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
}

// Binds the interpreter's whole prefix at its own path, so the returned path is valid inside as
// well. The comparison includes the slash after "/usr", so a prefix such as "/usr2" is still
// bound.
std::string Sandbox::BindPython() {
  const std::string interpreter = TestSupport::PythonPath();
  int status = 0;
  std::string prefix = TestSupport::RunCommand(TestSupport::Python() + " -c 'import sys; print(sys.prefix)'", &status);
  EXPECT_EQ(status, 0);
  prefix = prefix.substr(0, prefix.find('\n'));
  // An interpreter below /usr is there already.
  if (prefix != "/usr" && prefix.compare(0, 5, "/usr/") != 0) Bind(prefix, prefix);
  return interpreter;
}

std::string Sandbox::CommandLine(const std::vector<std::string>& command, const std::vector<std::string>& environment) const {
  std::string line = ShellQuote(Script()) + " --state " + ShellQuote(state_.path()) + " --init " +
                     ShellQuote(TestSupport::BinaryPath("tests/sandbox_init"));
  // These were quoted when they were stored; quoting them again would turn an option and its value
  // into one word.
  for (const std::string& option : options_) line += " " + option;
  for (const std::string& variable : environment) line += " --env " + ShellQuote(variable);
  // Ends the script's own options, so a command word such as "--unattended" is not taken for one
  // of them.
  line += " --";
  for (const std::string& word : command) line += " " + ShellQuote(word);
  return line;
}

RunResult Sandbox::Run(const std::vector<std::string>& command, const std::vector<std::string>& environment) const {
  const std::string line = CommandLine(command, environment);
  // Each run reuses these two files, so their text is read into the result before returning, and
  // two runs of one Sandbox must not overlap.
  const std::string out = output_ / "out", err = output_ / "err";
  RunResult result;
  // Separate files keep the two streams apart, and the empty standard input keeps a program from
  // waiting for a terminal.
  TestSupport::RunCommand(line + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null", &result.status);
  result.out = TestSupport::ReadFile(out);
  result.err = TestSupport::ReadFile(err);
  // 125 is taken as the sandbox's own failure, so a program under test should not use that status
  // for itself.
  EXPECT_NE(result.status, 125) << "the sandbox could not be made:\n" << result.err;
  // Checked after each run: a folder found here means that a run wrote past its mounts. The test
  // also fails on a host that had such a folder before.
  for (const char* folder : HostFoldersThatMustNotExist) {
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder, error))) << folder << " appeared on the host";
  }
  return result;
}

// Reads the log in two passes: it splits at the null bytes, then groups the fields into records of
// tool, parent, user, argument count and that many arguments. A record "pkexec", "12", "65534",
// "2", "-a", "b" is six fields: i moves from 0 to 4 past the head, then to 6 past the arguments.
// Null bytes as ends let an argument be empty or hold line breaks.
std::vector<Call> Sandbox::Calls() const {
  const std::string log = Read("/rigs/calls.log");
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\0', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "an unterminated record field in the stand-ins' log";
      break;
    }
    fields.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  std::vector<Call> calls;
  for (std::size_t i = 0; i + 4 <= fields.size();) {
    Call call;
    call.tool = fields[i];
    call.parent = std::stol(fields[i + 1]);
    call.uid = std::stol(fields[i + 2]);
    const std::size_t count = std::stoul(fields[i + 3]);
    i += 4;
    // Checked before the iterators are made, as a count larger than what is left would put them
    // past the end of the fields.
    if (i + count > fields.size()) {
      ADD_FAILURE() << "a truncated record in the stand-ins' log";
      break;
    }
    call.args.assign(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + count));
    i += count;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<Call> Sandbox::Calls(const std::string& tool) const {
  std::vector<Call> calls;
  // The temporary list lives until the loop ends, so its records can be moved out instead of
  // copied.
  for (Call& call : Calls()) {
    if (call.tool == tool) calls.push_back(std::move(call));
  }
  return calls;
}

// Returns the lines that start with a forged text or hold a raw control mark. A line is listed
// once per match: one with a forged start and an escape character comes twice. Tests therefore
// compare the result with an empty list and not its size with a number of lines.
std::vector<std::string> ForgedLines(const std::string& text, const std::vector<std::string>& forgedStarts) {
  std::vector<std::string> found;
  for (const std::string& line : TestSupport::SplitLines(text)) {
    for (const std::string& start : forgedStarts)
      if (line.rfind(start, 0) == 0) found.push_back(line);
    // Carriage return, escape, and the UTF-8 forms of U+0085, U+2028 and U+2029, which some
    // viewers treat as line ends although splitting at line feeds does not.
    for (const char* mark : {"\r", "\x1B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      if (line.find(mark) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Compares only the beginning of an entry, so the text may leave out the closing line break or
// what follows it. An empty text matches the first entry there is.
bool HasEntry(const std::vector<std::string>& entries, const std::string& text) {
  for (const std::string& entry : entries) {
    if (entry.compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

// The path is passed as an argument, so quotes in it cannot disturb the Python code. The result
// keeps the line break that print adds: compare it with another result of this function, not with
// a bare digest.
std::string Sha256(const std::string& path) {
  return TestSupport::RunCommand(TestSupport::Python() +
                                 " -c 'import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], \"rb\").read()).hexdigest())' " +
                                 ShellQuote(path));
}

std::string MakeBundle(const std::string& program, const std::string& folder, const std::string& arch,
                       const std::string& product, const std::string& brand) {
  // One name serves the folder and the program: "engine_probe" gives
  // engine_probe.app/Contents/MacOS/engine_probe, the same name that the plist gets.
  const std::string name = fs::path(program).filename();
  const fs::path bundle = fs::path(folder) / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  std::error_code error;
  // A hard link spares copying the program but cannot cross file systems, hence the copy as a
  // fallback. That copy does not overwrite, so making the same bundle twice in one folder throws.
  // A linked program shares its content with the built one and must not be edited in place.
  fs::create_hard_link(program, bundle / "Contents" / "MacOS" / name, error);
  if (error) fs::copy_file(program, bundle / "Contents" / "MacOS" / name);
  TestSupport::WriteFile(bundle / "Contents" / "Info.plist", InfoPlist(name, arch, product, brand));
  return bundle;
}

std::string CopyBundle(const std::string& bundle, const std::string& folder, const std::string& arch,
                       const std::string& product, const std::string& brand) {
  // "Onramp.app" gives "Onramp". The path must not end in a slash, which would leave the name
  // empty.
  const std::string name = fs::path(bundle).stem();
  const std::string copy = MakeBundle(bundle + "/Contents/MacOS/" + name, folder, arch, product, brand);
  // MakeBundle has already made an empty Resources folder, which this fills. The plist is not
  // copied, as the new one carries this call's words.
  fs::copy(bundle + "/Contents/Resources", copy + "/Contents/Resources", fs::copy_options::recursive);
  return copy;
}

// The bundle is made in the sandbox's own scratch folder, so each test can choose its words
// without changing the build. Call it once per sandbox: a second call would find the program
// already there and throw.
std::string PlaceInstaller(Sandbox& sandbox, const std::string& arch, const std::string& product,
                           const std::string& brand) {
  const std::string bundle = CopyBundle(TestSupport::BinaryPath("enterprise/installer/mac/Onramp.app"),
                                        sandbox.Scratch() + "/installer", arch, product, brand);
  sandbox.Bind(bundle, "/Volumes/Orvelin/Onramp.app");
  return InstallerPath;
}

std::string PlaceUninstaller(const Sandbox& sandbox, bool withScript) {
  const std::string built = TestSupport::BinaryPath("enterprise/installer/mac/Offramp.app/Contents/");
  const std::string contents = std::string(UninstallerBundle) + "/Contents/";
  // Copied into the state and not bound, so a run that changes or deletes the uninstaller leaves
  // the built one alone.
  for (const char* file : {"MacOS/Offramp", "Info.plist", "Resources/Offramp.dat", "Resources/MainMenu.ui",
                           "Resources/ProgressWindow.ui", "Resources/ResultWindow.ui", "Resources/Warning.png",
                           "Resources/agent.png"})
    sandbox.Copy(built + file, contents + file);
  if (withScript) sandbox.Copy(TestSupport::SourcePath("tests/rigs/agent/uninstall.sh"), contents + "Resources/uninstall.sh");
  return UninstallerPath;
}

std::string PlaceEngineProbe(Sandbox& sandbox, const std::string& package, const std::string& brand) {
  const std::string bundle = MakeBundle(TestSupport::BinaryPath("tests/engine_probe"), sandbox.Scratch() + "/probe",
                                        "ANY", "CLOUD", brand);
  // An empty `package` gives a probe without an Install.pkg.
  if (!package.empty()) fs::copy_file(package, bundle + "/Contents/Resources/Install.pkg");
  sandbox.Bind(bundle, "/Volumes/Probe/engine_probe.app");
  return "/Volumes/Probe/engine_probe.app/Contents/MacOS/engine_probe";
}

// Returns only the front of a command, ending in "--"; the caller appends the program and its
// arguments. The request log lies in the state folder, so a test can read it after the run as
// "/rigs/requests.log".
std::vector<std::string> BesideServicesRig(Sandbox& sandbox, const std::vector<std::string>& rigOptions) {
  const TestRigs::TestPki& pki = TestRigs::TestPki::Get();
  sandbox.Copy(pki.serverCert, "/rigs/pki/server.pem");
  sandbox.Copy(pki.serverKey, "/rigs/pki/server.key");
  const std::string python = sandbox.BindPython();
  sandbox.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
  sandbox.Bind(TestSupport::SourcePath("tests/e2e/helpers/with_https_rig.sh"), "/src/with_https_rig.sh");
  std::vector<std::string> words = {"/src/with_https_rig.sh", python, "/src/rigs/https_rig.py", "/rigs/pki/server.pem",
                                    "/rigs/pki/server.key", "/rigs/www", "/rigs/requests.log", "--https-port", "443",
                                    "--services", "/src/rigs/service_fixtures.json"};
  words.insert(words.end(), rigOptions.begin(), rigOptions.end());
  words.push_back("--");
  return words;
}

// The script gets its words as $0 to $3, so none needs quoting in its text. Descriptor 3 reads the
// server's output, and the `read` holds the program back until the server has printed a line. A
// program that hangs is ended after 30 seconds with status 124, which sets it apart from one that
// gives up by itself.
std::vector<std::string> BesideSilentDisplay(Sandbox& sandbox, const SilentDisplay& display, const std::string& program) {
  const std::string python = sandbox.BindPython();
  sandbox.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
  return {"/bin/bash", "-c",
          "mkdir -p /tmp/.X11-unix && exec 3< <(\"$0\" /src/rigs/silent_x_server.py \"$1\" \"$2\") && read -r _ <&3 && "
          "exec /usr/bin/timeout 30 \"$3\" 3<&-",
          python, display.address, display.mode, program};
}

std::vector<std::string> BesideXServer(Sandbox& sandbox, const SlowStart& start, const std::string& program) {
  if (!start.sessionBusLaunch.empty()) {
    const std::string folder = sandbox.Scratch() + "/slow-start";
    fs::create_directories(folder);
    TestSupport::WriteFile(folder + "/dbus-launch", "#!/bin/sh\ntouch /tmp/bus-launched\n" + start.sessionBusLaunch + "\n");
    fs::permissions(folder + "/dbus-launch", fs::perms(0755));
    sandbox.AddStandins(folder);
  }
  // Stays empty without a display rig but is still passed, so that the rig's mode remains $2.
  std::string python;
  if (!start.displayRig.empty()) {
    python = sandbox.BindPython();
    sandbox.Bind(TestSupport::SourcePath("tests/rigs"), "/src/rigs");
  }
  // Xvfb writes its display number to the pipe once it accepts connections, which the first `read`
  // waits for. With a rig, a second server listens as display 43, is given the socket of 42, and
  // becomes the program's display. A run that keeps going is ended after 8 seconds, so 124 is the
  // status to expect from it.
  return {"/bin/bash", "-c",
          "mkdir -p /tmp/.X11-unix && exec 3< <(Xvfb :42 -nolisten tcp -displayfd 1 2>/dev/null) && read -r _ <&3 && "
          "display=:42 && if [ -n \"$2\" ]; then "
          "exec 4< <(\"$1\" /src/rigs/silent_x_server.py unix:/tmp/.X11-unix/X43 \"$2\" /tmp/.X11-unix/X42) && "
          "read -r _ <&4 && display=:43; fi && "
          // Only the program is timed out: the display outlives it, as a user's does.
          "DISPLAY=$display exec /usr/bin/timeout --foreground 8 \"$0\" 3<&- 4<&-",
          program, python, start.displayRig};
}

RunResult RunWithLogMode(const Sandbox& sandbox, const InstallLogMode& c, const std::string& program,
                         const std::string& argument, unsigned* mode) {
  // A negative value means that no log exists beforehand. Otherwise the eight bytes of "earlier\n"
  // come first, and callers skip them before parsing. The chmod sets the exact mode, which the
  // creating process's umask could have narrowed.
  if (c.existing >= 0) {
    sandbox.Write(InstallLogPath, "earlier\n");
    EXPECT_EQ(chmod(sandbox.Host(InstallLogPath).c_str(), static_cast<mode_t>(c.existing)), 0);
  }
  const RunResult run =
      sandbox.Run({"/bin/bash", "-c", std::string("umask ") + c.umask + "; exec \"$0\" \"$1\"", program, argument});
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
  // gives 0644. A log that is not there gives 0.
  struct stat status {};
  *mode = stat(sandbox.Host(InstallLogPath).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  return run;
}

// Returns the printed text, not a bare value: one string value reads registry Installer
// ['TString:"1234"'] and a line break. A name that is absent gives an empty list and a repeated
// one gives several items, so a test can tell "recorded once" from "recorded twice".
std::string RegistryValues(const Sandbox& sandbox, const std::string& keyFile, const std::string& name) {
  if (!sandbox.Exists(keyFile)) return "(no file)";
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "read.py",
                         "import sys, xml.etree.ElementTree as ET\n"
                         "root = ET.parse(sys.argv[1]).getroot()\n"
                         "print(root.tag, root.get('name'), [v.get('type') + ':' + (v.text or '') for v in "
                         "root.iter('value') if v.get('name') == sys.argv[2]])\n");
  return TestSupport::RunCommand(TestSupport::Python() + " " + ShellQuote(dir / "read.py") + " " +
                                 ShellQuote(sandbox.Host(keyFile)) + " " + ShellQuote(name));
}

RunResult RunWithWindowDriver(Sandbox& sandbox, const std::vector<std::string>& command, const std::string& script,
                              std::vector<std::string>* report, const std::vector<std::string>& environment) {
  sandbox.Write("/tmp/driver/script", script);
  fs::remove(sandbox.Host("/tmp/driver/script.report"));  // the driver appends; a run reports only its own
  sandbox.MakeFolder("/tmp/shots");
  // Qt's runtime folder: the user's own.
  sandbox.MakeFolder("/tmp/runtime");
  // Only the owner may have access to the folder that XDG_RUNTIME_DIR names, so the mode is set
  // and not left to the umask.
  fs::permissions(sandbox.Host("/tmp/runtime"), fs::perms::owner_all);
  sandbox.Bind(TestSupport::BinaryPath("tests/qt_plugins"), "/opt/window_driver");
  std::vector<std::string> variables = {"QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=/opt/window_driver",
                                        "QT_QPA_GENERIC_PLUGINS=window_driver:/tmp/driver/script",
                                        "XDG_RUNTIME_DIR=/tmp/runtime"};
  variables.insert(variables.end(), environment.begin(), environment.end());
  // The report is written by the driver during the run, so it is read only after this returns. No
  // report file gives an empty list.
  const RunResult run = sandbox.Run(command, variables);
  *report = sandbox.Exists("/tmp/driver/script.report") ? TestSupport::SplitLines(sandbox.Read("/tmp/driver/script.report"))
                                                        : std::vector<std::string>{};
  // The state folder is temporary, so the screenshots are copied to the build folder to outlive
  // the test. A later shot with the same file name replaces the earlier one.
  const std::string screenshots = TestSupport::BinaryPath("screenshots");
  fs::create_directories(screenshots);
  for (const fs::directory_entry& shot : fs::directory_iterator(sandbox.Host("/tmp/shots")))
    fs::copy_file(shot.path(), fs::path(screenshots) / shot.path().filename(), fs::copy_options::overwrite_existing);
  return run;
}

// Keeps the text after the process's bracket: for "Onramp", a line "host Onramp[12:34] text" gives
// "text". Lines without the mark are dropped, among them the further lines of an entry that spans
// several.
std::vector<std::string> SystemLogLines(const std::string& output, const std::string& process) {
  std::vector<std::string> texts;
  const std::string mark = " " + process + "[";
  for (const std::string& line : TestSupport::SplitLines(output)) {
    const std::size_t at = line.find(mark);
    // Without the mark, `end` becomes npos as well, so one test below covers both a missing name
    // and a missing bracket.
    const std::size_t end = at == std::string::npos ? at : line.find("] ", at);
    if (end != std::string::npos) texts.push_back(line.substr(end + 2));
  }
  return texts;
}

}  // namespace E2E
