#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_POWER_CONTROL_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_POWER_CONTROL_H

// Holds idle sleep off while a long step (download, installation, rollback) runs.

#include <cstdint>

namespace MacEx {
namespace PowerManagement {

// A local of the step that holds it; destroying it releases what it holds. One thread per object.
class PowerControl {
 public:
  PowerControl() = default;
  ~PowerControl() { AllowSleep(); }
  PowerControl(const PowerControl&) = delete;
  PowerControl& operator=(const PowerControl&) = delete;

  // Holds idle sleep off under `reason` (UTF-8); true when held (also when already held by this
  // object). Callers go on without the hold when it fails.
  bool DenySleep(const char* reason);
  // Releases what is held; nothing when nothing is.
  void AllowSleep();

 private:
  std::uint32_t assertion_ = 0;           // no operation of the installer takes it
  std::uint32_t idleSleepAssertion_ = 0;  // taken by DenySleep
};

}  // namespace PowerManagement
}  // namespace MacEx

#endif
