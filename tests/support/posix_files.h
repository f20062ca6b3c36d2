#ifndef TESTS_SUPPORT_POSIX_FILES_H
#define TESTS_SUPPORT_POSIX_FILES_H

// File helpers for tests that link the file layer.

#include <unistd.h>

#include <cstddef>
#include <string>

#include "core/file/unix/posix_file.h"

namespace TestSupport {

// A POSIX file that closes its descriptor.
class OwnedFile : public posix_base_file {
 public:
  explicit OwnedFile(int descriptor) : posix_base_file(descriptor) {}
  ~OwnedFile() override { ::close(descriptor_); }
};

// Everything left in the file, read until a read moves nothing.
inline std::string ReadAll(si_file* file, std::size_t chunk = 4096) {
  std::string out;
  std::string buffer(chunk, '\0');
  std::size_t done = 0;
  do {
    file->Read(&buffer[0], buffer.size(), done);
    out.append(buffer, 0, done);
  } while (done > 0);
  return out;
}

}  // namespace TestSupport

#endif
