// The application's run loop and delegate, in a real process; work posted to the main thread.

#include "platform/ui/application.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

std::string RunProbe(const std::string& scenario, int* status) {
  TestSupport::TempDir runtime;
  return TestSupport::RunCommand("QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + TestSupport::ShellQuote(runtime.path()) +
                                     " " + TestSupport::ShellQuote(TestSupport::BinaryPath("tests/ui_application_probe")) +
                                     " " + scenario + " 2>/dev/null",
                                 status);
}

TEST(Application, DelegateHearsLaunchLastWindowAndTermination) {
  struct Case {
    const char* scenario;
    const char* output;
  };
  const Case cases[] = {
      // Closing one window while opening another in the same action does not end the application.
      {"last-window", "launched\nswapped\nasked\nwill terminate\nreturned 0\n"},
      {"keep-open", "launched\nasked\nposted\non the main thread\nwill terminate\nreturned 0\n"},
      {"quit-item", "launched\nwill terminate\nperformed\nreturned 0\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(RunProbe(c.scenario, &status), c.output) << c.scenario;
    EXPECT_EQ(status, 0) << c.scenario;
  }
}

// The window system's own messages are system-log entries, escaped, on standard error, which nothing
// holds back: a fatal one is there when the process aborts.
TEST(Application, WindowSystemMessagesAreSystemLogEntriesWrittenAtOnce) {
  TestSupport::TempDir runtime;
  int status = -1;
  // The inner shell becomes the probe; the outer one's word on the abort stays out of the file.
  (void)TestSupport::RunCommand(
      "ulimit -c 0; QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + TestSupport::ShellQuote(runtime.path()) +
          " sh -c 'exec \"$1\" messages >/dev/null 2>\"$0\"' " + TestSupport::ShellQuote(runtime / "err") + " " +
          TestSupport::ShellQuote(TestSupport::BinaryPath("tests/ui_application_probe")),
      &status);
  const std::string err = TestSupport::ReadFile(runtime / "err");
  EXPECT_EQ(status, 128 + 6) << err;  // SIGABRT
  EXPECT_EQ(TestSupport::LogEntries(err, "ui_application_probe"),
            (std::vector<std::string>{"warning\\n2026-01-01 00:00:00 FORGED\\x1B[2J\n",
                                      "fatal\\n2026-01-01 00:00:00 FORGED\n"}))
      << err;
}

// Beside a display server that answers (Xvfb), a slow start goes on: the launch hook's own work, and a
// stop of the server and the program together (as Ctrl-Z stops a terminal's job) while the program
// waits on the server, are no silence of the server's.
TEST(Application, ASlowStartBesideAServerThatAnswersGoesOn) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "Qt's threads (its event loop's, its session bus's) synchronise out of ThreadSanitizer's sight";
#endif
  struct Case {
    const char* name;
    bool stopped;
  };
  const Case cases[] = {{"a launch hook that works 6 s", false}, {"the start stopped 6 s with its server", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "run.sh", R"(set -u
dir=$1 probe=$2 stop=$3
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
read -r display <"$dir/display" || exit 2
# libdbus leaks what it read when it cannot launch a session bus: not the program's.
echo leak:libdbus-1.so >"$dir/lsan"
DISPLAY=:$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$dir LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$dir/lsan \
  "$probe" slow-launch >"$dir/out" 2>/dev/null &
probe=$!
if [ "$stop" = 1 ]; then
  # The server first: the program's next question waits for it when the program stops too.
  for _ in $(seq 300); do grep -q launched "$dir/out" && break; sleep 0.1; done
  kill -STOP $xvfb; sleep 1; kill -STOP $probe; sleep 6; kill -CONT $xvfb; kill -CONT $probe
fi
(sleep 60; kill $probe) >/dev/null 2>&1 &
watchdog=$!
wait $probe
echo "status $?" >>"$dir/out"
kill $watchdog 2>/dev/null
)");
    int status = -1;
    (void)TestSupport::RunCommand(
        "bash " + TestSupport::ShellQuote(dir / "run.sh") + " " + TestSupport::ShellQuote(dir.path()) + " " +
            TestSupport::ShellQuote(TestSupport::BinaryPath("tests/ui_application_probe")) + (c.stopped ? " 1" : " 0"),
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(TestSupport::ReadFile(dir / "out"), "launched\nasked\nwill terminate\nreturned 0\nstatus 0\n");
  }
}

// Beside a display server that does not give the window system what it needs
// (tests/rigs/silent_x_server.py, on display :1 of a mount and network namespace of the test's own), the
// start ends with the display's silence before the server closes the connections, 10 s after it took
// them: also when the server ends the watch's connections once it has answered them. A
// server that ends the window system's connection ends the start with its own words, or after the start
// (its X library connected to the rig while the window is on Xvfb) ends the program with an entry: no raw
// line of the library's.
TEST(Application, AServerThatStopsAnsweringOrEndsTheConnectionEndsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "the display's namespace needs root";
  struct Case {
    const char* name;
    const char* mode;
    const char* scenario;
    const char* out;
    const char* entry;  // the one entry on standard error, when not null
  };
  const char* const silent = "cannot start: the display \":1\" does not answer\nstatus 1\n";
  const Case cases[] = {
      {"a server that answers the first check only", "first-only", "slow-launch", silent, nullptr},
      {"a server that ends the watch's first connection and answers nothing more", "end-watch", "slow-launch", silent,
       nullptr},
      // Every line of the watch's is set up and ended: no question of the watch is answered.
      {"a server that ends every connection of the watch's and answers nothing more", "end-watch-every", "slow-launch",
       silent, nullptr},
      {"a server that ends every connection once it has answered its start", "end-every", "slow-launch",
       "cannot start: the display \":1\" ended its connection\nstatus 1\n", nullptr},
      {"a server that ends the connection after the start", "end-every", "lose-display", "launched\nstatus 1\n",
       "The window system cannot go on: the display \":1\" ended its connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef __SANITIZE_THREAD__
    // A window shown on a display that answers runs Qt's threads.
    if (std::string(c.scenario) == "lose-display") {
      std::printf("skipped: Qt's threads (its event loop's, its session bus's) synchronise out of ThreadSanitizer's "
                  "sight\n");
      continue;
    }
#endif
    TestSupport::TempDir dir;
    TestSupport::WriteFile(dir / "run.sh", R"(set -u
dir=$1 probe=$2 rig=$3 mode=$4 scenario=$5
shift 5
mount -t tmpfs none /tmp/.X11-unix || exit 2
exec 3< <(exec "$@" "$rig" unix:/tmp/.X11-unix/X1 "$mode" 2>/dev/null)
server=$!
xvfb=
trap 'kill $server $xvfb 2>/dev/null' EXIT
read -r _ <&3 || exit 2
display=:1 other=
if [ "$scenario" = lose-display ]; then
  mkfifo "$dir/display"
  Xvfb -displayfd 4 -nolisten tcp 4>"$dir/display" 2>/dev/null 3<&- &
  xvfb=$!
  read -r number <"$dir/display" || exit 2
  display=:$number other=:1
fi
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$dir timeout 60 "$probe" "$scenario" $other >"$dir/out" 2>"$dir/err" 3<&-
echo "status $?" >>"$dir/out"
)");
    int status = -1;
    (void)TestSupport::RunCommand(
        "unshare -mn bash " + TestSupport::ShellQuote(dir / "run.sh") + " " + TestSupport::ShellQuote(dir.path()) + " " +
            TestSupport::ShellQuote(TestSupport::BinaryPath("tests/ui_application_probe")) + " " +
            TestSupport::ShellQuote(TestSupport::SourcePath("tests/rigs/silent_x_server.py")) + " " + c.mode + " " +
            c.scenario + " " + TestSupport::Python(),
        &status);
    EXPECT_EQ(status, 0);
    const std::string err = TestSupport::ReadFile(dir / "err");
    EXPECT_EQ(TestSupport::ReadFile(dir / "out"), c.out) << err;
    if (c.entry) {
      // One line: the stamp (23 characters), the program and its thread, the text.
      const std::string tail = std::string("] ") + c.entry + "\n";
      EXPECT_TRUE(err.find('\n') + 1 == err.size() && err.find(" ui_application_probe[") == 23 &&
                  err.size() > tail.size() && err.compare(err.size() - tail.size(), tail.size(), tail) == 0)
          << err;
    }
  }
}

TEST(Application, WorkPostedFromAnyThreadRunsOnTheMainThreadInOrder) {
  TestSupport::UiApplication();
  EXPECT_TRUE(Platform::UI::HaveApplication());
  EXPECT_TRUE(Platform::UI::IsMainThread());
  std::vector<int> order;
  std::atomic<bool> onMain{true};
  std::thread worker([&] {
    EXPECT_FALSE(Platform::UI::IsMainThread());
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(Platform::UI::PostToMainThread([&order, &onMain, i] {
        if (!Platform::UI::IsMainThread()) onMain = false;
        order.push_back(i);
      }));
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // never run before the loop takes it
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(Platform::UI::PostToMainThread(nullptr));
}

TEST(Application, UnknownStandardActionsAreNotPerformed) {
  TestSupport::UiApplication();
  EXPECT_FALSE(Platform::UI::PerformStandardAction("installButtonPressed:", nullptr));
  EXPECT_FALSE(Platform::UI::PerformStandardAction(nullptr, nullptr));
}

}  // namespace
