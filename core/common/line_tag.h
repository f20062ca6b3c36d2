#ifndef CORE_COMMON_LINE_TAG_H
#define CORE_COMMON_LINE_TAG_H

#include <cstdint>

namespace Common {

// Where an error was made. The tag is a per-source-file constant plus the line, so one 64-bit
// number names a place in the code even when file and function names are not at hand.
struct LineTag {
  std::uint64_t tag;
  const char* file;
  const char* function;
  std::uint32_t line;
};

namespace Detail {
// FNV-1a of the file path, with the low 20 bits cleared so the line number reads off the tag.
constexpr std::uint64_t SourceFileTag(const char* path) {
  std::uint64_t h = 14695981039346656037ull;
  for (; *path; ++path) {
    h ^= static_cast<unsigned char>(*path);
    h *= 1099511628211ull;
  }
  return h & ~std::uint64_t{0xFFFFF};
}
template <std::uint64_t V>
struct TagConstant {
  static constexpr std::uint64_t value = V;
};
}  // namespace Detail

}  // namespace Common

#define COMMON_FILE_TAG (::Common::Detail::TagConstant<::Common::Detail::SourceFileTag(__FILE__)>::value)

// The location of the code that names it.
#define COMMON_LINE_TAG \
  (::Common::LineTag{COMMON_FILE_TAG + __LINE__, __FILE__, __func__, static_cast<std::uint32_t>(__LINE__)})

#endif
