#include "core/file/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "core/common/text_conversion.h"
#include "core/common/unix/mutex.h"
#include "core/file/file_errors.h"

namespace {

// Record layouts of the archive format (PKWARE APPNOTE); all numbers little-endian.
constexpr std::uint32_t EndRecordSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t Zip64EndRecordSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
// The end record is followed by its comment of at most 65535 bytes.
constexpr long long MaxCommentSize = 65535;
constexpr std::size_t EndSearchBlock = 4096;
constexpr std::size_t InflateChunk = 32768;
// zlib counts in 32 bits; larger reads are inflated in pieces of this size.
constexpr std::size_t InflatePiece = std::size_t{1} << 30;
constexpr std::uint16_t MethodStored = 0;
constexpr std::uint16_t MethodDeflated = 8;
constexpr std::uint16_t FlagEncrypted = 1u << 0;
constexpr std::uint16_t FlagDataDescriptor = 1u << 3;
constexpr std::uint16_t FlagUtf8Name = 1u << 11;
constexpr std::uint16_t Zip64ExtraTag = 0x0001;
// A 16- or 32-bit field with all bits set stands for a value in the zip64 records.
constexpr std::uint16_t Zip64Marker16 = 0xFFFF;
constexpr std::uint32_t Zip64Marker32 = 0xFFFFFFFF;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t Get64(const unsigned char* p) { return std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32; }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Case-blind for ASCII letters; '\\' in the requested name stands for '/'.
bool NamesMatch(const char16_t* requested, const char16_t* stored) {
  for (;; ++requested, ++stored) {
    const char16_t a = *requested == u'\\' ? u'/' : UpperAscii(*requested);
    if (a != UpperAscii(*stored)) return false;
    if (a == 0) return true;
  }
}
// A read of the archive failed: 0x40001 with the archive file's own error as reason; the archive's
// error is reset so that later reads can go on.
Common::Error ArchiveReadError(const Common::LineTag& where, ri_file& archive) {
  Common::Error error = FileError::Make(where, FileError::ReadError);
  if (archive.HasError()) error.SetReason(archive.LastError);
  archive.LastError = Common::Success;
  return error;
}

// Reads exactly `size` bytes at `position` of the archive; false (archive error set) otherwise.
bool ReadAt(ri_file& archive, long long position, void* buffer, std::size_t size) {
  archive.Seek(position);
  if (archive.HasError()) return false;
  archive.Read(buffer, size);
  return !archive.HasError();
}

// The zip64 extended information of an extra field: the 64-bit values of the fields whose 16- or
// 32-bit form holds the marker, in the order uncompressed size, compressed size, local header
// offset, disk. False when a needed value is missing.
struct Zip64Fields {
  std::uint64_t* size;
  std::uint64_t* compressedSize;
  std::uint64_t* localHeader;
  bool disk;
};
bool ReadZip64Extra(const unsigned char* extra, std::size_t length, const Zip64Fields& wanted) {
  if (!wanted.size && !wanted.compressedSize && !wanted.localHeader && !wanted.disk) return true;
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::uint16_t tag = Get16(extra + at), size = Get16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (tag == Zip64ExtraTag) {
      const unsigned char* p = extra + at + 4;
      std::size_t left = size;
      for (std::uint64_t* field : {wanted.size, wanted.compressedSize, wanted.localHeader}) {
        if (!field) continue;
        if (left < 8) return false;
        *field = Get64(p);
        p += 8;
        left -= 8;
      }
      return !wanted.disk || left >= 4;
    }
    at += 4 + size;
  }
  return false;
}

// The fields of a central record that an entry needs, its sizes and offset taken from the zip64
// extra field where the record holds the marker.
struct EntryInfo {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;

  // False for a record whose zip64 values are missing.
  bool From(const unsigned char* r) {
    flags = Get16(r + 8);
    method = Get16(r + 10);
    crc = Get32(r + 16);
    compressedSize = Get32(r + 20);
    size = Get32(r + 24);
    localHeader = Get32(r + 42);
    const Zip64Fields wanted{size == Zip64Marker32 ? &size : nullptr,
                             compressedSize == Zip64Marker32 ? &compressedSize : nullptr,
                             localHeader == Zip64Marker32 ? &localHeader : nullptr, Get16(r + 34) == Zip64Marker16};
    return ReadZip64Extra(r + CentralHeaderSize + Get16(r + 28), Get16(r + 30), wanted);
  }
};

struct zip_file_state {
  std::unique_ptr<ri_file> file;
  long long base = 0;  // the archive's start within the file
  std::uint64_t count = 0;
  std::uint64_t directorySize = 0;
  std::unique_ptr<unsigned char[]> directory;
  Mutex mutex;

  // Whether a central record starts at `offset` and lies wholly inside the directory bytes.
  bool RecordFits(std::uint64_t offset) const {
    if (offset + CentralHeaderSize > directorySize) return false;
    const unsigned char* r = directory.get() + offset;
    return Get32(r) == CentralHeaderSignature &&
           offset + CentralHeaderSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32) <= directorySize;
  }
  std::uint64_t NextRecord(std::uint64_t offset) const {
    const unsigned char* r = directory.get() + offset;
    return offset + CentralHeaderSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32);
  }
};
using StatePtr = std::shared_ptr<zip_file_state>;

class zip_identifier : public file_identifier {
 public:
  zip_identifier(StatePtr state, std::uint64_t record, std::uint64_t left)
      : state(std::move(state)), record(record), left(left) {}
  file_identifier* Clone() const override { return new (std::nothrow) zip_identifier(state, record, left); }

  StatePtr state;
  std::uint64_t record;
  std::uint64_t left;  // records left, counting this one
};

class zip_iterator : public i_dir::iterator {
 public:
  // With no records left (an archive without entries) the iterator starts at the end.
  zip_iterator(StatePtr state, std::uint64_t record, std::uint64_t left) : state_(std::move(state)) {
    if (left == 0) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::EndOfFile);
      return;
    }
    MoveTo(record, left);
  }

  void Next() override {
    if (HasError()) return;
    if (left_ <= 1) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::EndOfFile);
      return;
    }
    MoveTo(state_->NextRecord(record_), left_ - 1);
  }
  file_identifier* GetIdentifier() override { return new (std::nothrow) zip_identifier(state_, record_, left_); }
  const char16_t* FileName() override { return name_.c_str(); }
  long long Size() override { return HasError() ? 0 : static_cast<long long>(entry_.size); }
  long long SizeOnDisk() override { return HasError() ? 0 : static_cast<long long>(entry_.compressedSize); }
  file_type FileType() override { return FT_REGULAR; }

  const StatePtr& State() const { return state_; }
  std::uint64_t Left() const { return left_; }
  const EntryInfo& Entry() const { return entry_; }

 private:
  // A record that would reach past the directory bytes, lacks its signature or its zip64 values is a
  // damaged archive; the iterator stays where it was.
  void MoveTo(std::uint64_t record, std::uint64_t left) {
    EntryInfo entry;
    if (!state_->RecordFits(record) || !entry.From(state_->directory.get() + record)) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
      return;
    }
    record_ = record;
    left_ = left;
    entry_ = entry;
    const unsigned char* r = state_->directory.get() + record;
    const char* name = reinterpret_cast<const char*>(r + CentralHeaderSize);
    const std::uint16_t length = Get16(r + 28);
    // Names flagged as UTF-8 are decoded; others (and undecodable ones) keep one unit per byte.
    if (!(entry.flags & FlagUtf8Name) || !Common::ConvertFromUtf8(name_, name, length))
      name_.assign(r + CentralHeaderSize, r + CentralHeaderSize + length);
  }

  StatePtr state_;
  std::uint64_t record_ = 0;
  std::uint64_t left_ = 0;
  EntryInfo entry_;
  std::u16string name_;
};

class file_in_zip : public si_file {
 public:
  using i_file::Read;

  file_in_zip(StatePtr state, const EntryInfo& entry) : state_(std::move(state)), entry_(entry) {
    std::memset(&stream_, 0, sizeof stream_);
    Open();
  }
  ~file_in_zip() override {
    if (streamReady_) inflateEnd(&stream_);
  }

  void Read(void* buffer, std::size_t count, std::size_t& done) override;
  void Rewind() override {
    if (!HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
  }
  long long Size() override { return static_cast<long long>(entry_.size); }

 private:
  void Open();
  bool LocalHeaderAgrees(ri_file& archive, long long position, const unsigned char* header);
  // The CRC-32 of the whole content, checked once the last byte has been delivered.
  void CheckCrc() {
    if (crc_ != entry_.crc) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  }
  std::size_t ReadStored(void* buffer, std::size_t n);
  std::size_t ReadDeflated(void* buffer, std::size_t n);

  StatePtr state_;
  EntryInfo entry_;
  z_stream stream_;
  bool streamReady_ = false;
  std::unique_ptr<unsigned char[]> input_;
  long long dataPosition_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t compressedLeft_ = 0;
  std::uint64_t uncompressedLeft_ = 0;
};

// The local header's method, CRC-32 and sizes must be the central record's, unless a data descriptor
// follows the data; sizes marked for zip64 are taken from the local extra field, which then holds
// both.
bool file_in_zip::LocalHeaderAgrees(ri_file& archive, long long position, const unsigned char* header) {
  if (Get32(header) != LocalHeaderSignature || Get16(header + 8) != entry_.method) return false;
  if (Get16(header + 6) & FlagDataDescriptor) return true;
  if (Get32(header + 14) != entry_.crc) return false;
  std::uint64_t compressedSize = Get32(header + 18), size = Get32(header + 22);
  if (compressedSize == Zip64Marker32 || size == Zip64Marker32) {
    const std::uint16_t extraLength = Get16(header + 28);
    std::unique_ptr<unsigned char[]> extra(new (std::nothrow) unsigned char[extraLength ? extraLength : 1]);
    if (!extra) return false;
    if (!ReadAt(archive, position + static_cast<long long>(LocalHeaderSize) + Get16(header + 26), extra.get(),
                extraLength)) {
      archive.LastError = Common::Success;  // a cut-off extra field is a bad header
      return false;
    }
    if (!ReadZip64Extra(extra.get(), extraLength, {&size, &compressedSize, nullptr, false})) return false;
  }
  return compressedSize == entry_.compressedSize && size == entry_.size;
}

void file_in_zip::Open() {
  // Encrypted entries would be delivered undeciphered.
  if ((entry_.method != MethodStored && entry_.method != MethodDeflated) || (entry_.flags & FlagEncrypted)) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
    return;
  }
  {
    MutexLocker lock(state_->mutex);
    ri_file& archive = *state_->file;
    unsigned char header[LocalHeaderSize];
    const long long position = state_->base + static_cast<long long>(entry_.localHeader);
    if (entry_.localHeader > static_cast<std::uint64_t>(std::numeric_limits<long long>::max() - state_->base) ||
        !ReadAt(archive, position, header, sizeof header)) {
      LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
      return;
    }
    if (!LocalHeaderAgrees(archive, position, header)) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
      return;
    }
    dataPosition_ = position + static_cast<long long>(LocalHeaderSize) + Get16(header + 26) + Get16(header + 28);
  }
  if (entry_.method == MethodDeflated) {
    input_.reset(new (std::nothrow) unsigned char[InflateChunk]);
    if (!input_ || inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
      return;
    }
    streamReady_ = true;
  }
  crc_ = 0;
  compressedLeft_ = entry_.compressedSize;
  uncompressedLeft_ = entry_.size;
}

std::size_t file_in_zip::ReadStored(void* buffer, std::size_t n) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, compressedLeft_));
  if (want == 0) return 0;
  ri_file& archive = *state_->file;
  archive.Seek(dataPosition_);
  std::size_t got = 0;
  if (!archive.HasError()) archive.Read(buffer, want, got);
  if (archive.HasError()) {
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return 0;
  }
  dataPosition_ += static_cast<long long>(got);
  compressedLeft_ -= got;
  return got;
}

std::size_t file_in_zip::ReadDeflated(void* buffer, std::size_t n) {
  ri_file& archive = *state_->file;
  auto* out = static_cast<Bytef*>(buffer);
  std::size_t produced = 0;
  for (int result = Z_OK; result == Z_OK && produced < n;) {
    const std::size_t piece = std::min(n - produced, InflatePiece);
    stream_.next_out = out + produced;
    stream_.avail_out = static_cast<uInt>(piece);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && compressedLeft_ > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft_, InflateChunk));
        archive.Seek(dataPosition_);
        std::size_t got = 0;
        if (!archive.HasError()) archive.Read(input_.get(), want, got);
        if (archive.HasError()) {
          LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
          result = Z_ERRNO;
          break;
        }
        stream_.next_in = input_.get();
        stream_.avail_in = static_cast<uInt>(got);
        dataPosition_ += static_cast<long long>(got);
        compressedLeft_ -= got;
      }
      // Anything but progress ends the loop: the end of the stream, exhausted input or damage.
      result = inflate(&stream_, Z_SYNC_FLUSH);
      if (result != Z_OK) break;
    }
    produced += piece - stream_.avail_out;
  }
  return produced;
}

void file_in_zip::Read(void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (count == 0 || HasError()) return;
  MutexLocker lock(state_->mutex);
  if (uncompressedLeft_ == 0) {
    CheckCrc();
    return;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, uncompressedLeft_));
  const std::size_t produced = entry_.method == MethodStored ? ReadStored(buffer, n) : ReadDeflated(buffer, n);
  if (produced == 0) {
    if (!HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return;
  }
  done = produced;
  uncompressedLeft_ -= produced;
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(buffer), produced));
  // Checked at once, so that a reader that asks for exactly the size is protected too.
  if (uncompressedLeft_ == 0 && !HasError()) CheckCrc();
}

class zip_file_impl : public si_dir {
 public:
  explicit zip_file_impl(StatePtr state) : state_(std::move(state)) {}

  // Reads the end record and the central directory of the state's file.
  void Open();

  si_file* OpenI(const char16_t* name, bool shared) override;
  si_file* OpenI(iterator* entry, bool shared) override;
  si_file* OpenI(const file_identifier* id, bool shared) override;
  si_dir* OpenDir(const char16_t* name) override;
  si_dir* OpenDir(iterator*) override { return Fail(COMMON_LINE_TAG, FileError::Unsupported); }
  si_dir* OpenDir(const file_identifier*) override { return Fail(COMMON_LINE_TAG, FileError::Unsupported); }
  si_dir* OpenDirOfFile(const char16_t*& path) override;
  iterator* GetIterator() override;
  iterator* GetIterator(const char16_t* name) override;
  iterator* GetIterator(const file_identifier* id) override;
  iterator* GetSelfIterator() override { return Fail(COMMON_LINE_TAG, FileError::Unsupported); }
  int CompareDir(i_dir* other) override { return other == this ? 0 : 2; }
  int CompareIDs(const file_identifier* a, const file_identifier* b) override;

 private:
  // Stores the failure and gives null (converted to any pointer type).
  std::nullptr_t Fail(const Common::LineTag& where, unsigned code) {
    LastError = FileError::Make(where, code);
    return nullptr;
  }
  const zip_identifier* OwnIdentifier(const file_identifier* id) const {
    auto* own = dynamic_cast<const zip_identifier*>(id);
    return own && own->state == state_ ? own : nullptr;
  }
  // What the end records say of the central directory; `position` is where the directory ends.
  struct Directory {
    long long position;
    std::uint32_t disk, directoryDisk;
    std::uint64_t onDisk, total, size, offset;
  };
  bool FindEndRecord(long long& position);
  // Reads the zip64 end record through its locator in front of the end record at `position`.
  bool ReadZip64End(long long position, Directory& directory);
  si_file* NewEntry(const EntryInfo& entry);
  zip_file_impl* Duplicate();

  StatePtr state_;
};

bool zip_file_impl::FindEndRecord(long long& position) {
  ri_file& archive = *state_->file;
  const long long size = archive.Size();
  if (archive.HasError()) {
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return false;
  }
  if (size < static_cast<long long>(EndRecordSize)) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  // The record starts between the longest comment's distance from the end and the end less its own
  // size. Blocks are read backwards, overlapping by 3 bytes so that a signature across a block
  // boundary is seen; the hit nearest the end wins.
  const long long lowest = std::max(0LL, size - static_cast<long long>(EndRecordSize) - MaxCommentSize);
  long long blockEnd = size - static_cast<long long>(EndRecordSize) + 4;  // just past the last candidate
  unsigned char block[EndSearchBlock];
  while (blockEnd - 4 >= lowest) {
    const long long from = std::max(lowest, blockEnd - static_cast<long long>(EndSearchBlock));
    const std::size_t length = static_cast<std::size_t>(blockEnd - from);
    if (!ReadAt(archive, from, block, length)) {
      LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
      return false;
    }
    for (std::size_t i = length - 4 + 1; i-- > 0;) {
      if (Get32(block + i) == EndRecordSignature) {
        position = from + static_cast<long long>(i);
        return true;
      }
    }
    blockEnd = from + 3;
  }
  LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  return false;
}

bool zip_file_impl::ReadZip64End(long long position, Directory& directory) {
  ri_file& archive = *state_->file;
  unsigned char locator[Zip64LocatorSize];
  const long long at = position - static_cast<long long>(Zip64LocatorSize);
  if (!ReadAt(archive, at, locator, sizeof locator)) {
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return false;
  }
  // Disk of the zip64 end record 0, one disk in all (some writers put 0 there).
  if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  // The record lies just before the locator; its stored offset counts from the archive's start, which
  // is not known yet when other data precedes the archive, so it serves only as a second guess.
  const std::uint64_t stored = Get64(locator + 8);
  const long long guesses[] = {at - static_cast<long long>(Zip64EndRecordSize),
                               stored <= static_cast<std::uint64_t>(at) ? static_cast<long long>(stored) : -1};
  unsigned char record[Zip64EndRecordSize];
  for (const long long guess : guesses) {
    if (guess < 0) continue;
    if (!ReadAt(archive, guess, record, sizeof record)) {
      archive.LastError = Common::Success;
      continue;
    }
    // Its size field counts what follows it: the record and its extensible data end at the locator.
    if (Get32(record) != Zip64EndRecordSignature || Get64(record + 4) + 12 != static_cast<std::uint64_t>(at - guess))
      continue;
    directory.position = guess;
    directory.disk = Get32(record + 16);
    directory.directoryDisk = Get32(record + 20);
    directory.onDisk = Get64(record + 24);
    directory.total = Get64(record + 32);
    directory.size = Get64(record + 40);
    directory.offset = Get64(record + 48);
    return true;
  }
  LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  return false;
}

void zip_file_impl::Open() {
  long long position = 0;
  if (!FindEndRecord(position)) return;
  ri_file& archive = *state_->file;
  unsigned char record[EndRecordSize];
  if (!ReadAt(archive, position, record, sizeof record)) {
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return;
  }
  Directory directory{position,        Get16(record + 4),  Get16(record + 6), Get16(record + 8),
                      Get16(record + 10), Get32(record + 12), Get32(record + 16)};
  // A zip64 archive has its end record and the locator of it in front of the end record: the
  // directory ends there, and the counts, size and offset are its.
  unsigned char signature[4];
  if (position >= static_cast<long long>(Zip64LocatorSize)) {
    if (!ReadAt(archive, position - static_cast<long long>(Zip64LocatorSize), signature, sizeof signature)) {
      LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
      return;
    }
    if (Get32(signature) == Zip64LocatorSignature && !ReadZip64End(position, directory)) return;
  }
  if (directory.disk != 0 || directory.directoryDisk != 0 || directory.onDisk != directory.total ||
      directory.size > static_cast<std::uint64_t>(directory.position) ||
      directory.offset > static_cast<std::uint64_t>(directory.position) - directory.size) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return;
  }
  const long long start = directory.position - static_cast<long long>(directory.size);
  state_->base = start - static_cast<long long>(directory.offset);
  state_->count = directory.total;
  // No more than the file holds in front of the end records, read in before it is allocated.
  const std::size_t size = static_cast<std::size_t>(directory.size);
  state_->directory.reset(new (std::nothrow) unsigned char[size ? size : 1]);
  if (!state_->directory) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    return;
  }
  if (!ReadAt(archive, start, state_->directory.get(), size)) {
    state_->directory.reset();
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return;
  }
  state_->directorySize = directory.size;
}

si_file* zip_file_impl::NewEntry(const EntryInfo& entry) {
  auto* file = new (std::nothrow) file_in_zip(state_, entry);
  if (!file) return Fail(COMMON_LINE_TAG, FileError::OutOfMemory);
  LastError = Common::Success;
  return file;
}

si_file* zip_file_impl::OpenI(const char16_t* name, bool shared) {
  std::unique_ptr<iterator> found(GetIterator(name));
  if (!found) return nullptr;
  return OpenI(found.get(), shared);
}

si_file* zip_file_impl::OpenI(iterator* entry, bool) {
  auto* own = dynamic_cast<zip_iterator*>(entry);
  if (!own || own->HasError() || own->State() != state_) return Fail(COMMON_LINE_TAG, FileError::OpenError);
  return NewEntry(own->Entry());
}

si_file* zip_file_impl::OpenI(const file_identifier* id, bool) {
  const zip_identifier* own = OwnIdentifier(id);
  EntryInfo entry;
  if (!own || !state_->RecordFits(own->record) || !entry.From(state_->directory.get() + own->record))
    return Fail(COMMON_LINE_TAG, FileError::OpenError);
  return NewEntry(entry);
}

zip_file_impl* zip_file_impl::Duplicate() {
  auto* copy = new (std::nothrow) zip_file_impl(state_);
  if (!copy) return Fail(COMMON_LINE_TAG, FileError::OutOfMemory);
  copy->LastError = LastError;
  LastError = Common::Success;
  return copy;
}

si_dir* zip_file_impl::OpenDir(const char16_t* name) {
  if (!name || name[0] != u'.' || name[1] != 0) return Fail(COMMON_LINE_TAG, FileError::Unsupported);
  return Duplicate();
}

si_dir* zip_file_impl::OpenDirOfFile(const char16_t*&) { return Duplicate(); }

i_dir::iterator* zip_file_impl::GetIterator() {
  auto* it = new (std::nothrow) zip_iterator(state_, 0, state_->count);
  if (!it) return Fail(COMMON_LINE_TAG, FileError::OutOfMemory);
  LastError = Common::Success;
  return it;
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
  if (!name) return Fail(COMMON_LINE_TAG, FileError::NotFound);
  std::unique_ptr<zip_iterator> it(new (std::nothrow) zip_iterator(state_, 0, state_->count));
  if (!it) return Fail(COMMON_LINE_TAG, FileError::OutOfMemory);
  // Walking past the last record leaves its end-of-file error as the folder's.
  while (!it->HasError()) {
    if (NamesMatch(name, it->FileName())) {
      LastError = Common::Success;
      return it.release();
    }
    it->Next();
  }
  LastError = it->LastError;
  return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* id) {
  const zip_identifier* own = OwnIdentifier(id);
  if (!own) return Fail(COMMON_LINE_TAG, FileError::NotFound);
  auto* it = new (std::nothrow) zip_iterator(state_, own->record, own->left);
  if (!it) return Fail(COMMON_LINE_TAG, FileError::OutOfMemory);
  LastError = Common::Success;
  return it;
}

int zip_file_impl::CompareIDs(const file_identifier* a, const file_identifier* b) {
  const zip_identifier* x = OwnIdentifier(a);
  const zip_identifier* y = OwnIdentifier(b);
  return x && y && x->record == y->record && x->left == y->left ? 0 : 1;
}

}  // namespace

si_dir* OpenZipFile(ri_file* file) {
  std::unique_ptr<ri_file> owned(file);
  if (!owned) return nullptr;
  auto state = std::make_shared<zip_file_state>();
  state->file = std::move(owned);
  std::unique_ptr<zip_file_impl> folder(new zip_file_impl(state));
  folder->Open();
  if (folder->HasError()) return nullptr;
  return folder.release();
}
