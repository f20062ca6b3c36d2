/*
 * Supplies the behavior that implementations inherit when they override only the pure virtual
 * calls. The exact-count Read and Write make one call of the counted form and turn an unexplained
 * shortfall into an error, while the positioning defaults are built from seeks alone. Failures are
 * recorded in the object's LastError.
 */
#include "core/file/file.h"

#include "core/file/file_errors.h"

namespace {
// The "not supported" answer of the file defaults: a first failure is never hidden by it.
void SetUnsupportedUnlessFailed(file_object& object, const Common::LineTag& where) {
  if (!object.HasError()) object.LastError = FileError::Make(where, FileError::Unsupported);
}
}  // namespace

file_object::~file_object() = default;

Common::Error TakeLastError(file_object& object) {
  Common::Error error = object.LastError;
  object.LastError = Common::Success;
  return error;
}

void file_object::IOCTL(ioctl_argument&) { SetUnsupportedUnlessFailed(*this, COMMON_LINE_TAG); }

i_file::~i_file() = default;

void i_file::Read(void* buffer, std::size_t size) {
  std::size_t done = 0;
  Read(buffer, size, done);
  // An error already set is kept. If 4 of 10 bytes arrive without one, LastError becomes 0x40002,
  // though those 4 bytes stay in the buffer.
  if (!HasError() && done != size) LastError = FileError::Make(COMMON_LINE_TAG, FileError::EndOfFile);
}

sized_file::~sized_file() = default;

raccess_file::~raccess_file() = default;

void raccess_file::Rewind() { Seek(0); }

long long raccess_file::Size() {
  // Must come before SeekEnd, which moves the position that the last Seek restores.
  const long long position = SeekRel(0);
  const long long size = SeekEnd(0);
  Seek(position);
  return size;
}

void raccess_file::Unlock(long long, long long) { SetUnsupportedUnlessFailed(*this, COMMON_LINE_TAG); }

void ri_file::LockShared(long long, long long, bool) { SetUnsupportedUnlessFailed(*this, COMMON_LINE_TAG); }

o_file::~o_file() = default;

void o_file::Flush() {}

void o_file::Write(const void* data, std::size_t size) {
  std::size_t done = 0;
  Write(data, size, done);
  // A size of 0 with nothing written counts as complete.
  if (!HasError() && done != size) LastError = FileError::Make(COMMON_LINE_TAG, FileError::DiskFull);
}

void ro_file::LockExclusive(long long, long long, bool) { SetUnsupportedUnlessFailed(*this, COMMON_LINE_TAG); }
