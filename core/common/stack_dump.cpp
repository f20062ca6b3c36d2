#include "core/common/stack_dump.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Common {

namespace {

constexpr std::size_t LineSize = 4096;  // a frame line holds at most 4095 characters
constexpr unsigned MaxFrames = 16384;

// The system's symbol line of one frame: index, module, address, symbol and offset, as in
// "3   onramp                              0x000055d4c0a1b2c3 _ZN6Common5ErrorC2Ev + 42".
void SymbolLine(unsigned index, void* address, char* out) {
  Dl_info info{};
  const auto pc = reinterpret_cast<std::uintptr_t>(address);
  const char* module = "???";
  if (dladdr(address, &info) != 0 && info.dli_fname && *info.dli_fname) {
    module = std::strrchr(info.dli_fname, '/') ? std::strrchr(info.dli_fname, '/') + 1 : info.dli_fname;
  }
  if (info.dli_sname) {
    std::snprintf(out, LineSize, "%-4u%-35s 0x%016" PRIxPTR " %s + %" PRIuPTR, index, module, pc, info.dli_sname,
                  pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
  } else {
    // No symbol: the module's load address stands in for it.
    const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    std::snprintf(out, LineSize, "%-4u%-35s 0x%016" PRIxPTR " 0x%" PRIxPTR " + %" PRIuPTR, index, module, pc, base,
                  pc - base);
  }
}

// Splits "<prefix> <symbol> + <offset>" at the last blank before an underscore and the blank before
// the last '+', and prints the symbol demangled in its own column.
void FormatFrameLine(const std::string& raw, char* out) {
  std::size_t blank = std::string::npos;
  for (std::size_t i = raw.size(); i-- > 1;) {
    if (raw[i] == '_' && raw[i - 1] == ' ') {
      blank = i - 1;
      break;
    }
  }
  std::size_t plus = raw.rfind('+');
  if (blank == std::string::npos || plus == std::string::npos || plus == 0 || blank >= plus - 1) {
    std::snprintf(out, LineSize, "%-40s", raw.c_str());
    return;
  }
  const std::size_t beforePlus = plus - 1;
  const std::string prefix = raw.substr(0, blank);
  const std::string symbol = raw.substr(blank + 1, beforePlus - blank - 1);
  const std::string offset = raw.substr(plus);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status == 0 && name)
    std::snprintf(out, LineSize, "%-30s %-40s %s", prefix.c_str(), name.get(), offset.c_str());
  else
    std::snprintf(out, LineSize, "%-30s %-38s() %s", prefix.c_str(), symbol.c_str(), offset.c_str());
}

struct Capture {
  void** frames;
  int count;
  int max;
};

_Unwind_Reason_Code CaptureFrame(_Unwind_Context* context, void* user) {
  auto* capture = static_cast<Capture*>(user);
  if (capture->count >= capture->max) return _URC_END_OF_STACK;
  const _Unwind_Ptr pc = _Unwind_GetIP(context);
  if (pc == 0) return _URC_END_OF_STACK;
  capture->frames[capture->count++] = reinterpret_cast<void*>(pc);
  return _URC_NO_REASON;
}

}  // namespace

// The unwinder is called directly rather than through the C library's `backtrace`, which sanitizers
// wrap in a frame of their own: frame 0 is always this function.
__attribute__((noinline)) bool DumpStack(const DumpStackParam& param) {
  if (param.maxFrames == 0 || !param.callback) return false;
  // Deeper stacks than this are cut: no real stack is that deep, and the room is allocated up front.
  const unsigned maxFrames = param.maxFrames < MaxFrames ? param.maxFrames : MaxFrames;
  std::unique_ptr<void*[]> frames(new (std::nothrow) void*[maxFrames]);
  if (!frames) return false;
  Capture capture{frames.get(), 0, static_cast<int>(maxFrames)};
  _Unwind_Backtrace(CaptureFrame, &capture);
  const int count = capture.count;
  if (count <= 0) return false;
  bool answer = true;
  char raw[LineSize];
  char line[LineSize];
  for (int i = 0; i < count; ++i) {
    SymbolLine(static_cast<unsigned>(i), frames[i], raw);
    FormatFrameLine(raw, line);
    answer = param.callback(static_cast<unsigned>(i), line, param.user);
    if (!answer) break;
  }
  return answer;
}

}  // namespace Common
