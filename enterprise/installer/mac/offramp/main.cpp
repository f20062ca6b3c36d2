#include <unistd.h>

#include <cstring>
#include <iostream>

#include "core/common/program.h"
#include "core/common/resources/stored_language.h"
#include "enterprise/installer/mac/offramp/uninstall_task.h"
#include "enterprise/installer/mac/offramp/windowed_run.h"
#include "platform/authorization.h"
#include "platform/locale_variables.h"
#include "platform/process_image.h"

namespace {

namespace Auth = Platform::Authorization;

bool HasArgument(int argc, char** argv, const char* a, const char* b) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], a) == 0 || std::strcmp(argv[i], b) == 0) return true;
  }
  return false;
}

// Starts an elevated copy of this program, which then runs windowed (it is given one empty argument,
// none of this one's).
int RelaunchElevated() {
  if (setuid(0) != 0) {
    // Only a copy installed set-user-id becomes root here; any other goes on as it is.
  }
  std::cerr << "started as user ..." << std::endl;
  const std::string path = Platform::ExecutablePath();
  Auth::Reference* authorization = nullptr;
  Auth::Status status = Auth::Create(&authorization);
  if (status != Auth::Success) {
    std::cerr << "AuthorizationCreate failed with " << status << std::endl;
    return status;
  }
  status = Auth::CopyRights(authorization, Auth::AdminRight,
                            Auth::InteractionAllowed | Auth::ExtendRights | Auth::PreAuthorize);
  if (status != Auth::Success) {
    std::cerr << "AuthorizationCopyRights failed with " << status << std::endl;
    return status;
  }
  const char* const arguments[] = {"", nullptr};
  status = Auth::ExecuteWithPrivileges(authorization, path.c_str(), Auth::Defaults, arguments);
  if (status != Auth::Success) {
    std::cerr << "AuthorizationExecuteWithPrivileges failed with " << status << std::endl;
    return status;
  }
  status = Auth::Free(authorization, Auth::DestroyRights);
  if (status != Auth::Success) {
    std::cerr << "AuthorizationFree failed with " << status << std::endl;
    return status;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  // Before anything reads the locale, the relaunch passes it on or the uninstall script inherits it.
  Platform::LogDroppedLocaleVariables(Platform::DropMalformedLocaleVariables());
  if (getuid() != 0) return RelaunchElevated();

  (void)Common::InitLanguage();  // without a stored language the detected one stays in force
  if (!HasArgument(argc, argv, "--confirm", "/confirm")) return Offramp::RunApplication(argc, argv);
  std::vector<std::string> scriptArguments{"--confirm"};
  if (HasArgument(argc, argv, "--no_purge", "/no_purge")) scriptArguments.push_back("--no_purge");
  const std::shared_ptr<Platform::Task> task = Offramp::CreateUninstallTask(scriptArguments);
  if (!task) return 1;
  return Offramp::RunUninstallTask(task, nullptr);
}
