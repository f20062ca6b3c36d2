#ifndef PLATFORM_POWER_ASSERTION_H
#define PLATFORM_POWER_ASSERTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {
namespace PowerAssertion {

// A power assertion keeps the machine from an automatic power change (idle sleep) while it is held.
// Linux: a logind inhibitor of the idle action ("systemd-inhibit --what=idle"), held by a helper
// process for as long as the assertion lives (its end, or this process's, releases it). Where no login
// manager answers, the assertion is still made and recorded, and holds nothing.

using Id = std::uint32_t;

// The target system's results.
enum Return : std::int32_t {
  Success = 0,
  Error = static_cast<std::int32_t>(0xE00002BC),
  BadArgument = static_cast<std::int32_t>(0xE00002C2),
};

// The only type this layer provides: no idle sleep while the user does nothing.
constexpr char PreventUserIdleSystemSleep[] = "PreventUserIdleSystemSleep";
constexpr unsigned LevelOff = 0;
constexpr unsigned LevelOn = 255;

// Makes an assertion of `type` at `level` named `name` (UTF-8) and stores its id (never 0) in `*id`.
// BadArgument for another type or level, a null argument or an empty name.
Return CreateWithName(const char* type, unsigned level, const char* name, Id* id);

// Releases the assertion `id`; BadArgument when no such assertion is held.
Return Release(Id id);

namespace Detail {

struct Held {
  Id id = 0;
  std::string name;
  bool inhibiting = false;  // a login manager holds the idle action off for it
};

// The assertions held now, oldest first.
std::vector<Held> HeldAssertions();

// The inhibitor program started in place of "/usr/bin/systemd-inhibit" (tests); empty restores it.
void SetInhibitorProgram(const std::string& path);

}  // namespace Detail

}  // namespace PowerAssertion
}  // namespace Platform

#endif
