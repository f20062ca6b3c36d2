#ifndef CORE_COMMON_PROGRAM_H
#define CORE_COMMON_PROGRAM_H

// The set-up of a program: what it is made of is declared once, in CMake, and installed by one call
// that `main` makes first, before it starts any thread:
//
//   orvelin_program(NAME Onramp SOURCES main.cpp TEXTS onramp_texts MODULE onramp_module TRACE
//                   DEPENDS core_registry)
//
//   #include "core/common/program.h"
//   int main(int argc, char** argv) {
//     Common::SetUpProgram();
//     ...
//   }
//
// orvelin_program (cmake/Orvelin.cmake) links the program's message table and the guarded close, and
// defines `ThisProgram` from the declaration; a program not declared so does not link.

namespace Common {

struct ProgramParts {
  // The first-lookup step of the message table (a program with a resource module loads the table of
  // its interface language there); null keeps the built-in table.
  void (*firstTextLookup)();
  // Assertions are also sent as trace events (`Common::Event`).
  bool assertionEvents;
};

// Made by orvelin_program for each program.
extern const ProgramParts ThisProgram;

// Installs `ThisProgram` and takes the executable's path while it surely is where the program was
// started from. Notes the signals ignored at the start (kept so in children) and then ignores SIGPIPE.
// An exception nobody catches ends the program with the C++ runtime's words, its text escaped. Texts
// and the resource module still load lazily, at the first lookup.
void SetUpProgram();

}  // namespace Common

#endif
