#ifndef CORE_COMMON_STACK_DUMP_H
#define CORE_COMMON_STACK_DUMP_H

#include <cstdint>

namespace Common {

struct DumpStackParam {
  std::uint32_t flags;  // not read by the walker
  std::uint32_t maxFrames;
  // Called once per frame from the innermost (frame 0 is `DumpStack` itself); false stops the walk.
  bool (*callback)(unsigned frame, const char* line, void* user);
  void* user;
};

// Walks the calling thread's stack; false when no frame could be captured, else the callback's last
// answer. Each line is "<frame> <module> <address>" padded to 30, the demangled function padded to
// 40 and "+ <offset>".
bool DumpStack(const DumpStackParam& param);

}  // namespace Common

#endif
