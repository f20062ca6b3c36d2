/*
 * Hands the step over to a platform thread, keeping nothing to join.
 */
#include "enterprise/installer/mac/onramp/background_steps.h"

#include "platform/threads.h"

namespace Onramp {

void StartBackgroundStep(std::function<void()> step) { Platform::StartThread(std::move(step)); }

}  // namespace Onramp
