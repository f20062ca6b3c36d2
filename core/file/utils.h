#ifndef CORE_FILE_UTILS_H
#define CORE_FILE_UTILS_H

#include <cstddef>

#include "core/common/error.h"
#include "core/file/dir.h"
#include "core/file/file.h"

// Makes sure the folder `dir` names exists, creating missing parents with the same attributes
// (null: mode 0755). An existing entry that is not a folder is a failure.
Common::Error CreateDirRecursive(rio_dir* dir, const file_access_internals* attributes);

// Copies everything `from` yields into `to` through a buffer of `bufferSize` bytes; `copied` counts
// the bytes written. Neither stream is rewound, flushed or closed; the failing stream's error is
// returned and reset on the stream.
Common::Error SimpleCopyFile(i_file* from, o_file* to, long long& copied, std::size_t bufferSize);
Common::Error SimpleCopyFile(i_file* from, o_file* to, std::size_t bufferSize);

// File flags through the control codes. Each returns the object's error and resets it on the object.
// Ext2-style flags of the file `name` (opened for reading, shared); `flags` stays as it is when the
// file cannot be opened.
Common::Error GetExt2Flags(rio_dir* dir, const char16_t* name, unsigned& flags);
// BSD flags of the entry `name` of the folder, and of an open file.
Common::Error GetMacFlags(o_dir* dir, const char16_t* name, unsigned& flags);
Common::Error SetMacFlags(o_dir* dir, const char16_t* name, unsigned flags);
Common::Error SetMacFlags(file_object* file, unsigned flags);

// Milliseconds since 1970-01-01 00:00 UTC from the wall clock (it follows changes of the system time).
long long CurrentTime();

#endif
