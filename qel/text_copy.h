#ifndef QEL_TEXT_COPY_H
#define QEL_TEXT_COPY_H

#include <cstddef>
#include <string>

namespace Qel {

// A new character array with the text up to its first NUL and a terminator; released with delete[].
char* NewCString(const std::string& text);

// Fills a caller's buffer of the flat interface: *needed = length + 1 first, then error 11 when `size`
// is smaller (so a null buffer of size 0 asks for the size), error 1 for a null buffer or a null
// `needed`, else the text and its terminator are copied.
void CopyStringToBuffer(const std::string& text, char* buffer, std::size_t size, std::size_t* needed);

}  // namespace Qel

#endif
