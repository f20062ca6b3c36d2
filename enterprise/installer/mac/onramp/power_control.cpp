#include "enterprise/installer/mac/onramp/power_control.h"

#include <string>

#include "core/common/text_conversion.h"
#include "platform/power_assertion.h"

namespace MacEx {
namespace PowerManagement {

namespace Power = Platform::PowerAssertion;

bool PowerControl::DenySleep(const char* reason) {
  if (idleSleepAssertion_ != 0) return true;
  std::u16string name;
  if (!reason || !Common::ConvertFromUtf8(name, reason)) return false;
  Power::Id id = 0;
  if (Power::CreateWithName(Power::PreventUserIdleSystemSleep, Power::LevelOn, reason, &id) != Power::Success) {
    if (id != 0) (void)Power::Release(id);  // nothing more can be done with a failed release
    return false;
  }
  idleSleepAssertion_ = id;
  return true;
}

void PowerControl::AllowSleep() {
  for (std::uint32_t* id : {&assertion_, &idleSleepAssertion_}) {
    if (*id != 0) {
      (void)Power::Release(*id);  // the id is forgotten either way
      *id = 0;
    }
  }
}

}  // namespace PowerManagement
}  // namespace MacEx
