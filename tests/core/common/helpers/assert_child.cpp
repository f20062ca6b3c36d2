// A program that fails one assertion, run by the assertion tests under various environments.
//
//   assert_child assert      fails "1 == 2" two calls deep and prints "returned <result>"
//   assert_child long        fails an assertion whose text is longer than the text buffer
//   assert_child no-expr     reports a text without an expression
//   assert_child logger      installs a logger that prints each event, then fails "1 == 2"
//   assert_child tracer      installs a tracer that prints each trace event, then fails "1 == 2"
//   assert_child throw       throws an exception nobody catches, whose text holds a forged line
//
// Built twice: as assert_child, and as assert_child_traced, declared with TRACE.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/common/assert.h"
#include "core/common/program.h"

namespace AssertChild {

__attribute__((noinline)) int Inner(int depth, const char* what) {
  int result = AssertionFailed("1 == 2", __FILE__, __LINE__);  // assertion site
  __asm__ volatile("" : : "r"(depth), "r"(what) : "memory");
  return result;
}

__attribute__((noinline)) int Outer(unsigned depth) {
  int result = Inner(static_cast<int>(depth) + 1, "outer");
  __asm__ volatile("" : : "r"(depth) : "memory");
  return result;
}

void PrintEvent(Common::EventLevel level, unsigned number1, unsigned number2, const char* text) {
  std::printf("<event %d %u %u>\n%s\n</event>\n", static_cast<int>(level), number1, number2, text);
}

// Prints trace events, the text narrowed unit by unit.
class PrintingTracer : public Common::EventTracer {
 public:
  void Event(const char*, Common::EventLevel level, unsigned number1, unsigned number2,
             const char16_t* text) override {
    std::string narrow;
    for (const char16_t* c = text; c && *c; ++c) narrow.push_back(static_cast<char>(*c));
    std::printf("<trace %d %u %u>%s</trace>\n", static_cast<int>(level), number1, number2, narrow.c_str());
  }
};

}  // namespace AssertChild

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const std::string command = argc > 1 ? argv[1] : "assert";
  int result = -1;
  if (command == "throw") {
    throw std::runtime_error("thrown\n2026-01-01 00:00:00 FORGED\x1B[2J");
  } else if (command == "assert") {
    result = AssertChild::Outer(1);
  } else if (command == "long") {
    const std::string expression(600, 'x');
    result = AssertionFailed(expression.c_str(), __FILE__, __LINE__);
  } else if (command == "no-expr") {
    result = ProcessAssert(nullptr, __FILE__, __LINE__, "a text without an expression");
  } else if (command == "logger") {
    AssertionSetLogger(AssertChild::PrintEvent);
    result = AssertChild::Outer(1);
  } else if (command == "tracer") {
    static AssertChild::PrintingTracer tracer;
    Common::EventTracers = &tracer;
    result = AssertChild::Outer(1);
  } else {
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
  }
  std::printf("returned %d\n", result);
  return 0;
}
