/*
 * In-memory files for the XML tests, which can shorten transfers, fail at a chosen position and
 * record what was asked of them.
 */
#include "tests/core/xml/string_files.h"

#include <algorithm>
#include <cstring>

#include "core/file/file_errors.h"

namespace XmlTest {

void StringInput::Read(void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  requests.push_back(size);
  if (HasError()) return;
  if (position >= failAt) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
    return;
  }
  // Position never passes failAt or the end of the bytes, so neither subtraction can wrap around.
  done = std::min({size, chunk, bytes.size() - position, failAt - position});
  std::memcpy(buffer, bytes.data() + position, done);
  position += done;
}

void StringOutput::Write(const void* data, std::size_t size, std::size_t& done) {
  done = 0;
  if (HasError()) return;
  ++writes;
  done = std::min(size, limit - bytes.size());
  bytes.append(static_cast<const char*>(data), done);
}

}  // namespace XmlTest
