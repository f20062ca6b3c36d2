#ifndef CORE_FILE_ZIPFILE_H
#define CORE_FILE_ZIPFILE_H

// A zip archive read as a flat, read-only folder. Entries are listed by an iterator and opened as
// sequential input files: stored ones as they are, deflated ones through zlib's raw inflate. Names
// with '/' are plain names, decoded from UTF-8 when flagged so (else one character per byte);
// lookups ignore ASCII case and accept '\' for '/'. The archive may follow other data in its file,
// may be zip64 (more than 65535 entries, entries and offsets beyond 4 GiB) and may hold no entries.
// Not read: split archives, other compression methods, encrypted entries (these open with the error
// "unsupported").
//
// Every access to the archive file is serialised by one lock per archive, so entries of one archive
// may be read from several threads. Entries and folders made from the folder keep the archive open;
// an entry cannot be rewound. The CRC-32 of an entry is checked as soon as its last byte is delivered.

#include "core/file/dir.h"
#include "core/file/file.h"

// Takes ownership of `file` in every case. The folder, or null when the file is not a readable
// archive (the reason is not handed out).
si_dir* OpenZipFile(ri_file* file);

#endif
