#include "core/file/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/common/unix/mutex.h"
#include "core/file/file_errors.h"

namespace {

// Record layouts of the archive format (PKWARE APPNOTE); all numbers little-endian.
constexpr std::uint32_t EndRecordSignature = 0x06054b50;
constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
// The end record lies within the last 64 KiB (its comment is at most 65535 bytes).
constexpr long long EndSearchReach = 65517;
constexpr std::size_t EndSearchBlock = 1024;
constexpr std::size_t InflateChunk = 32768;
constexpr std::uint16_t MethodStored = 0;
constexpr std::uint16_t MethodDeflated = 8;
constexpr std::uint16_t FlagDataDescriptor = 1u << 3;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Case-blind for ASCII letters; '\' in the requested name stands for '/'.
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

struct zip_file_state {
  std::unique_ptr<ri_file> file;
  long long base = 0;  // the archive's start within the file
  std::uint16_t count = 0;
  std::uint32_t directorySize = 0;
  std::unique_ptr<unsigned char[]> directory;
  Mutex mutex;

  // Whether the central record at `offset` lies wholly inside the directory bytes.
  bool RecordFits(std::uint32_t offset) const {
    if (std::uint64_t{offset} + CentralHeaderSize > directorySize) return false;
    const unsigned char* r = directory.get() + offset;
    return std::uint64_t{offset} + CentralHeaderSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32) <= directorySize;
  }
  std::uint32_t NextRecord(std::uint32_t offset) const {
    const unsigned char* r = directory.get() + offset;
    return offset + static_cast<std::uint32_t>(CentralHeaderSize + Get16(r + 28) + Get16(r + 30) + Get16(r + 32));
  }
};
using StatePtr = std::shared_ptr<zip_file_state>;

// The fields of a central record that an entry needs.
struct EntryInfo {
  std::uint16_t method;
  std::uint32_t crc;
  std::uint32_t compressedSize;
  std::uint32_t size;
  std::uint32_t localHeader;

  static EntryInfo From(const unsigned char* r) {
    return {Get16(r + 10), Get32(r + 16), Get32(r + 20), Get32(r + 24), Get32(r + 42)};
  }
};

class zip_identifier : public file_identifier {
 public:
  zip_identifier(StatePtr state, std::uint32_t record, std::uint32_t left)
      : state(std::move(state)), record(record), left(left) {}
  file_identifier* Clone() const override { return new (std::nothrow) zip_identifier(state, record, left); }

  StatePtr state;
  std::uint32_t record;
  std::uint32_t left;  // records left, counting this one
};

class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(StatePtr state, std::uint32_t record, std::uint32_t left) : state_(std::move(state)) {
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
  long long Size() override { return HasError() ? 0 : Get32(Record() + 24); }
  long long SizeOnDisk() override { return HasError() ? 0 : Get32(Record() + 20); }
  file_type FileType() override { return FT_REGULAR; }

  const StatePtr& State() const { return state_; }
  std::uint32_t RecordOffset() const { return record_; }
  std::uint32_t Left() const { return left_; }
  const unsigned char* Record() const { return state_->directory.get() + record_; }

 private:
  // A record that would reach past the directory bytes is a damaged archive; the iterator stays
  // where it was.
  void MoveTo(std::uint32_t record, std::uint32_t left) {
    if (!state_->RecordFits(record)) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
      return;
    }
    record_ = record;
    left_ = left;
    const unsigned char* r = Record();
    const std::uint16_t length = Get16(r + 28);
    name_.assign(r + CentralHeaderSize, r + CentralHeaderSize + length);
  }

  StatePtr state_;
  std::uint32_t record_ = 0;
  std::uint32_t left_ = 0;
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
  long long Size() override { return entry_.size; }

 private:
  void Open();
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
  std::uint32_t compressedLeft_ = 0;
  std::uint32_t uncompressedLeft_ = 0;
};

void file_in_zip::Open() {
  if (entry_.method != MethodStored && entry_.method != MethodDeflated) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
    return;
  }
  {
    MutexLocker lock(state_->mutex);
    ri_file& archive = *state_->file;
    unsigned char header[LocalHeaderSize];
    const long long position = state_->base + entry_.localHeader;
    if (!ReadAt(archive, position, header, sizeof header)) {
      LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
      return;
    }
    const bool descriptor = (Get16(header + 6) & FlagDataDescriptor) != 0;
    if (Get32(header) != LocalHeaderSignature || Get16(header + 8) != entry_.method ||
        (!descriptor && (Get32(header + 14) != entry_.crc || Get32(header + 18) != entry_.compressedSize ||
                         Get32(header + 22) != entry_.size))) {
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
  const std::size_t want = std::min<std::size_t>(n, compressedLeft_);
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
  compressedLeft_ -= static_cast<std::uint32_t>(got);
  return got;
}

std::size_t file_in_zip::ReadDeflated(void* buffer, std::size_t n) {
  ri_file& archive = *state_->file;
  stream_.next_out = static_cast<Bytef*>(buffer);
  stream_.avail_out = static_cast<uInt>(n);  // n <= uncompressed left, a 32-bit count
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0 && compressedLeft_ > 0) {
      const std::size_t want = std::min<std::size_t>(compressedLeft_, InflateChunk);
      archive.Seek(dataPosition_);
      std::size_t got = 0;
      if (!archive.HasError()) archive.Read(input_.get(), want, got);
      if (archive.HasError()) {
        LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
        break;
      }
      stream_.next_in = input_.get();
      stream_.avail_in = static_cast<uInt>(got);
      dataPosition_ += static_cast<long long>(got);
      compressedLeft_ -= static_cast<std::uint32_t>(got);
    }
    // Anything but progress ends the loop: the end of the stream, exhausted input or damage.
    if (inflate(&stream_, Z_SYNC_FLUSH) != Z_OK) break;
  }
  return n - stream_.avail_out;
}

void file_in_zip::Read(void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (count == 0 || HasError()) return;
  MutexLocker lock(state_->mutex);
  if (uncompressedLeft_ == 0) {
    CheckCrc();
    return;
  }
  const std::size_t n = std::min<std::size_t>(count, uncompressedLeft_);
  const std::size_t produced = entry_.method == MethodStored ? ReadStored(buffer, n) : ReadDeflated(buffer, n);
  if (produced == 0) {
    if (!HasError()) LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return;
  }
  done = produced;
  uncompressedLeft_ -= static_cast<std::uint32_t>(produced);
  // crc32 takes at most 4 GiB at once; an entry's content is below that.
  crc_ = static_cast<std::uint32_t>(crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(produced)));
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
  bool FindEndRecord(long long& position);
  si_file* NewEntry(const unsigned char* record);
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
  if (size < 24) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  // Blocks of 1024 bytes read backwards from the last place a record can end, overlapping by 4 bytes
  // so that a signature across a block boundary is seen; the hit nearest the end wins.
  const long long end = size - 18;
  const long long reach = std::min(size - 19, EndSearchReach);
  unsigned char block[EndSearchBlock];
  for (long long k = 1;; ++k) {
    const long long covered = std::min(reach, 4 + 1020 * k);
    const long long from = end - covered;
    const std::size_t length = static_cast<std::size_t>(std::min<long long>(covered, EndSearchBlock));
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
    if (covered == reach) break;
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
  const std::uint16_t disk = Get16(record + 4), directoryDisk = Get16(record + 6);
  const std::uint16_t onDisk = Get16(record + 8), total = Get16(record + 10);
  const std::uint32_t directorySize = Get32(record + 12), directoryOffset = Get32(record + 16);
  if (disk != 0 || directoryDisk != 0 || onDisk != total || total == 0 ||
      position < static_cast<long long>(directorySize) + directoryOffset) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return;
  }
  state_->base = position - directorySize - directoryOffset;
  state_->count = total;
  state_->directory.reset(new (std::nothrow) unsigned char[directorySize ? directorySize : 1]);
  if (!state_->directory) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    return;
  }
  if (!ReadAt(archive, position - directorySize, state_->directory.get(), directorySize)) {
    state_->directory.reset();
    LastError = ArchiveReadError(COMMON_LINE_TAG, archive);
    return;
  }
  state_->directorySize = directorySize;
}

si_file* zip_file_impl::NewEntry(const unsigned char* record) {
  auto* file = new (std::nothrow) file_in_zip(state_, EntryInfo::From(record));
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
  return NewEntry(own->Record());
}

si_file* zip_file_impl::OpenI(const file_identifier* id, bool) {
  const zip_identifier* own = OwnIdentifier(id);
  if (!own) return Fail(COMMON_LINE_TAG, FileError::OpenError);
  return NewEntry(state_->directory.get() + own->record);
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
