// Runs the windowed application with a delegate that reports its hooks on standard output, one line
// each, through a scenario named by the first argument:
//   last-window   a window is closed while another opens in the same action, then the last one
//                 closes and the delegate lets the application end
//   keep-open     the delegate keeps the application after its last window closed; a thread then
//                 posts the end to the main thread
//   quit-item     the standard "terminate:" action ends it
//   messages      the window system warns, then reports a fatal error (which aborts the process), each
//                 with a line break, ESC and a forged line in its text
//   slow-launch   the launch hook works 6 s before it shows the first window, which then closes
//   stay          the first window is shown and stays until the process is ended
//   lose-display  once the first window is shown, the X library connects to the display named by
//                 the second argument (which ends the connection) and asks it something
// A start that fails prints "cannot start: " and why.

#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/common/program.h"
#include "platform/ui/application.h"

// Last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

class Delegate : public Platform::UI::ApplicationDelegate {
 public:
  Delegate(std::string scenario, std::string other) : scenario_(std::move(scenario)), other_(std::move(other)) {
    first_ = std::make_unique<QWidget>();
    second_ = std::make_unique<QWidget>();
  }
  ~Delegate() override {
    if (worker_.joinable()) worker_.join();
  }

  void ApplicationDidFinishLaunching() override {
    Say("launched");
    if (scenario_ != "slow-launch") first_->show();
    if (scenario_ == "last-window") {
      (void)Platform::UI::PostToMainThread([this] {
        first_->close();
        second_->show();
        Say("swapped");
        (void)Platform::UI::PostToMainThread([this] { second_->close(); });
      });
    } else if (scenario_ == "keep-open") {
      (void)Platform::UI::PostToMainThread([this] { first_->close(); });
    } else if (scenario_ == "messages") {
      qWarning("warning\n2026-01-01 00:00:00 FORGED\x1B[2J");
      qFatal("fatal\n2026-01-01 00:00:00 FORGED");
    } else if (scenario_ == "slow-launch") {
      std::this_thread::sleep_for(std::chrono::seconds(6));
      first_->show();
      (void)Platform::UI::PostToMainThread([this] { first_->close(); });
    } else if (scenario_ == "lose-display") {
      // As the window system's own X library meets a display that ends its connection after the start.
      (void)Platform::UI::PostToMainThread([this] {
        if (Display* display = XOpenDisplay(other_.c_str())) XSync(display, 0);
        Say("not ended");
      });
    } else if (scenario_ == "quit-item") {
      (void)Platform::UI::PostToMainThread([] { Say(Platform::UI::PerformStandardAction("terminate:", nullptr) ? "performed" : "unknown"); });
    }
  }

  bool ApplicationShouldTerminateAfterLastWindowClosed() override {
    Say("asked");
    if (scenario_ != "keep-open") return true;
    worker_ = std::thread([] {
      const bool posted = Platform::UI::PostToMainThread([] {
        Say(Platform::UI::IsMainThread() ? "on the main thread" : "on another thread");
        Platform::UI::Terminate();
      });
      Say(posted ? "posted" : "not posted");
    });
    worker_.join();
    return false;
  }

  void ApplicationWillTerminate() override { Say("will terminate"); }

 private:
  std::string scenario_;
  std::string other_;
  std::unique_ptr<QWidget> first_;
  std::unique_ptr<QWidget> second_;
  std::thread worker_;
};

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string other = argc > 2 ? argv[2] : "";
  const auto startFailed = [](const std::string& why) { Say(("cannot start: " + why).c_str()); };
  // First the check, as the programs make it.
  if (const std::optional<std::string> why = Platform::UI::WindowSystemUnavailable()) {
    startFailed(*why);
    return 0;
  }
  const int code = Platform::UI::ApplicationMain(
      argc, argv, [&] { return std::make_unique<Delegate>(scenario, other); }, startFailed);
  std::printf("returned %d\n", code);
  return 0;
}
