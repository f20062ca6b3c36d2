/*
 * Backs up one file system entry as a series of typed chunks and rebuilds an entry from such
 * chunks. CommonBackupFile writes the DOS attributes, data, times and Unix record to the sink in
 * that order. DoRestore pulls chunks until the source has no more; ProcessChunk creates the entry
 * and copies its data at once, but keeps attributes, times, owner and permissions in fields, which
 * DoRestore applies after the last chunk. The EasyFileRestorer carries the shared state: the open
 * target, the kind created, and LastError, which ends the loop and makes the destructor remove a
 * failed entry unless it is a folder.
 */
#include "core/file/backup.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "core/common/assert.h"
#include "core/common/error_kind.h"
#include "core/file/backup_format.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/utils.h"

COMMON_ERROR_KIND(FileBackupError, "path,name,$module", {"path", Common::ErrorField::WString},
                  {"name", Common::ErrorField::WString});

Common::Error FileBackupError(Common::LineTag where, unsigned code, const char16_t* text, const char16_t* path,
                              const char16_t* name) {
  return Common::MakeError(where, code, _ErrorMetaclass_FileBackupError, text, path, name);
}

backup_callback::~backup_callback() = default;
backup_buffer::~backup_buffer() = default;
backup_buffer_allocator::~backup_buffer_allocator() = default;

namespace {

using BackupFormat::BlockSize;

// A null callback counts as "not canceled", so callers need no test of their own.
bool Canceled(backup_callback* callback) { return callback && callback->IsCanceled(); }

using BufferPtr = std::unique_ptr<backup_buffer>;
using StreamPtr = std::unique_ptr<file_backup_stream>;

// Hands the buffer to the stream, which may take it over (then it is no longer ours to free).
void WriteOwned(file_backup_stream* stream, BufferPtr& buffer) {
  // Write can change `raw`. Whatever it leaves there is owned by `buffer` again, so a buffer the
  // stream did not take is still freed.
  backup_buffer* raw = buffer.release();
  stream->Write(raw);
  buffer.reset(raw);
}

// Gives at most `piece` bytes of the input and how many it gave (0: the input has ended).
using ReadPiece = std::function<Common::Error(std::size_t piece, std::size_t& done)>;
// Passes on the `done` bytes just read.
using WritePiece = std::function<Common::Error(std::size_t done)>;

// The one cancel-and-copy loop: up to `length` bytes in pieces of at most one block. A cancel request
// is looked for before each read and, when there is a `write`, before each write; it ends the copy with
// 0x4000B at `where`. The end of the input ends the copy too.
Common::Error CopyInPieces(std::uint64_t length, backup_callback* callback, const Common::LineTag& where,
                           const ReadPiece& read, const WritePiece& write) {
  std::uint64_t copied = 0;
  while (copied < length) {
    if (Canceled(callback)) return FileError::Make(where, FileError::Canceled);
    // The minimum is taken in 64 bits before the cast, so even a length of LLONG_MAX gives a piece
    // of at most BlockSize where size_t has 32 bits.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, length - copied));
    std::size_t done = 0;
    Common::Error error = read(piece, done);
    if (error.IsError()) return error;
    if (done == 0) break;
    if (write) {
      if (Canceled(callback)) return FileError::Make(where, FileError::Canceled);
      error = write(done);
      if (error.IsError()) return error;
    }
    // Counts what was read, not what was asked for: after a short read the loop goes on until
    // `length` is reached or a read gives 0.
    copied += done;
  }
  return Common::Success;
}

// Reads exactly `piece` bytes of `in` into `block` (a short input is its error).
ReadPiece ReadWhole(i_file* in, unsigned char* block) {
  // The lambda holds plain pointers, so `in` and `block` must outlive the copy that uses it.
  return [in, block](std::size_t piece, std::size_t& done) {
    in->Read(block, piece);
    if (in->HasError()) return TakeLastError(*in);
    done = piece;
    return Common::Success;
  };
}

}  // namespace

namespace BackupFormat {

// Prefers the error the object holds and falls back on `code` when a call returned null without
// leaving one, so a failed call cannot pass for a success.
Common::Error TakeErrorOr(file_object& object, const Common::LineTag& where, unsigned code) {
  Common::Error error = TakeLastError(object);
  return error.IsError() ? error : FileError::Make(where, code);
}

// The size is taken from the stream, so memory grows only as bytes really arrive, by at most 65536
// at a time. A size of 150000 is read as 65536, 65536 and 18928 bytes. On failure `out` is left
// empty; a size of 0 succeeds with an empty value.
Common::Error ReadValue(i_file* chunk, std::uint64_t size, std::string& out) {
  out.clear();
  constexpr std::size_t Step = 65536;
  while (out.size() < size) {
    const std::size_t have = out.size();
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(Step, size - have));
    try {
      out.resize(have + piece);
    } catch (const std::bad_alloc&) {
      out.clear();
      return FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    }
    chunk->Read(&out[have], piece);
    if (chunk->HasError()) {
      out.clear();
      return TakeLastError(*chunk);
    }
  }
  return Common::Success;
}

}  // namespace BackupFormat

namespace BackupHelpers {

// Sends the payload as one buffer from the stream's own allocator, which is why a buffer shorter
// than `size` is refused. `length` is first the room in the buffer and is then set to the payload
// size, so that the unused tail is not taken for data.
Common::Error WriteBuffer(file_backup_stream* stream, const void* data, std::size_t size) {
  BufferPtr buffer(stream->Allocator().Allocate(size));
  if (!buffer || !buffer->data || buffer->length < size)
    return FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
  if (size) std::memcpy(buffer->data + buffer->offset, data, size);
  buffer->length = size;
  WriteOwned(stream, buffer);
  return TakeLastError(*stream);
}

// The stream is destroyed on return, so this chunk's stream is gone before the caller opens the
// next one.
Common::Error WriteChunk(file_backup_sink* sink, char type, const void* payload, std::size_t size) {
  StreamPtr stream(sink->OpenStream(type));
  if (!stream) return BackupFormat::TakeErrorOr(*sink, COMMON_LINE_TAG, FileError::WriteError);
  return WriteBuffer(stream.get(), payload, size);
}

Common::Error BackupPlainStream(i_file* file, file_backup_stream* stream, const backup_file_params& params) {
  unsigned long long total = 0;
  // Each piece goes in a buffer of the stream's own, read in the length the buffer offers.
  BufferPtr buffer;
  const auto read = [&](std::size_t, std::size_t& done) {
    buffer.reset(stream->Allocator().Allocate(BlockSize));
    if (!buffer || !buffer->data) return FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    file->Read(buffer->data + buffer->offset, buffer->length, done);
    if (file->HasError()) return TakeLastError(*file);
    // From here `length` means the bytes filled, no longer the room available. When the input has
    // ended this is 0, and the buffer is freed without being written.
    buffer->length = done;
    return Common::Success;
  };
  const auto write = [&](std::size_t done) {
    WriteOwned(stream, buffer);
    buffer.reset();
    if (stream->HasError()) return TakeLastError(*stream);
    // Progress gets the running total here, while the restore side reports the size of each piece.
    total += done;
    if (params.callback) params.callback->Progress(total);
    return Common::Success;
  };
  // The largest 64-bit value stands for "no limit": the copy runs until a read gives 0 bytes.
  return CopyInPieces(std::numeric_limits<std::uint64_t>::max(), params.callback, COMMON_LINE_TAG, read, write);
}

// A null `file` means that no data chunk is written. With DataOnly the data chunk is the only one.
// The first error ends the backup at once, and the chunks already written stay in the sink.
Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry, const backup_file_params& params) {
  if (!entry) return FileError::Make(COMMON_LINE_TAG, FileError::OpenError);
  if (!params.sink) return FileError::Make(COMMON_LINE_TAG, FileError::WriteError);
  file_backup_sink* sink = params.sink;
  const bool metadata = !(params.flags & BackupFlags::DataOnly);

  const file_type kind = entry->FileType();
  std::uint32_t attributes = entry->DOSAttributes();
  // All ones means that the attributes are unknown. Bit 0x10, the DOS directory bit, is then
  // derived from the kind, because the restore side creates a folder as soon as it sees that bit.
  if (attributes == 0xFFFFFFFFu) attributes = kind > 127 ? 0x10 : 0;

  unsigned char word[4];
  if (metadata) {
    BackupFormat::Put(word, attributes, 4);
    Common::Error error = WriteChunk(sink, BackupChunk::DosAttributes, word, sizeof word);
    if (error.IsError()) return error;
  }

  if (file) {
    StreamPtr stream(sink->OpenStream(BackupChunk::Data));
    if (!stream) return BackupFormat::TakeErrorOr(*sink, COMMON_LINE_TAG, FileError::WriteError);
    Common::Error error = BackupPlainStream(file, stream.get(), params);
    if (error.IsError()) return error;
  }

  // Folders get no times chunk. Leaving the chunk out when both times are 0 loses nothing, since
  // DoRestore sets no times in that case either.
  if (metadata && !(attributes & 0x10)) {
    const long long modification = entry->ModificationTime();
    const long long creation = entry->CreationTime();
    if (modification != 0 || creation != 0) {
      unsigned char times[16];
      BackupFormat::Put(times, static_cast<std::uint64_t>(modification), 8);
      BackupFormat::Put(times + 8, static_cast<std::uint64_t>(creation), 8);
      Common::Error error = WriteChunk(sink, BackupChunk::Times, times, sizeof times);
      if (error.IsError()) return error;
    }
  }

  if (metadata) {
    const std::uint32_t permissions = entry->UnixPermissions();
    // Kinds from FT_CHAR_DEVICE to FT_SYMLINK are recorded even when the permissions are unknown,
    // because their kind is told by this record and by no other chunk.
    if ((kind >= FT_CHAR_DEVICE && kind <= FT_SYMLINK) || permissions != 0xFFFFFFFFu) {
      std::u16string target;
      if (kind == FT_SYMLINK) {
        if (const char16_t* text = entry->SymbolicLinkTarget()) target = text;
        // The target's length is stored in 16 bits, so 65535 units is the most a record can
        // announce.
        if (target.size() > 0xFFFF) return FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
      }
      std::uint32_t size = 20;
      if (kind == FT_CHAR_DEVICE || kind == FT_BLOCK_DEVICE) size = 28;
      // The 20 fixed bytes are followed by a 2-byte unit count, the units and a NUL unit. A target
      // of 3 units gives 20 + 2 + 6 + 2 = 30 bytes, which is the size ProcessUnixRecord checks
      // for.
      if (kind == FT_SYMLINK) size = static_cast<std::uint32_t>(24 + 2 * target.size());
      std::string record(size, '\0');
      auto* out = reinterpret_cast<unsigned char*>(&record[0]);
      BackupFormat::Put(out, size, 4);
      BackupFormat::Put(out + 4, kind, 4);
      BackupFormat::Put(out + 8, entry->OwnerID(), 4);
      BackupFormat::Put(out + 12, entry->GroupID(), 4);
      BackupFormat::Put(out + 16, permissions, 4);
      if (size == 28) {
        BackupFormat::Put(out + 20, entry->DeviceMajor(), 4);
        BackupFormat::Put(out + 24, entry->DeviceMinor(), 4);
      } else if (kind == FT_SYMLINK) {
        BackupFormat::Put(out + 20, target.size(), 2);
        for (std::size_t i = 0; i < target.size(); ++i) BackupFormat::Put(out + 22 + 2 * i, target[i], 2);
        // The NUL unit is already 0.
      }
      Common::Error error = WriteChunk(sink, BackupChunk::UnixRecord, record.data(), record.size());
      if (error.IsError()) return error;
    }
  }
  return Common::Success;
}

// A null `entry` stands for the folder itself. Failures to find or open the entry are returned as
// they are; an error from the backup proper, a cancel request included, becomes the reason of a
// BackupError that names the folder's path and the entry.
Common::Error CommonBackupFile(i_dir* folder, const file_identifier* entry, const backup_file_params& params) {
  std::unique_ptr<i_dir::iterator> it{entry ? folder->GetIterator(entry) : folder->GetSelfIterator()};
  if (!it) return BackupFormat::TakeErrorOr(*folder, COMMON_LINE_TAG, FileError::OpenError);
  file_type kind = it->FileType();
  // The folder itself is always backed up as a folder.
  if (!entry && kind < FT_DIRECTORY) kind = FT_DIRECTORY;
  std::unique_ptr<i_file> file;
  if ((kind == FT_REGULAR || kind == 6) && !(params.flags & BackupFlags::NoData)) {
    file.reset(folder->OpenI(it.get(), true));
    if (!file) return BackupFormat::TakeErrorOr(*folder, COMMON_LINE_TAG, FileError::OpenError);
  }
  Common::Error error = CommonBackupFile(file.get(), it.get(), params);
  if (error.IsSuccess()) return Common::Success;
  Common::Error wrapped = FileBackupError(COMMON_LINE_TAG, FileError::BackupError,
                                          FileError::Text(FileError::BackupError), folder->FullPath(), it->FileName());
  wrapped.SetReason(error);
  return wrapped;
}

}  // namespace BackupHelpers

namespace RestoreHelpers {

// Copies up to `length` bytes and succeeds with fewer when the input ends first. The test for zero
// or less also keeps a negative length from becoming a huge one in the cast to unsigned below.
Common::Error RestorePlainStream(i_file* in, o_file* out, long long length, backup_callback* callback) {
  if (length <= 0) return Common::Success;
  unsigned char block[BlockSize];
  const auto read = [&](std::size_t piece, std::size_t& done) {
    in->Read(block, piece, done);
    return in->HasError() ? TakeLastError(*in) : Common::Success;
  };
  const auto write = [&](std::size_t done) {
    out->Write(block, done);
    if (out->HasError()) return TakeLastError(*out);
    if (callback) callback->Progress(done);
    return Common::Success;
  };
  return CopyInPieces(static_cast<std::uint64_t>(length), callback, COMMON_LINE_TAG, read, write);
}

// --- EasyFileRestorer ---

EasyFileRestorer::EasyFileRestorer(ro_dir* folder, const char16_t* name) : folder_(folder), name_(name) {}

// LastError at this moment decides whether the entry stays, so whoever accepts an error must clear
// it first, as DoRestore does for the answer 2. As kind_ is -1 until Create succeeds, an entry
// that Create did not make is not removed. Folders are kept as well, since Create may have reused
// an existing one. The outcome of Remove is dropped so that folder_ is not left in error.
EasyFileRestorer::~EasyFileRestorer() {
  // Closed before a failed entry is removed.
  target_.reset();
  if (kind_ != -1 && kind_ != FT_DIRECTORY && LastError.IsError()) {
    folder_->Remove(name_);
    folder_->LastError = Common::Success;
  }
}

// An entry has one kind for the whole restore. Naming the same kind twice is fine, as when both
// the attributes and the Unix record announce a folder; a different kind means that the chunks
// contradict each other.
bool EasyFileRestorer::MayCreate(file_type kind) {
  if (kind_ != -1 && kind_ != static_cast<int>(kind)) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  return true;
}

// With ULLONG_MAX as the free space, HolesFit accepts every file length.
unsigned long long EasyFileRestorer::FreeSpace() { return ULLONG_MAX; }

ro_file* EasyFileRestorer::CreateTargetFile() {
  // `file` keeps ownership until the cast has succeeded, so an object that is no ro_file is
  // destroyed on return. The error is left on the folder, where ProceedError collects it.
  std::unique_ptr<o_file> file(folder_->CreateO(name_, false, nullptr));
  auto* target = dynamic_cast<ro_file*>(file.get());
  if (file && !target) {
    folder_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
    return nullptr;
  }
  static_cast<void>(file.release());  // owned as `target` from here
  return target;
}

bool EasyFileRestorer::IsExistingFolder() {
  auto* readable = dynamic_cast<i_dir*>(folder_);
  if (!readable) return true;
  std::unique_ptr<i_dir::iterator> it{readable->GetIterator(name_)};
  // FileType() can itself set an error on the iterator, hence the second HasError() after it; &&
  // guarantees this order.
  const bool folder = it && !it->HasError() && IsDirectoryType(it->FileType()) && !it->HasError();
  // `readable` and folder_ are the same object. An error left over from this lookup would be taken
  // by the next ProceedError for a failure of its own step.
  readable->LastError = Common::Success;
  return folder;
}

// Makes the entry once; a later call with the same kind does nothing. The folder's methods report
// through the folder's LastError, which ProceedError collects after the switch. kind_ is set as
// the very last step, so after a failure at any point the entry does not count as created and the
// destructor leaves it alone.
void EasyFileRestorer::Create(file_type kind, unsigned permissions, unsigned major, unsigned minor,
                              const char16_t* linkTarget) {
  if (!MayCreate(kind) || kind_ != -1) return;
  unsigned accepted = 0;
  switch (kind) {
    case FT_REGULAR:
      target_.reset(CreateTargetFile());
      // A null target without an error on the folder would look like success to ProceedError, so
      // an error is supplied here.
      if (!target_ && !folder_->HasError())
        folder_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::CreateError);
      break;
    case FT_DIRECTORY:
      folder_->CreateDir(name_, nullptr);
      // Restoring into a folder that is already there is no failure. The same code also comes back
      // when the name belongs to something else, which IsExistingFolder sorts out below.
      accepted = FileError::AlreadyExists;
      break;
    case FT_CHAR_DEVICE:
    case FT_BLOCK_DEVICE:
    case FT_FIFO:
    case FT_SOCKET:
      folder_->CreateDeviceNode(name_, kind, permissions, major, minor);
      break;
    case FT_SYMLINK:
      folder_->CreateSymLink(name_, linkTarget ? linkTarget : u"", FT_SYMLINK, nullptr);
      break;
    default:
      folder_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
      break;
  }
  const bool created = ProceedError(accepted);
  if (kind == FT_REGULAR && (target_ != nullptr) != created)
    AssertionFailed("(FileTarget != 0) == result", __FILE__, __LINE__);
  if (!created) return;
  // An existing entry is reused only when it is a folder itself: never a file, nor a link that
  // would lead the restore elsewhere.
  if (kind == FT_DIRECTORY && !IsExistingFolder()) {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::AlreadyExists);
    return;
  }
  kind_ = static_cast<int>(kind);
}

// Moves the folder's error into LastError and tells whether to go on; an error with the code
// `accepted` counts as success and is cleared. Whatever LastError held before is overwritten, so
// this must not run while an earlier failure is still waiting there.
bool EasyFileRestorer::ProceedError(unsigned accepted) {
  LastError = TakeLastError(*folder_);
  if (LastError.IsError() && LastError.GetCode() != accepted) return false;
  LastError = Common::Success;
  return true;
}

// A missing time is filled in from the next best one: with modification 0, creation 500 and access
// 0, all three become 500. A creation time of 0 is passed on unchanged.
void EasyFileRestorer::SetTimes(long long modification, long long creation, long long access) {
  if (LastError.IsError()) return;
  if (modification == 0) modification = creation;
  if (access == 0) access = modification;
  // A regular file gets its times through its open target; other kinds have no target and are
  // addressed by name through the folder.
  if (target_) {
    ioctl_file_times argument{};
    argument.code = ControlCode::SetFileTimes;
    argument.modification = modification;
    argument.creation = creation;
    argument.access = access;
    target_->IOCTL(argument);
    LastError = TakeLastError(*target_);
  } else {
    ioctl_entry_times argument{};
    argument.code = ControlCode::SetEntryTimes;
    argument.name = name_;
    argument.modification = modification;
    argument.creation = creation;
    argument.access = access;
    folder_->IOCTL(argument);
    // A link's times cannot be set: accepted.
    ProceedError(FileError::Unsupported);
  }
}

// The outcome is only returned and never stored in LastError. DoRestore ignores it, so flags that
// cannot be set do not make the restore fail.
bool EasyFileRestorer::SetMacFlags(unsigned flags) {
  const Common::Error error = target_ ? ::SetMacFlags(static_cast<file_object*>(target_.get()), flags)
                                      : ::SetMacFlags(static_cast<o_dir*>(folder_), name_, flags);
  return error.IsSuccess();
}

// The answer steers DoRestore: 0 gives up and returns the error, 2 keeps the entry and reports
// success. Without a callback there is nobody to ask, and the answer is 2. The callback sees a
// SecurityWriteError with the actual failure as its reason.
unsigned EasyFileRestorer::Ask4SecurityWriting(const restore_file_params& params) const {
  if (!params.callback) return 2;
  Common::Error error = FileError::Make(COMMON_LINE_TAG, FileError::SecurityWriteError);
  error.SetReason(LastError);
  std::u16string path;
  if (auto* readable = dynamic_cast<i_dir*>(folder_))
    if (const char16_t* full = readable->FullPath()) path = full;
  if (name_) path += name_;
  return params.callback->AskOnError(error, path.c_str());
}

// --- the processors ---

RestoreChunkProcessor::~RestoreChunkProcessor() = default;

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(ro_dir* folder, const char16_t* name)
    : restorer_(std::make_unique<EasyFileRestorer>(folder, name)) {}

CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(std::unique_ptr<EasyFileRestorer> restorer)
    : restorer_(std::move(restorer)) {}

CommonRestoreChunkProcessor::~CommonRestoreChunkProcessor() = default;

ro_file* CommonRestoreChunkProcessor::GetTarget() const { return restorer_->Target(); }

// A failure is both returned and stored in the restorer's LastError, so a caller only has to stop.
// A chunk that ends before `size` bytes is such a failure.
Common::Error CommonRestoreChunkProcessor::ReadExact(i_file* chunk, void* buffer, std::size_t size) {
  chunk->Read(buffer, size);
  if (!chunk->HasError()) return Common::Success;
  restorer_->LastError = TakeLastError(*chunk);
  return restorer_->LastError;
}

// Unsupported is the answer that makes RestoreWindowsStream handle the record itself. Success
// tells it that the record has been consumed, and any other error ends the restore. When
// Unsupported is returned, nothing after the record's header may have been read, because the
// built-in handling reads on from there.
Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file*, const win32_stream_id&, backup_callback*) {
  return FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
}

Common::Error CommonRestoreChunkProcessor::ProcessChunk(char type, std::unique_ptr<i_file>& chunk,
                                                        const restore_file_params& params) {
  EasyFileRestorer& restorer = *restorer_;
  i_file* in = chunk.get();
  unsigned char bytes[16];
  switch (type) {
    case BackupChunk::DosAttributes:
      if (ReadExact(in, bytes, 4).IsError()) return restorer.LastError;
      // The value is applied by DoRestore at the end; only the folder bit acts now, so that the
      // entry already exists as a folder when later chunks arrive.
      dosAttributes_ = BackupFormat::GetU32(bytes);
      if (dosAttributes_ & 0x10) restorer.Create(FT_DIRECTORY);
      break;
    case BackupChunk::WindowsStreams:
    case BackupChunk::Data: {
      if (!restorer.Created()) restorer.Create(FT_REGULAR);
      ro_file* target = restorer.Target();
      // There is no target when Create failed, in which case LastError is set, or when the entry
      // is of a kind without one, such as a folder. In the second case the chunk is passed over
      // without an error.
      if (!target) break;
      if (type == BackupChunk::Data)
        restorer.LastError = RestorePlainStream(in, target, LLONG_MAX, params.callback);
      else
        RestoreWindowsStream(in, params.callback);
      if (restorer.LastError.IsSuccess()) {
        // Data still held back by the target may fail to be written only now. Taking the error
        // here makes it fail this chunk.
        target->Flush();
        restorer.LastError = TakeLastError(*target);
      }
      break;
    }
    case BackupChunk::Undefined:
      if (!restorer.Created()) {
        restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::Unsupported);
        return restorer.LastError;
      }
      break;
    case BackupChunk::Times:
      if (params.flags & RestoreFlags::IgnoreTimes) break;
      if (ReadExact(in, bytes, 16).IsError()) return restorer.LastError;
      modificationTime_ = static_cast<std::int64_t>(BackupFormat::GetU64(bytes));
      creationTime_ = static_cast<std::int64_t>(BackupFormat::GetU64(bytes + 8));
      break;
    case BackupChunk::UnixRecord:
      ProcessUnixRecord(in, COMMON_LINE_TAG);
      break;
    case BackupChunk::BsdFlags:
      if (ReadExact(in, bytes, 4).IsError()) return restorer.LastError;
      bsdFlags_ = BackupFormat::GetU32(bytes);
      break;
    default:
      break;
  }
  return restorer.LastError;
}

// Creates the entry that the record describes and leaves owner and permissions in unix_ for
// DoRestore, which uses them only when the recorded size is at least 20. For a regular file whose
// data came first, Create finds the same kind and does nothing. `where` is the caller's line tag,
// used for the Corrupted errors.
void CommonRestoreChunkProcessor::ProcessUnixRecord(i_file* in, const Common::LineTag& where) {
  EasyFileRestorer& restorer = *restorer_;
  unsigned char fixed[20];
  if (ReadExact(in, fixed, sizeof fixed).IsError()) return;
  unix_.size = BackupFormat::GetU32(fixed);
  unix_.kind = BackupFormat::GetU32(fixed + 4);
  unix_.owner = BackupFormat::GetU32(fixed + 8);
  unix_.group = BackupFormat::GetU32(fixed + 12);
  unix_.permissions = BackupFormat::GetU32(fixed + 16);
  std::string rest;
  if (unix_.size > 20) {
    // No record is longer than a link with the longest target.
    if (unix_.size > BackupFormat::MaxUnixRecordSize) {
      restorer.LastError = FileError::Make(where, FileError::Corrupted);
      return;
    }
    restorer.LastError = BackupFormat::ReadValue(in, unix_.size - 20, rest);
    if (restorer.LastError.IsError()) return;
  }
  const auto* extra = reinterpret_cast<const unsigned char*>(rest.data());
  switch (unix_.kind) {
    case FT_REGULAR:
    case 6:
      restorer.Create(FT_REGULAR);
      break;
    case FT_CHAR_DEVICE:
    case FT_BLOCK_DEVICE:
      // `rest` starts at offset 20 of the record, so the two device numbers are its bytes 0 to 3
      // and 4 to 7.
      if (rest.size() < 8) {
        restorer.LastError = FileError::Make(where, FileError::Corrupted);
        return;
      }
      restorer.Create(static_cast<file_type>(unix_.kind), unix_.permissions, BackupFormat::GetU32(extra),
                      BackupFormat::GetU32(extra + 4));
      break;
    case FT_FIFO:
    case FT_SOCKET:
      restorer.Create(static_cast<file_type>(unix_.kind), unix_.permissions);
      break;
    case FT_SYMLINK: {
      // The size must be that of the announced target with its NUL unit.
      const std::size_t units = rest.size() >= 2 ? BackupFormat::GetU16(extra) : 0;
      // This test also bounds the loop below. With 3 units the size must be 30, so `rest` has 10
      // bytes: 2 for the count, 6 for the units read at offsets 2 to 7, and 2 for the NUL.
      if (rest.size() < 2 || unix_.size != 24 + 2 * units) {
        restorer.LastError = FileError::Make(where, FileError::Corrupted);
        return;
      }
      std::u16string target(units, u'\0');
      for (std::size_t i = 0; i < units; ++i) target[i] = BackupFormat::GetU16(extra + 2 + 2 * i);
      restorer.Create(FT_SYMLINK, 0, 0, 0, target.c_str());
      break;
    }
    case FT_DIRECTORY:
      restorer.Create(FT_DIRECTORY);
      break;
    default:
      // A kind no backup writes: the stream is damaged.
      restorer.LastError = FileError::Make(where, FileError::Corrupted);
      break;
  }
}

// Reads records until the input ends between two of them, then gives the file its final length.
// The target must be open, which ProcessChunk checks before the call. Each record has to be
// consumed completely, or the next header would be read from the middle of its data.
void CommonRestoreChunkProcessor::RestoreWindowsStream(i_file* in, backup_callback* callback) {
  EasyFileRestorer& restorer = *restorer_;
  SparseLayout layout;
  for (;;) {
    win32_stream_id header;
    const StreamRecord record = ReadStreamHeader(in, header);
    if (record == StreamRecord::Failed) return;
    if (record == StreamRecord::End) break;

    const Common::Error handled = ProcessWinntStream(in, header, callback);
    if (handled.IsSuccess()) continue;
    if (handled.GetCode() != FileError::Unsupported) {
      restorer.LastError = handled;
      return;
    }

    bool restored = false;
    // An unnamed Data record with the sparse attribute only declares the file's length; the
    // content follows in SparseBlock records. Named records and other ids do not belong to the
    // main content and are skipped.
    if (header.nameSize == 0 && header.id == win32_stream_id::Data &&
        (header.attributes & win32_stream_id::SparseAttribute))
      restored = DeclareSparseLength(header, layout);
    else if (header.nameSize == 0 && (header.id == win32_stream_id::Data || header.id == win32_stream_id::SparseBlock))
      restored = RestoreDataBlock(in, header, layout, callback);
    else
      restored = SkipStreamRecord(in, header, callback);
    if (!restored) return;
  }
  ExtendToLength(layout);
}

CommonRestoreChunkProcessor::StreamRecord CommonRestoreChunkProcessor::ReadStreamHeader(i_file* in,
                                                                                        win32_stream_id& header) {
  EasyFileRestorer& restorer = *restorer_;
  unsigned char raw[win32_stream_id::Size];
  std::size_t done = 0;
  in->Read(raw, sizeof raw, done);
  if (in->HasError()) {
    restorer.LastError = TakeLastError(*in);
    return StreamRecord::Failed;
  }
  // Nothing read at a record boundary is the regular end. A partial header means that the stream
  // was cut off.
  if (done == 0) return StreamRecord::End;
  if (done != sizeof raw) {
    restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::EndOfFile);
    return StreamRecord::Failed;
  }
  header.id = BackupFormat::GetU32(raw);
  header.attributes = BackupFormat::GetU32(raw + 4);
  header.size = BackupFormat::GetU64(raw + 8);
  header.nameSize = BackupFormat::GetU32(raw + 16);
  return StreamRecord::Read;
}

// The limit of LLONG_MAX keeps the cast below from giving a negative length, which could be
// confused with -1, the mark for "not declared".
bool CommonRestoreChunkProcessor::DeclareSparseLength(const win32_stream_id& header, SparseLayout& layout) {
  // The declaration comes once, before any block, and carries no bytes.
  if (layout.declared != -1 || layout.end != 0 || header.size > static_cast<std::uint64_t>(LLONG_MAX)) {
    restorer_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  layout.declared = static_cast<long long>(header.size);
  return true;
}

// Writes one block of the main content at its offset and records in `layout` where it ended and
// how many real bytes there are so far. An ordinary Data record starts at offset 0, so a second
// one after a block with data is refused as out of order.
bool CommonRestoreChunkProcessor::RestoreDataBlock(i_file* in, const win32_stream_id& header, SparseLayout& layout,
                                                   backup_callback* callback) {
  EasyFileRestorer& restorer = *restorer_;
  ro_file* target = restorer.Target();
  long long offset = 0;
  std::uint64_t length = header.size;
  if (header.id == win32_stream_id::SparseBlock) {
    if (header.size < 8) {
      restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
      return false;
    }
    // The size of a sparse block includes its 8-byte offset field. A size of 4104 with the offset
    // 65536 means 4096 bytes of data that end at 69632.
    unsigned char field[8];
    if (ReadExact(in, field, sizeof field).IsError()) return false;
    offset = static_cast<long long>(BackupFormat::GetU64(field));
    length -= 8;
  }
  // Blocks come in order, and none reaches past the declared length: a sparse block needs one.
  const long long limit = layout.declared != -1 ? layout.declared : header.id == win32_stream_id::Data ? LLONG_MAX : 0;
  // `length` is compared with the limit first, so that neither the cast nor the subtraction after
  // it can overflow. An offset with its top bit set becomes negative and fails the first test.
  // Without a declaration the limit for a sparse block is 0, which only an empty block at offset 0
  // passes.
  if (offset < layout.end || length > static_cast<std::uint64_t>(limit) ||
      offset > limit - static_cast<long long>(length)) {
    restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  if (length > 0) {
    // The block's end bounds the file as the final length does: a seek alone makes the holes.
    if (!HolesFit(offset + static_cast<long long>(length), layout.data + static_cast<long long>(length))) return false;
    const long long position = target->SeekRel(0);
    if (TakeTargetError()) return false;
    // Seeking forward over the gap writes nothing, so the skipped range becomes a hole where the
    // file system supports them.
    if (position < offset) {
      target->SeekRel(offset - position);
      if (TakeTargetError()) return false;
    }
    unsigned char block[BlockSize];
    const auto write = [&](std::size_t done) {
      target->Write(block, done);
      if (target->HasError()) return TakeLastError(*target);
      if (callback) callback->Progress(done);
      return Common::Success;
    };
    restorer.LastError = CopyInPieces(length, callback, COMMON_LINE_TAG, ReadWhole(in, block), write);
    if (restorer.LastError.IsError()) return false;
  }
  // Updated for an empty block too: one at offset 1000 moves the end to 1000, and ExtendToLength
  // then makes the file that long.
  layout.end = offset + static_cast<long long>(length);
  layout.data += static_cast<long long>(length);
  return true;
}

bool CommonRestoreChunkProcessor::SkipStreamRecord(i_file* in, const win32_stream_id& header,
                                                   backup_callback* callback) {
  // Its name and its data.
  const std::uint64_t length = header.size + header.nameSize;
  if (length < header.size) {
    restorer_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
    return false;
  }
  unsigned char block[BlockSize];
  // The bytes are read and dropped, which leaves `in` at the next header and reports a record that
  // is cut short. With no `write` the copy only checks for cancel requests before reads.
  restorer_->LastError = CopyInPieces(length, callback, COMMON_LINE_TAG, ReadWhole(in, block), nullptr);
  return restorer_->LastError.IsSuccess();
}

void CommonRestoreChunkProcessor::ExtendToLength(const SparseLayout& layout) {
  // A final block without data, or the declaration, still gives the file its length.
  ro_file* target = restorer_->Target();
  // `declared` is -1 without a declaration and `end` is never negative, so the larger one is the
  // length to reach.
  const long long end = std::max(layout.end, layout.declared);
  const long long position = target->SeekRel(0);
  if (TakeTargetError()) return;
  if (position < end) {
    if (!HolesFit(end, layout.data)) return;
    // One zero byte in the last place sets the length. With a declared length of 100000 and data
    // up to 69632, the byte goes to offset 99999. `end` is above `position` here, so `end - 1`
    // cannot be negative.
    target->Seek(end - 1);
    if (TakeTargetError()) return;
    const unsigned char zero = 0;
    target->Write(&zero, 1);
    static_cast<void>(TakeTargetError());  // the last step: the error stays with the restorer
  }
}

// `end - data` is the total size of the holes. Blocks do not overlap, so `data` never exceeds
// `end` and the cast is exact: a block of 4096 bytes at offset 65536 with nothing before it gives
// 69632 - 4096 = 65536 bytes of holes.
bool CommonRestoreChunkProcessor::HolesFit(long long end, long long data) {
  // Holes beyond the file system's free space are refused: a few bytes of stream would otherwise
  // make a file of any size, which every reader that does not know holes pays for in full. The price:
  // a genuine sparse file that large does not restore here.
  if (static_cast<unsigned long long>(end - data) <= restorer_->FreeSpace()) return true;
  restorer_->LastError = FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
  return false;
}

// True means that the target had failed. The error then moves to the restorer, and the caller has
// to stop.
bool CommonRestoreChunkProcessor::TakeTargetError() {
  ro_file* target = restorer_->Target();
  if (!target->HasError()) return false;
  restorer_->LastError = TakeLastError(*target);
  return true;
}

// Runs the whole restore. LastError is tested before each chunk, so a restorer that already holds
// an error does no work. The metadata waits until the chunks are done because writing data would
// change the file's times again.
Common::Error CommonRestoreChunkProcessor::DoRestore(const restore_file_params& params) {
  EasyFileRestorer& restorer = *restorer_;
  for (;;) {
    if (restorer.LastError.IsError()) return restorer.LastError;
    if (Canceled(params.callback)) {
      restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::Canceled);
      return restorer.LastError;
    }
    if (!params.source) {
      restorer.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
      return restorer.LastError;
    }
    char type = 0;
    std::unique_ptr<i_file> chunk{params.source->NextChunk(type)};
    if (!chunk) {
      // A source that failed is not the end of the chunks.
      if (params.source->HasError()) {
        restorer.LastError = TakeLastError(*params.source);
        return restorer.LastError;
      }
      break;
    }
    Common::Error error = ProcessChunk(type, chunk, params);
    if (error.IsError()) {
      restorer.LastError = error;
      return error;
    }
  }

  ro_dir* folder = restorer.Folder();
  const char16_t* name = restorer.Name();
  // Chunks that hold no data and name no kind, or no chunks at all, still produce an entry: an
  // empty regular file.
  if (!restorer.Created()) {
    restorer.Create(FT_REGULAR);
    if (restorer.LastError.IsError()) return restorer.LastError;
  }
  // All ones means that no attributes chunk was read. A folder that does not support DOS
  // attributes is accepted, as it is for the owner and permissions below.
  if (dosAttributes_ != 0xFFFFFFFFu && restorer.LastError.IsSuccess()) {
    folder->SetDOSAttributes(name, dosAttributes_);
    restorer.ProceedError(FileError::Unsupported);
  }
  if (modificationTime_ != 0 || creationTime_ != 0) restorer.SetTimes(modificationTime_, creationTime_, 0);
  if (unix_.size >= 20) {
    if (restorer.LastError.IsSuccess()) {
      // The owner goes before the permissions: on Unix systems a change of owner can clear the
      // set-user-ID and set-group-ID bits, which the permissions then put back.
      folder->SetUnixOwner(name, unix_.owner, unix_.group);
      restorer.ProceedError(FileError::Unsupported);
    }
    if (restorer.LastError.IsSuccess()) {
      folder->SetUnixPermissions(name, unix_.permissions);
      restorer.ProceedError(FileError::Unsupported);
    }
    // The error may also stem from the attributes or times above, since the owner and permission
    // steps are skipped once LastError is set. Without a Unix record nobody is asked, and such an
    // error is simply returned.
    if (restorer.LastError.IsError()) {
      switch (restorer.Ask4SecurityWriting(params)) {
        case 0:
          return restorer.LastError;
        case 2:
          // Carry on as if it had succeeded: the entry stays, and success is what is reported.
          restorer.LastError = Common::Success;
          return Common::Success;
        case 1:
          AssertionFailed("false", __FILE__, __LINE__);
          break;
        default:
          break;
      }
    }
  }
  if (bsdFlags_ != 0) restorer.SetMacFlags(bsdFlags_);
  return restorer.LastError;
}

}  // namespace RestoreHelpers
