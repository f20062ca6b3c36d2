#include "core/common/program.h"

#include <signal.h>

#include "core/common/assert.h"
#include "core/common/message_texts.h"
#include "core/common/posixex.h"
#include "core/common/trace.h"
#include "platform/launch.h"

namespace Common {

void SetUpProgram() {
  Platform::RecordStartSignals();
  // A closed pipe or connection is an error of the write, not the end of the program; libcurl's
  // transfers on other threads rely on it (CURLOPT_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  static_cast<void>(DoGetExeFullPath());
  if (ThisProgram.firstTextLookup) Detail::SetFirstTextLookup(ThisProgram.firstTextLookup);
  if (ThisProgram.assertionEvents) AssertionSetLogger(static_cast<AssertLoggerFunction>(&Event));
}

}  // namespace Common
