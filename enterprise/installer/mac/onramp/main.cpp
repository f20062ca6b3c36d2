#include <unistd.h>

#include "core/common/program.h"
#include "core/common/resources/stored_language.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/runs.h"
#include "enterprise/installer/mac/onramp/signals.h"
#include "enterprise/installer/mac/onramp/startup.h"
#include "platform/authorization.h"
#include "platform/locale_variables.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  // Before anything reads the locale, and before the relaunch passes it on.
  const std::vector<std::string> dropped = Platform::DropMalformedLocaleVariables();
  Onramp::HandleTerminationSignals();
  const char** arguments = const_cast<const char**>(argv);
  Onramp::Log("uid: %d euid:%d", static_cast<int>(getuid()), static_cast<int>(geteuid()));
  if (!Onramp::ParseCmdline(argc, arguments)) return 1;
  const bool root = getuid() == 0;
  if (!Onramp::GetCmdlineParams().noReexec && !root) {
    Platform::LogDroppedLocaleVariables(dropped);
    return Onramp::RelaunchElevated(argc, arguments);
  }

  // The copy that was not root could not write the machine's registry; its elevated copy records the
  // user who launched it. A copy started as root directly records nobody.
  if (root) {
    if (const std::optional<unsigned> launcher = Platform::Authorization::ElevatingUserId())
      Onramp::RecordLaunchingUser(*launcher);
  }
  (void)Common::InitLanguage();  // without a stored language the detected one stays in force
  Onramp::InitializeLogging();
  Onramp::Log("Launched with arguments: %s", Common::OwnText(Onramp::DescribeArguments(argc, arguments)));
  Platform::LogDroppedLocaleVariables(dropped);
  if (Onramp::GetCmdlineParams().unattended) return Onramp::RunUnattendedInstallation();
  Onramp::Log("Starting GUI-based installation");
  return Onramp::RunApplication(argc, argv);
}
