#ifndef PLATFORM_SYSTEM_LOG_H
#define PLATFORM_SYSTEM_LOG_H

#include <string>

#include "core/common/outside_text.h"

namespace Platform {

// The system log call of a program: one entry on standard error, written whole by one call, behind
// the system's prefix of local date and time with milliseconds, the process name and the process and
// thread ids; a line feed ends the entry unless the text ends with one:
//
//   2026-05-01 12:34:56.789 Onramp[812:4410] text
//
// The text is outside text: escaped whole but for a line feed at its end (core/common/outside_text.h).
// So is the process name, which is the executable's file name.
void SystemLog(const std::string& text);
// The program's own text, its line breaks kept.
void SystemLog(const Common::OwnText& text);

// The entry SystemLog writes for `text`.
std::string SystemLogEntry(const std::string& text);

// While one lives, what anything but SystemLog writes to standard error itself (a library that prints
// what a server sent, as Xlib prints a refusing X server's reason) becomes system-log entries, a line
// each, escaped, behind the prefix of the thread that began the passing on. A process of its own (this
// executable started anew, named as this one) passes them on, so nothing is lost when this one ends
// meanwhile, by a crash included; it ends with this process or with the last LibraryOutputAsEntries,
// whichever comes first, whatever child kept standard error. SystemLog's own entries go to the log
// directly. When that process cannot be started, what is written meanwhile is discarded, never written
// raw, and an entry says so, the program's first time only; only with no descriptor left to keep the
// log aside does standard error stay as it was (said so too). A forwarder that ended early is said in
// one entry. Any number may live at
// once, made and ended on any threads: output is passed on from the first one's making to the last
// one's end, which returns once what was passed on is written, so that later entries follow it.
// Nothing of it stays open after the end.
class LibraryOutputAsEntries {
 public:
  LibraryOutputAsEntries();
  ~LibraryOutputAsEntries();
  LibraryOutputAsEntries(const LibraryOutputAsEntries&) = delete;
  LibraryOutputAsEntries& operator=(const LibraryOutputAsEntries&) = delete;

  // Gives standard error back to the log from any thread, once what was passed on is written, and for
  // good: for a program that ends while one lives and has its last words to say as it says them.
  static void StandardErrorBack();
};

// Opens the programs' install log for appending; -1 with errno when it cannot be. A new log is 0644
// whatever the umask, and root takes from an existing one the group's and others' right to write
// (nobody but its writer may put lines into root's log).
int OpenInstallLog(const char* path);

}  // namespace Platform

#endif
