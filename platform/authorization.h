#ifndef PLATFORM_AUTHORIZATION_H
#define PLATFORM_AUTHORIZATION_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
namespace Authorization {

// Administrator rights for a program: a reference is made, a right is obtained into it (the user may
// be asked to authenticate), the program's own executable is started with those rights, and the
// reference is freed. Linux: the right is checked with "/usr/bin/pkcheck" (polkit) and the program
// is started through "/usr/bin/pkexec".

// Results, with the target system's numbers (callers log them).
enum Status : std::int32_t {
  Success = 0,
  InvalidRef = -60002,
  InvalidPointer = -60004,
  Denied = -60005,
  Canceled = -60006,
  InteractionNotAllowed = -60007,
  Internal = -60008,
  ToolExecuteFailure = -60031,
};

enum Flags : std::uint32_t {
  Defaults = 0,
  InteractionAllowed = 1u << 0,
  ExtendRights = 1u << 1,
  PartialRights = 1u << 2,
  DestroyRights = 1u << 3,
  PreAuthorize = 1u << 4,
};

// The right to run programs as the administrator.
constexpr char AdminRight[] = "system.privilege.admin";

struct Reference;

// A new reference without rights.
Status Create(Reference** reference);

// Obtains `right` (only AdminRight exists; any other is denied). With InteractionAllowed the user may
// be asked to authenticate; without, a right that needs it gives InteractionNotAllowed. Denied when
// refused, Canceled when the user dismissed the request, Internal when the check could not be made.
Status CopyRights(Reference* reference, const char* right, std::uint32_t flags);

// Starts the program at `path` as the administrator with `arguments` (a list ended by a null entry),
// and returns once it has started or failed to start; the program is not waited for. Denied when the
// start was refused, ToolExecuteFailure when it could not be made.
//
// Linux: "/usr/bin/pkexec" clears the environment; the program gets the caller's display, locale,
// language list and proxy variables back through "/usr/bin/env" (RelaunchCommand), nothing that
// would load code into it and no locale variable whose value is no locale name. It sees the caller's
// real user id in ElevatingUserId.
Status ExecuteWithPrivileges(Reference* reference, const char* path, std::uint32_t options,
                             const char* const* arguments);

// The same, with the program's standard output on a pipe whose read end `*communicationsPipe`
// receives (the caller reads it to its end and closes it). With `processId` the program's process id
// is stored there and the caller waits for the program (waitpid); without, it is reaped when this
// process ends.
Status ExecuteWithPrivileges(Reference* reference, const char* path, std::uint32_t options,
                             const char* const* arguments, std::FILE** communicationsPipe, pid_t* processId);

// Frees the reference; with DestroyRights the rights it holds are given up too.
Status Free(Reference* reference, std::uint32_t flags);

// The real user id of the user whose ExecuteWithPrivileges started this process; none for a process
// started otherwise.
std::optional<unsigned> ElevatingUserId();

namespace Detail {
// The command line ExecuteWithPrivileges runs for `path` and `arguments`, with the variables that
// `lookup` finds (null: unset) passed on.
std::vector<std::string> RelaunchCommand(const std::string& path, const std::vector<std::string>& arguments,
                                         const char* (*lookup)(const char* name));
}  // namespace Detail

}  // namespace Authorization
}  // namespace Platform

#endif
