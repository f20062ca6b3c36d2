#ifndef LOGGING_SIMPLE_BACKENDS_H
#define LOGGING_SIMPLE_BACKENDS_H

#include "logging/backend.h"

namespace Logging {

// Drops every event; its configuration keeps no output flags, so nothing is ever rendered for it.
class NullBackend : public BaseBackend<NullConfig, 0> {
 public:
  using BaseBackend::BaseBackend;
  void HandleEvent(LogEvent&) override {}
  void BuildPropertyArray() override { ClearProperties(); }
  unsigned int ApplyConfig(const char* name) override;
};

// The debugger channel: it has no output of its own on this system.
class DebuggerBackend : public BaseBackend<DebuggerConfig, 0> {
 public:
  using BaseBackend::BaseBackend;
  void HandleEvent(LogEvent&) override {}
  void BuildPropertyArray() override { ClearProperties(); }
};

// Writes lines to standard output, or warnings and worse to standard error, coloured by level on a
// terminal. Serialised and keeping colour sequences of the text.
class ConsoleBackend : public BaseBackend<ConsoleConfig, SerializeFlag | KeepEscapesFlag> {
 public:
  using BaseBackend::BaseBackend;
  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override { ClearProperties(); }
};

// Forwards events to the tracer of its configuration, which must accept calls from several threads.
class CustomBackend : public BaseBackend<CustomConfig, 0> {
 public:
  using BaseBackend::BaseBackend;
  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override { ClearProperties(); }
  // Refuses a configuration without tracer.
  unsigned int ApplyConfig(const char* name) override;
};

}  // namespace Logging

#endif
