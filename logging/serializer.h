#ifndef LOGGING_SERIALIZER_H
#define LOGGING_SERIALIZER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Logging {

// Each item of a stream is a 4-byte tag and its payload; integers in host byte order.
namespace Tag {
constexpr char DwordSignature[] = "dwrd";   // 4-byte unsigned value
constexpr char BoolSignature[] = "bool";    // 1 byte, 0 or 1
constexpr char StringSignature[] = "str ";  // 4-byte length n, then n bytes
}  // namespace Tag

// Appends items to a growable buffer.
class Serializer {
 public:
  Serializer& operator<<(std::uint32_t value);
  Serializer& operator<<(bool value);
  Serializer& operator<<(const std::string& value);

  const std::vector<char>& GetBuffer() const { return buffer_; }

 private:
  void Append(const void* data, std::size_t size);

  std::vector<char> buffer_;
};

// A damaged stream is reported by throwing the position where reading failed, as an `unsigned long`.
// This is the one place that throws it, and ReadStream the one place that catches it.
[[noreturn]] void ThrowStreamError(std::size_t position);
// Runs `read`, which reads from a stream; false when the stream was damaged, with the position of the
// failure in `failedAt` when given. What `read` did before the failure stays done.
bool ReadStream(const std::function<void()>& read, std::size_t* failedAt = nullptr);

// Reads items from a buffer of its own. A reader that fails throws (ThrowStreamError) the position
// of a wrong or missing tag, or the position just after the tag (after a string's length) when the
// payload is short. The position then stays where the failure was found.
class Deserializer {
 public:
  Deserializer(const void* data, std::size_t size);

  void CheckType(const char* tag);
  Deserializer& operator>>(std::uint32_t& value);
  Deserializer& operator>>(bool& value);
  Deserializer& operator>>(std::string& value);

  std::size_t GetPosition() const { return position_; }

 private:
  // Throws the current position unless `size` bytes remain.
  void Need(std::size_t size) const;

  std::vector<char> buffer_;
  std::size_t position_ = 0;
};

}  // namespace Logging

#endif
