#ifndef CORE_COMMON_DYNAMIC_BUFFER_H
#define CORE_COMMON_DYNAMIC_BUFFER_H

#include <cstddef>

#include "core/common/non_copyable.h"

// A sink of bytes.
class Buffer {
 public:
  virtual bool Add(const void* data, std::size_t length) = 0;
  virtual void Overwrite(std::size_t position, const void* data, std::size_t length) = 0;
  virtual std::size_t GetSize() const = 0;
  virtual ~Buffer() = default;
};

// A growable byte buffer. Running out of memory throws std::bad_alloc.
class DynamicBuffer : public Buffer, private Common::NonCopyable {
 public:
  DynamicBuffer() = default;
  // Appends `length` bytes, or as many zero bytes when `data` is null; always true.
  bool Add(const void* data, std::size_t length) override;
  // Replaces bytes already written; a range beyond the end is a programming error and writes nothing.
  void Overwrite(std::size_t position, const void* data, std::size_t length) override;
  std::size_t GetSize() const override { return size_; }
  ~DynamicBuffer() override;

  const char* GetData() const { return data_; }
  // Hands the storage (allocated with new[], null when nothing was written) to the caller and leaves
  // the buffer empty.
  char* Detach();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

#endif
