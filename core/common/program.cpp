#include "core/common/program.h"

#include "core/common/assert.h"
#include "core/common/message_texts.h"
#include "core/common/posixex.h"
#include "core/common/trace.h"

namespace Common {

void SetUpProgram() {
  static_cast<void>(DoGetExeFullPath());
  if (ThisProgram.firstTextLookup) Detail::SetFirstTextLookup(ThisProgram.firstTextLookup);
  if (ThisProgram.assertionEvents) AssertionSetLogger(static_cast<AssertLoggerFunction>(&Event));
}

}  // namespace Common
