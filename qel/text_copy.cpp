/*
 * Copies strings into C character arrays, either newly allocated or supplied by the caller.
 */
#include "qel/text_copy.h"

#include <cstring>

#include "qel/error.h"

namespace Qel {

char* NewCString(const std::string& text) {
  // Counts up to the first NUL: for "ab", NUL, "cd" the copy takes 3 bytes, while
  // CopyStringToBuffer counts the whole string and needs 6.
  const std::size_t length = std::strlen(text.c_str());
  char* copy = new char[length + 1];
  std::memcpy(copy, text.c_str(), length + 1);
  return copy;
}

void CopyStringToBuffer(const std::string& text, char* buffer, std::size_t size, std::size_t* needed) {
  if (!needed) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  *needed = text.size() + 1;
  if (size < *needed) throw QelErrorException(QEL_ERROR_BUFFER_TOO_SMALL, "");
  if (!buffer) throw QelErrorException(QEL_ERROR_NULL_POINTER, "");
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace Qel
