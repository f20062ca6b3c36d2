/*
 * Answers with a constant: nothing is queried, so no call fails.
 */
#include "platform/processor_translation.h"

namespace Platform {

int ProcessTranslated() { return 0; }

}  // namespace Platform
