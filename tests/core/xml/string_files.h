#ifndef TESTS_CORE_XML_STRING_FILES_H
#define TESTS_CORE_XML_STRING_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file/file.h"

namespace XmlTest {

// Input over a byte string that fails with a read error once the position reaches `failAt`. A
// `chunk` smaller than a request gives short reads, which callers of the exact-count Read take for
// the end of the file; the text scanner must cope with them all the same.
class StringInput : public i_file {
 public:
  using i_file::Read;
  explicit StringInput(std::string data, std::size_t chunk = SIZE_MAX) : bytes(std::move(data)), chunk(chunk) {}
  void Read(void* buffer, std::size_t size, std::size_t& done) override;

  std::string bytes;
  std::size_t chunk;
  std::size_t failAt = SIZE_MAX;
  std::size_t position = 0;
  std::vector<std::size_t> requests;
};

// Output into a byte string that takes at most `limit` bytes in all (a short write beyond that).
class StringOutput : public o_file {
 public:
  using o_file::Write;
  void Write(const void* data, std::size_t size, std::size_t& done) override;
  void Flush() override { ++flushes; }

  std::string bytes;
  std::size_t limit = SIZE_MAX;
  int writes = 0;
  int flushes = 0;
};

}  // namespace XmlTest

#endif
