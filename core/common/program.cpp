#include "core/common/program.h"

#include <cxxabi.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "core/common/assert.h"
#include "core/common/message_texts.h"
#include "core/common/outside_text.h"
#include "core/common/posixex.h"
#include "core/common/trace.h"
#include "platform/launch.h"

namespace Common {

namespace {

// The C++ runtime's last words on an exception nobody caught, as its own handler says them, but with
// the exception's text escaped (it may quote anything the program read) and written at once.
[[noreturn]] void Terminate() {
  std::string text = "terminate called without an active exception\n";
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = -1;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    text = "terminate called after throwing an instance of '" + std::string(status == 0 && name ? name : type->name()) +
           "'\n";
    std::free(name);
    try {
      throw;
    } catch (const std::exception& error) {
      text += "  what():  " + EscapeOutsideText(error.what()) + "\n";
    } catch (...) {
    }
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  std::abort();
}

}  // namespace

void SetUpProgram() {
  std::set_terminate(&Terminate);
  Platform::RecordStartSignals();
  // A closed pipe or connection is an error of the write, not the end of the program; libcurl's
  // transfers on other threads rely on it (CURLOPT_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  static_cast<void>(DoGetExeFullPath());
  if (ThisProgram.firstTextLookup) Detail::SetFirstTextLookup(ThisProgram.firstTextLookup);
  if (ThisProgram.assertionEvents) AssertionSetLogger(static_cast<AssertLoggerFunction>(&Event));
}

}  // namespace Common
