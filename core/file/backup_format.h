#ifndef CORE_FILE_BACKUP_FORMAT_H
#define CORE_FILE_BACKUP_FORMAT_H

// Byte layout helpers of the backup chunks (little-endian, unpadded), shared by the common and the
// POSIX backup code.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/file/file.h"

namespace BackupFormat {

inline void Put(unsigned char* out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint64_t Get(const unsigned char* in, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | in[i];
  return value;
}

inline std::uint16_t GetU16(const unsigned char* in) { return static_cast<std::uint16_t>(Get(in, 2)); }
inline std::uint32_t GetU32(const unsigned char* in) { return static_cast<std::uint32_t>(Get(in, 4)); }
inline std::uint64_t GetU64(const unsigned char* in) { return Get(in, 8); }

// The header of an attribute record of chunk 7: u16 name size (with its NUL), u64 value size.
constexpr std::size_t AttributeHeaderSize = 10;

// The largest Unix record: a link whose target has 65535 UTF-16 units.
constexpr std::uint32_t MaxUnixRecordSize = 24 + 2 * 65535;

// Data moves in blocks of this size.
constexpr std::size_t BlockSize = 16384;

// The object's error, taken; an object that failed without saying why gives `code` made at `where`.
Common::Error TakeErrorOr(file_object& object, const Common::LineTag& where, unsigned code);

// Reads exactly `size` bytes of `chunk` into `out`, growing it as the bytes arrive so that a
// declared size larger than the chunk never becomes an allocation of that size. A short chunk is
// 0x40002, a failed allocation 0x40006; the chunk's own error is returned and reset on it.
Common::Error ReadValue(i_file* chunk, std::uint64_t size, std::string& out);

}  // namespace BackupFormat

#endif
