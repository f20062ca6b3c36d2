#ifndef CORE_FILE_BACKUP_H
#define CORE_FILE_BACKUP_H

// Backup streams: one folder entry (file, folder, link, device node, FIFO or socket) turned into a
// sequence of typed chunks, and the entry made again from them. Where the chunks are kept is the
// caller's business: a backup hands them to a `file_backup_sink`, a restore takes them back in the
// same order from a `file_restore_source`.
//
// Chunk payloads, little-endian and unpadded (texts UTF-16LE unless said otherwise):
//   1  DOS attributes    u32; bit 0x10 marks a folder
//   2  Windows streams   stream records (win32_stream_id, 20 bytes, name, data); read only
//   3  undefined         never written; refused before anything was created, ignored after
//   4  file data         the bytes of the file
//   5  times             i64 modification, i64 creation; ms since 1970-01-01 00:00 UTC, 0 for none
//   6  Unix record       u32 size, kind, owner, group, permissions; then u32 major, minor for
//                        devices (size 28), or u16 n and n+1 UTF-16 units for links (size 24 + 2n)
//   7  extended attrs    records: u16 name size (with NUL), u64 value size, UTF-8 name, value
//   8  ext2 flags        u32; ignored by every restore
//   9  text ACL          u32 type, u32 length n, n bytes of text
//  10  BSD flags         u32
// A backup writes 1, 4, 5, 6, 7, 8, 10 in that order, each at most once.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/file/dir.h"
#include "core/file/file.h"

namespace BackupChunk {
constexpr char DosAttributes = 1;
constexpr char WindowsStreams = 2;
constexpr char Undefined = 3;
constexpr char Data = 4;
constexpr char Times = 5;
constexpr char UnixRecord = 6;
constexpr char ExtendedAttributes = 7;
constexpr char Ext2Flags = 8;
constexpr char TextAcl = 9;
constexpr char BsdFlags = 10;
}  // namespace BackupChunk

// Followed by the caller of a backup or a restore.
class backup_callback {
 public:
  virtual ~backup_callback();
  // After each block: the backup passes the running total of the current stream copy, the restore
  // the size of the block just written.
  virtual void Progress(unsigned long long bytes) = 0;
  // Polled before and after each block; true ends the operation with 0x4000F.
  virtual bool IsCanceled() = 0;
  // The owner, permissions or another finishing step of a restored entry failed: 0 fails the
  // restore, 2 carries on as if it had succeeded (the entry is kept), anything else fails it after
  // the BSD flags are applied.
  virtual unsigned AskOnError(const Common::Error& error, const char16_t* path) = 0;
};

// Storage handed out by a stream's allocator: `length` bytes of room at `data + offset` when handed
// out; the writer sets `length` to the valid bytes before writing it.
class backup_buffer {
 public:
  virtual ~backup_buffer();
  unsigned char* data = nullptr;
  std::size_t length = 0;
  std::size_t offset = 0;
};

class backup_buffer_allocator {
 public:
  // A buffer with room for `size` bytes, owned by the caller; null when none can be had.
  virtual backup_buffer* Allocate(std::size_t size) = 0;

 protected:
  ~backup_buffer_allocator();
};

// One chunk being written; deleting it ends the chunk. Failures go to its last error.
class file_backup_stream : public file_object {
 public:
  explicit file_backup_stream(backup_buffer_allocator& allocator) : allocator_(allocator) {}
  // Appends the buffer's bytes. May take the buffer over by setting the pointer to null; a buffer
  // left in it is deleted by the caller.
  virtual void Write(backup_buffer*& buffer) = 0;
  backup_buffer_allocator& Allocator() { return allocator_; }

 private:
  backup_buffer_allocator& allocator_;
};

// Receives the chunks of a backup.
class file_backup_sink : public file_object {
 public:
  // A new chunk of `type`, owned by the caller; null (with the sink's last error) on failure.
  virtual file_backup_stream* OpenStream(char type) = 0;
};

// Delivers the chunks of a restore in the order they were written.
class file_restore_source : public file_object {
 public:
  // The next chunk as a stream that ends with its payload, owned by the caller, its type in `type`;
  // null when there are no more.
  virtual i_file* NextChunk(char& type) = 0;
};

namespace BackupFlags {
constexpr std::uint32_t NoData = 4;    // no chunk 4
constexpr std::uint32_t DataOnly = 8;  // no chunk 1, 5 or 6
}  // namespace BackupFlags

namespace RestoreFlags {
constexpr std::uint8_t IgnoreTimes = 2;  // chunk 5 is not applied
}  // namespace RestoreFlags

struct backup_file_params {
  file_backup_sink* sink;     // required
  backup_callback* callback;  // may be null
  std::uint32_t flags;        // BackupFlags
};

struct restore_file_params {
  file_restore_source* source;  // required
  backup_callback* callback;    // may be null
  std::uint8_t flags;           // RestoreFlags
};

// 'PUKB': back up the entry (null: the folder itself) into the sink of `params`.
struct ioctl_backup : ioctl_argument {
  backup_file_params params;
  const file_identifier* entry;
};

// 'RTSR': make the entry `name` of the folder from the source of `params`.
struct ioctl_restore : ioctl_argument {
  restore_file_params params;
  const char16_t* name;
};

// The header of a stream record of chunk 2 (20 bytes on the stream).
struct win32_stream_id {
  static constexpr std::size_t Size = 20;
  static constexpr std::uint32_t Data = 1;         // data for offset 0
  static constexpr std::uint32_t SparseBlock = 9;  // i64 offset, then its data
  // On a data header: the file is sparse, `size` is its length, and no bytes follow; its data comes
  // in the sparse blocks after it, which must lie within that length.
  static constexpr std::uint32_t SparseAttribute = 8;

  std::uint32_t id;
  std::uint32_t attributes;
  std::uint64_t size;  // what follows the name
  std::uint32_t nameSize;
};

// 0x40019 "Error occurred while backing up." with the fields "path" (the folder, ending in its
// separator) and "name" (the entry).
Common::Error FileBackupError(Common::LineTag where, unsigned code, const char16_t* text, const char16_t* path,
                              const char16_t* name);
extern const ErrorMetaclass _ErrorMetaclass_FileBackupError;

namespace BackupHelpers {

// Backs up the entry of `folder` named by `entry`, or the folder itself when `entry` is null:
// chunks 1, 4, 5 and 6.
Common::Error CommonBackupFile(i_dir* folder, const file_identifier* entry, const backup_file_params& params);
// The chunks of the entry the iterator stands on, with `file` (may be null) as its data.
Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry, const backup_file_params& params);
// Copies the whole of `file` into the chunk, in blocks of 16384 bytes.
Common::Error BackupPlainStream(i_file* file, file_backup_stream* stream, const backup_file_params& params);
// Writes `size` bytes as one buffer of the stream; the stream's error is returned and reset on it.
Common::Error WriteBuffer(file_backup_stream* stream, const void* data, std::size_t size);
// One whole chunk with `payload`.
Common::Error WriteChunk(file_backup_sink* sink, char type, const void* payload, std::size_t size);

}  // namespace BackupHelpers

namespace RestoreHelpers {

// Copies up to `length` bytes of `in` into `out` in blocks of 16384; a shorter input is not an error.
Common::Error RestorePlainStream(i_file* in, o_file* out, long long length, backup_callback* callback);

// What has been made of one restored entry.
class EasyFileRestorer {
 public:
  EasyFileRestorer(ro_dir* folder, const char16_t* name);
  // Closes the target; after a failure, removes what was created, unless it is a folder.
  virtual ~EasyFileRestorer();
  EasyFileRestorer(const EasyFileRestorer&) = delete;
  EasyFileRestorer& operator=(const EasyFileRestorer&) = delete;

  // False, with 0x4000D, when something of another kind has been created already.
  bool MayCreate(file_type kind);
  // Creates the entry unless something has been created already. `permissions`, `major` and
  // `minor` serve device nodes, `linkTarget` links.
  void Create(file_type kind, unsigned permissions = 0, unsigned major = 0, unsigned minor = 0,
              const char16_t* linkTarget = nullptr);
  // Takes the folder's error: true when there was none or it was `accepted` (then forgotten).
  bool ProceedError(unsigned accepted);
  void SetTimes(long long modification, long long creation, long long access);
  // True when the flags were set; a failure is dropped.
  bool SetMacFlags(unsigned flags);
  unsigned Ask4SecurityWriting(const restore_file_params& params) const;

  bool Created() const { return kind_ != -1; }
  ro_dir* Folder() const { return folder_; }
  const char16_t* Name() const { return name_; }
  ro_file* Target() const { return target_.get(); }
  // The bytes the target's file system has free; the largest value when unknown.
  virtual unsigned long long FreeSpace();

  Common::Error LastError;

 protected:
  // The new regular file in the entry's place (an existing one emptied), or null with the folder's
  // error.
  virtual ro_file* CreateTargetFile();

 private:
  // An existing entry reused as a folder must be a folder, not a link to one.
  bool IsExistingFolder();

  int kind_ = -1;
  ro_dir* folder_;
  const char16_t* name_;
  std::unique_ptr<ro_file> target_;
};

// The restore of one entry: construct, DoRestore once, destroy.
class RestoreChunkProcessor {
 public:
  virtual ~RestoreChunkProcessor();
  virtual Common::Error ProcessChunk(char type, std::unique_ptr<i_file>& chunk, const restore_file_params& params) = 0;
  virtual Common::Error DoRestore(const restore_file_params& params) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  CommonRestoreChunkProcessor(ro_dir* folder, const char16_t* name);
  ~CommonRestoreChunkProcessor() override;

  Common::Error ProcessChunk(char type, std::unique_ptr<i_file>& chunk, const restore_file_params& params) override;
  Common::Error DoRestore(const restore_file_params& params) override;
  // A record of chunk 2 not handled here. Default: 0x4000E, not handled.
  virtual Common::Error ProcessWinntStream(i_file* chunk, const win32_stream_id& header, backup_callback* callback);

  // The restored regular file, or null.
  ro_file* GetTarget() const;

 protected:
  // With a restorer of the caller's kind (owned).
  explicit CommonRestoreChunkProcessor(std::unique_ptr<EasyFileRestorer> restorer);

  EasyFileRestorer& Restorer() { return *restorer_; }
  // Reads exactly `size` bytes of the chunk; a failure becomes the restorer's error and the result.
  Common::Error ReadExact(i_file* chunk, void* buffer, std::size_t size);

 private:
  // Where the records of chunk 2 stand: the end of the previous block, and the file's length as the
  // stream declares it (a data header marked sparse; -1: none). No block reaches past the declared
  // length; without one a stream holds no sparse blocks.
  struct SparseLayout {
    long long end = 0;
    long long declared = -1;
    // The bytes of data the blocks carried.
    long long data = 0;
  };
  enum class StreamRecord { Read, End, Failed };

  // The stream records of chunk 2 into the target.
  void RestoreWindowsStream(i_file* chunk, backup_callback* callback);
  // The next record's header; Failed leaves the error with the restorer.
  StreamRecord ReadStreamHeader(i_file* chunk, win32_stream_id& header);
  // The kinds of records, each false after an error (the restorer's): the sparse length, a block of
  // data (plain or sparse), and any other record, which is skipped.
  bool DeclareSparseLength(const win32_stream_id& header, SparseLayout& layout);
  bool RestoreDataBlock(i_file* chunk, const win32_stream_id& header, SparseLayout& layout, backup_callback* callback);
  bool SkipStreamRecord(i_file* chunk, const win32_stream_id& header, backup_callback* callback);
  // Gives the target the length its last block or the declaration reaches.
  void ExtendToLength(const SparseLayout& layout);
  // Whether a file reaching `end` with `data` bytes written fits the free space; false leaves the
  // error with the restorer.
  bool HolesFit(long long end, long long data);
  // Takes the target's error over into the restorer: true when there was one.
  bool TakeTargetError();
  // Chunk 6: stores the record and creates the entry it describes; `where` names a corrupt record.
  void ProcessUnixRecord(i_file* chunk, const Common::LineTag& where);

  std::int64_t modificationTime_ = 0;
  std::int64_t creationTime_ = 0;
  std::uint32_t dosAttributes_ = 0xFFFFFFFFu;
  std::uint32_t bsdFlags_ = 0;
  struct {
    std::uint32_t size, kind, owner, group, permissions;
  } unix_ = {0, 0, 0, 0, 0};
  std::unique_ptr<EasyFileRestorer> restorer_;
};

}  // namespace RestoreHelpers

#endif
