/*
 * Serves reads from three joined regions, the middle one generated on demand. One position,
 * advanced by reads and set by seeks, decides which region supplies the next byte. The relative
 * seeks and the rewind all go through Seek.
 */
#ifndef TESTS_RIGS_ZERO_SPAN_FILE_H
#define TESTS_RIGS_ZERO_SPAN_FILE_H

// A read-only file of given bytes, then a span of zero bytes, then more given bytes, without holding
// the span: it stands in for files of several GiB, which tests may not create.

#include <algorithm>
#include <cstring>
#include <string>

#include "core/file/file.h"
#include "core/file/file_errors.h"

namespace TestRigs {

class ZeroSpanFile : public ri_file {
 public:
  using i_file::Read;

  ZeroSpanFile(std::string head, unsigned long long zeros, std::string tail)
      : head_(std::move(head)), zeros_(zeros), tail_(std::move(tail)) {}

  // A pass stops at its region's end, so one call can cross all three: with a 4-byte head, 10
  // zeros and a 3-byte tail, asking for 20 from position 0 takes 4, 10 and 3, leaving done at 17.
  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    done = 0;
    if (HasError()) return;
    auto* out = static_cast<char*>(buffer);
    const unsigned long long spanEnd = head_.size() + zeros_;
    while (done < size && position_ < Length()) {
      std::size_t piece;
      if (position_ < head_.size()) {
        piece = std::min<std::size_t>(size - done, head_.size() - position_);
        std::memcpy(out + done, head_.data() + position_, piece);
      } else if (position_ < spanEnd) {
        // Compared as unsigned long long since the span may exceed size_t; the result fits, being
        // at most size - done.
        piece = static_cast<std::size_t>(std::min<unsigned long long>(size - done, spanEnd - position_));
        std::memset(out + done, 0, piece);
      } else {
        piece = std::min<std::size_t>(size - done, static_cast<std::size_t>(Length() - position_));
        std::memcpy(out + done, tail_.data() + (position_ - spanEnd), piece);
      }
      done += piece;
      position_ += piece;
    }
  }
  void Rewind() override { Seek(0); }
  long long Size() override { return static_cast<long long>(Length()); }
  long long Seek(long long position) override {
    // Tested before the unsigned conversion, which would make -1 huge; the position stays
    // unchanged. Positions past the end are accepted, and Read there gives 0 bytes.
    if (position < 0) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::SeekError);
      return -1;
    }
    position_ = static_cast<unsigned long long>(position);
    return position;
  }
  long long SeekRel(long long offset) override { return Seek(static_cast<long long>(position_) + offset); }
  long long SeekEnd(long long offset) override { return Seek(Size() + offset); }

 private:
  unsigned long long Length() const { return head_.size() + zeros_ + tail_.size(); }

  std::string head_;
  unsigned long long zeros_;
  std::string tail_;
  unsigned long long position_ = 0;
};

}  // namespace TestRigs

#endif
