/*
 * Turns values into one flat run of bytes and back. Each writing operator appends a tag and then
 * the payload; each reading one checks the tag, checks that enough bytes remain, copies them and
 * only then advances. Items must therefore be read in the order and with the types they were
 * written. Bad input surfaces as an exception, which ReadStream turns into false.
 */
#include "logging/serializer.h"

#include <cstring>

namespace Logging {

namespace {
constexpr std::size_t TagSize = 4;
}

void ThrowStreamError(std::size_t position) { throw static_cast<unsigned long>(position); }

// Exceptions of other types, such as std::bad_alloc from a string assignment, pass through to the
// caller.
bool ReadStream(const std::function<void()>& read, std::size_t* failedAt) {
  try {
    read();
    return true;
  } catch (unsigned long position) {
    if (failedAt) *failedAt = static_cast<std::size_t>(position);
    return false;
  }
}

void Serializer::Append(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

Serializer& Serializer::operator<<(std::uint32_t value) {
  Append(Tag::DwordSignature, TagSize);
  Append(&value, sizeof value);
  return *this;
}

Serializer& Serializer::operator<<(bool value) {
  Append(Tag::BoolSignature, TagSize);
  const unsigned char byte = value ? 1 : 0;
  Append(&byte, 1);
  return *this;
}

Serializer& Serializer::operator<<(const std::string& value) {
  Append(Tag::StringSignature, TagSize);
  const std::uint32_t length = static_cast<std::uint32_t>(value.size());
  Append(&length, sizeof length);
  Append(value.data(), value.size());
  return *this;
}

Deserializer::Deserializer(const void* data, std::size_t size)
    : buffer_(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}

// The position never passes the end of the buffer, so the subtraction cannot wrap; adding a huge
// `size` to the position could.
void Deserializer::Need(std::size_t size) const {
  if (buffer_.size() - position_ < size) ThrowStreamError(position_);
}

void Deserializer::CheckType(const char* tag) {
  Need(TagSize);
  const std::size_t start = position_;
  position_ += TagSize;
  if (std::memcmp(buffer_.data() + start, tag, TagSize) != 0) {
    // Stepping back lets a caller catch the mismatch and try another type at the same item.
    position_ = start;
    ThrowStreamError(start);
  }
}

Deserializer& Deserializer::operator>>(std::uint32_t& value) {
  CheckType(Tag::DwordSignature);
  Need(sizeof value);
  std::memcpy(&value, buffer_.data() + position_, sizeof value);
  position_ += sizeof value;
  return *this;
}

Deserializer& Deserializer::operator>>(bool& value) {
  CheckType(Tag::BoolSignature);
  Need(1);
  value = buffer_[position_] != 0;
  position_ += 1;
  return *this;
}

// For "ab" the position goes 0, 4 after the tag, 8 after the length and 10 at the end. With a
// stored length of 5 and the same bytes it throws 8 and leaves `value` unchanged.
Deserializer& Deserializer::operator>>(std::string& value) {
  CheckType(Tag::StringSignature);
  std::uint32_t length = 0;
  Need(sizeof length);
  std::memcpy(&length, buffer_.data() + position_, sizeof length);
  position_ += sizeof length;
  Need(length);
  value.assign(buffer_.data() + position_, length);
  position_ += length;
  return *this;
}

}  // namespace Logging
