#include "enterprise/installer/mac/offramp/windowed_run.h"

#include <cstdio>

#include "core/common/outside_text.h"
#include "enterprise/installer/mac/offramp/app_delegate.h"

namespace Offramp {

namespace {

void SayWhyNoWindow(const std::string& why) {
  // The reason may quote the environment's display or plugin names, or the window system's words.
  std::fprintf(stderr, "The uninstaller window cannot be shown: %s\n", Common::EscapeOutsideText(why).c_str());
}

}  // namespace

int RunApplication(int argc, char** argv) {
  // The window system would abort the process without a display, or when it fails to start; say why
  // instead.
  if (const std::optional<std::string> why = Platform::UI::WindowSystemUnavailable()) {
    SayWhyNoWindow(*why);
    return 1;
  }
  bool loaded = false;
  const int code = Platform::UI::ApplicationMain(
      argc, argv,
      [&loaded] {
        auto delegate = std::make_unique<AppDelegate>();
        loaded = delegate->LoadInterfaceFiles();
        return delegate;
      },
      SayWhyNoWindow);
  return loaded ? code : 1;
}

}  // namespace Offramp
