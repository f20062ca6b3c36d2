/*
 * Renders a configuration as space-separated name=value text. Describe writes the fields shared by
 * the channel types first, then finds the concrete type by dynamic_cast and appends that type's
 * own fields, with Hex formatting the flags and sizes. Strings are neither quoted nor escaped, so
 * the result suits comparison as a whole, not parsing.
 */
#ifndef TESTS_LOGGING_HELPERS_DESCRIBE_CONFIG_H
#define TESTS_LOGGING_HELPERS_DESCRIBE_CONFIG_H

// One line with every value of a channel configuration, its type's own values included, so that tests
// compare whole configurations in tables.

#include <cstdio>
#include <sstream>
#include <string>

#include "logging/channel_config.h"
#include "logging/value_names.h"

namespace LoggingTest {

// Zero gives "0x0", since the prefix is literal text; 0xFFFFFFFF gives ten characters and a
// terminator, which fit in the 16 bytes.
inline std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

inline std::string Describe(const Logging::ChannelConfig& config) {
  using namespace Logging;
  std::ostringstream out;
  out << "type=" << GetTypeString(config.GetType()) << " enabled=" << config.enabled << " level=" << config.level
      << " flags=" << Hex(config.flags) << " prefix=" << config.msgprefix;
  // A pointer cast yields null on a mismatch, so the chain moves on; a type that matches no branch
  // keeps the shared part alone.
  if (auto* file = dynamic_cast<const FileConfig*>(&config)) {
    out << " append=" << file->append << " oneday=" << file->oneday << " maxSize=" << Hex(file->maxSize)
        << " file=" << file->file;
  } else if (auto* shared = dynamic_cast<const SharedFileConfig*>(&config)) {
    out << " maxSize=" << Hex(shared->maxSize) << " timeout=" << shared->timeout << " file=" << shared->file
        << " oneday=" << shared->oneday;
  } else if (auto* folder = dynamic_cast<const FileFolderConfig*>(&config)) {
    out << " maxSize=" << Hex(folder->maxSize) << " maxFiles=" << Hex(folder->maxFiles)
        << " maxAge=" << folder->maxAge << " scanPeriod=" << folder->scanPeriod << " folder=" << folder->folder
        << " file=" << folder->file << " prefix=" << folder->prefix << " extension=" << folder->extension;
  } else if (auto* scope = dynamic_cast<const LogScopeConfig*>(&config)) {
    // maxFiles is decimal here but hexadecimal in the folder branch: 10 shows as 10 here and as
    // 0xa there.
    out << " folder=" << scope->folder << " prefix=" << scope->prefix << " extension=" << scope->extension
        << " maxSize=" << Hex(scope->maxSize) << " maxFiles=" << scope->maxFiles << " compress=" << scope->compress
        << " oneday=" << scope->oneday;
  }
  return out.str();
}

}  // namespace LoggingTest

#endif
