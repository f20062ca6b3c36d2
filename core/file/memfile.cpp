/*
 * Keeps a file's bytes in a string, with one position shared by reads, writes and seeks. Seeks
 * store whatever position results, and the transfers decide whether it is usable. Transfers and
 * Truncate do nothing while LastError is set, whereas seeks, Size and GetData still work.
 */
#include "core/file/memfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/file/file_errors.h"

namespace {

constexpr unsigned long long MaxLength = 0x40000000;  // 1 GiB

class MemoryFileImpl final : public Common::MemoryFile {
 public:
  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    done = 0;
    if (size == 0 || HasError() || position_ < 0) return;
    const auto length = static_cast<long long>(content_.size());
    // Also keeps the subtraction below positive. With length 10 and position 7, a read of 8 bytes
    // yields 3.
    if (position_ >= length) return;
    const std::size_t count = std::min(size, static_cast<std::size_t>(length - position_));
    std::memcpy(buffer, content_.data() + position_, count);
    position_ += static_cast<long long>(count);
    done = count;
  }

  void Write(const void* data, std::size_t size, std::size_t& done) override {
    done = 0;
    // A negative position taken as unsigned is above the limit too.
    if (size == 0 || HasError() || static_cast<unsigned long long>(position_) >= MaxLength) return;
    // Clips to the room below the limit: at position 0x3FFFFFFE a write of 5 bytes moves 2 and
    // sets no error here. The sum start + count therefore never exceeds MaxLength.
    const std::size_t count =
        static_cast<std::size_t>(std::min<unsigned long long>(size, MaxLength - static_cast<unsigned long long>(position_)));
    const std::size_t start = static_cast<std::size_t>(position_);
    try {
      // Only ever grows, so overwriting the middle keeps the tail. Writing 3 bytes at position 5
      // of a 2-byte file makes it 8 long, with bytes 2 to 4 zero. If memory runs out, content and
      // position stay unchanged.
      if (content_.size() < start + count) content_.resize(start + count, '\0');
    } catch (const std::bad_alloc&) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
      return;
    }
    std::memcpy(&content_[start], data, count);
    position_ += static_cast<long long>(count);
    done = count;
  }

  long long Seek(long long position) override { return position_ = position; }
  long long SeekRel(long long offset) override { return position_ += offset; }
  long long SeekEnd(long long offset) override { return position_ = static_cast<long long>(content_.size()) + offset; }
  long long Size() override { return static_cast<long long>(content_.size()); }

  void Truncate(long long size) override {
    if (HasError() || size == static_cast<long long>(content_.size())) return;
    // A negative size turns into a huge unsigned value and is refused here too. The position is
    // not adjusted when the file shrinks.
    if (static_cast<unsigned long long>(size) > MaxLength) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::WriteError);
      return;
    }
    try {
      content_.resize(static_cast<std::size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    }
  }

  View GetData() const override {
    // An empty string's data() is not null, so the null pointer promised by View needs its own
    // branch.
    if (content_.empty()) return {nullptr, 0};
    return {reinterpret_cast<const unsigned char*>(content_.data()), content_.size()};
  }

 private:
  std::string content_;
  long long position_ = 0;
};

}  // namespace

// Returns null when the allocation fails, so the caller must test the result.
Common::MemoryFile* CreateMemoryFile() { return new (std::nothrow) MemoryFileImpl(); }
