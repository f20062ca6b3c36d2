#ifndef CORE_FILE_MEMFILE_H
#define CORE_FILE_MEMFILE_H

#include <cstddef>

#include "core/file/file.h"

namespace Common {

// A growable file kept in memory, at most 1 GiB long. The position may lie anywhere, before the
// start or past the end: a read there gives nothing, a write past the end fills the gap with zero
// bytes, a write at a negative position or at 1 GiB and beyond moves nothing (the exact-count Write
// then reports a full disk).
class MemoryFile : public rio_file {
 public:
  struct View {
    const unsigned char* data;  // null when the file is empty
    std::size_t size;
  };

  using i_file::Read;
  using o_file::Write;

  // The content; valid until the next Write or Truncate.
  virtual View GetData() const = 0;
};

}  // namespace Common

// A new empty memory file owned by the caller.
Common::MemoryFile* CreateMemoryFile();

#endif
