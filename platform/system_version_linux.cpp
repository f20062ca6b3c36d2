/*
 * Takes the version text from the system's property list and parses it digit by digit; a step
 * without a result yields no version.
 */
#include "platform/system_version.h"

#include "platform/property_list.h"

namespace Platform {

std::optional<SystemVersion> ParseSystemVersion(const std::string& text) {
  unsigned parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t position = 0;
  while (count < 3) {
    std::size_t end = position;
    unsigned long long number = 0;
    // Nine digits at most fit a 32-bit unsigned; a tenth stands where a dot or the end must be, so
    // the text is refused.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - position < 9) {
      number = number * 10 + static_cast<unsigned>(text[end] - '0');
      ++end;
    }
    if (end == position) return std::nullopt;
    parts[count++] = static_cast<unsigned>(number);
    if (end == text.size()) return SystemVersion{parts[0], parts[1], parts[2]};
    if (text[end] != '.') return std::nullopt;
    // A number must follow the dot: "10." fails on the next pass, "1.2.3." leaves the loop.
    position = end + 1;
  }
  return std::nullopt;
}

std::optional<SystemVersion> OperatingSystemVersion() {
  const std::optional<PropertyList> info = ReadPropertyList("/System/Library/CoreServices/SystemVersion.plist");
  if (!info) return std::nullopt;
  const std::optional<std::string> version = info->String("ProductVersion");
  if (!version) return std::nullopt;
  return ParseSystemVersion(*version);
}

}  // namespace Platform
