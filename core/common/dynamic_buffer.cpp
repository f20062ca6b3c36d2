/*
 * Keeps bytes in one growing array that Add extends, Overwrite patches in place and Detach gives
 * away. Growth moves the data, so pointers from GetData are valid only until the next Add that
 * exceeds the capacity.
 */
#include "core/common/dynamic_buffer.h"

#include <cstring>
#include <new>

#include "core/common/assert.h"

bool DynamicBuffer::Add(const void* data, std::size_t length) {
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(-1) - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + length;
  if (needed > capacity_) {
    // Grows by half or to the exact need, whichever is larger: from 100 bytes, adding 10 gives
    // 150, adding 80 gives 180.
    const std::size_t grown = capacity_ + capacity_ / 2;
    const std::size_t capacity = needed > grown ? needed : grown;
    char* storage = new char[capacity];
    if (size_) std::memcpy(storage, data_, size_);
    delete[] data_;
    data_ = storage;
    capacity_ = capacity;
  }
  if (data)
    std::memcpy(data_ + size_, data, length);
  else
    std::memset(data_ + size_, 0, length);
  size_ = needed;
  return true;
}

void DynamicBuffer::Overwrite(std::size_t position, const void* data, std::size_t length) {
  // Subtracting from the size avoids the overflow that position + length could cause.
  const bool inside = position <= size_ && length <= size_ - position;
  COMMON_ASSERT(inside);
  if (!inside || length == 0) return;
  if (data)
    std::memcpy(data_ + position, data, length);
  else
    std::memset(data_ + position, 0, length);
}

DynamicBuffer::~DynamicBuffer() { delete[] data_; }

char* DynamicBuffer::Detach() {
  char* data = data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return data;
}
