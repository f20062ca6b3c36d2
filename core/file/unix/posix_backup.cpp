#include "core/file/unix/posix_backup.h"

#include <errno.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/backup_format.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/utils.h"

namespace PosixBackup {

const char AppleResourceForkAttrName[] = "com.apple.ResourceFork";
const char AppleSecurityAttrName[] = "com.apple.system.Security";
const char AppleRootlessAttrName[] = "com.apple.rootless";
const char SecuritySelinuxAttrName[] = "security.selinux";
const char VirtuozzoPfCacheAttrName[] = "trusted.pfcache";

namespace {
const char UserNamespace[] = "user.";
constexpr std::size_t UserNamespaceLength = sizeof UserNamespace - 1;
}  // namespace

std::string SystemAttributeName(const std::string& recordName) { return UserNamespace + recordName; }

}  // namespace PosixBackup

namespace {

using PosixBackup::AppleResourceForkAttrName;

using BackupFormat::TakeErrorOr;

// The error of a failed attribute call, with the path and the attribute's name.
Common::Error AttributeError(const Common::LineTag& where, unsigned code, const std::string& path,
                             const std::string& name) {
  return posix_base_file::ConvertErrorCode(where, code, FileError::Text(code), path.c_str(), name.c_str());
}

// The whole value of an attribute through `get` (a getxattr call on a buffer); -1 with errno.
template <class Get>
ssize_t WholeValue(Get get, std::string& value) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return -1;
    try {
      value.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
    const ssize_t read = get(&value[0], value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return read;
    }
    // The value grew meanwhile: ask its size again.
    if (errno != ERANGE) return -1;
  }
  return -1;
}

// An attribute of the entry at `path`, not following a final link.
ssize_t GetXattr(const std::string& path, const std::string& name, std::string& value) {
  return WholeValue(
      [&](void* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), name.c_str(), buffer, size); }, value);
}

// The names of the entry's attributes in listing order; false when the list cannot be read.
bool GetXAttrNameList(const std::string& path, std::vector<std::string>& names) {
  const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) return false;
  std::string list(static_cast<std::size_t>(size), '\0');
  if (size > 0 && ::llistxattr(path.c_str(), &list[0], list.size()) != size) return false;
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = list.find('\0', start);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > start) names.emplace_back(list, start, stop - start);
    start = stop + 1;
  }
  return true;
}

// The resource fork of an entry read as a stream. The system has no positioned attribute read: each
// read takes the whole value and hands out the part at the position.
class AppleResourceForkStreamI : public i_file {
 public:
  explicit AppleResourceForkStreamI(std::string path)
      : path_(std::move(path)), name_(PosixBackup::SystemAttributeName(AppleResourceForkAttrName)) {}
  using i_file::Read;

  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    done = 0;
    std::string value;
    if (GetXattr(path_, name_, value) < 0) {
      LastError = AttributeError(COMMON_LINE_TAG, FileError::ReadError, path_, AppleResourceForkAttrName);
      return;
    }
    LastError = Common::Success;
    if (position_ < value.size()) {
      done = std::min<std::size_t>(size, value.size() - static_cast<std::size_t>(position_));
      std::memcpy(buffer, value.data() + position_, done);
    }
    position_ += done;
  }

 private:
  std::string path_;
  std::string name_;
  std::uint64_t position_ = 0;
};

// The resource fork of an open file written as a stream. The system has no positioned attribute
// write: each write sets the value read so far with the new bytes at the position.
class AppleResourceForkStreamO : public o_file {
 public:
  AppleResourceForkStreamO(int descriptor, std::string path)
      : descriptor_(descriptor),
        path_(std::move(path)),
        name_(PosixBackup::SystemAttributeName(AppleResourceForkAttrName)) {}
  using o_file::Write;

  void Write(const void* data, std::size_t size, std::size_t& done) override {
    done = 0;
    std::string value;
    // What was written so far; the new bytes replace whatever lies at and after the position.
    if (position_ > 0 &&
        WholeValue(
            [&](void* buffer, std::size_t length) { return ::fgetxattr(descriptor_, name_.c_str(), buffer, length); },
            value) < 0) {
      LastError = SetXattrError();
      return;
    }
    value.resize(static_cast<std::size_t>(position_));
    value.append(static_cast<const char*>(data), size);
    if (::fsetxattr(descriptor_, name_.c_str(), value.data(), value.size(), 0) != 0) {
      LastError = SetXattrError();
      return;
    }
    LastError = Common::Success;
    done = size;
    position_ += size;
  }

 private:
  Common::Error SetXattrError() {
    return AttributeError(COMMON_LINE_TAG, FileError::WriteError, path_, AppleResourceForkAttrName);
  }

  int descriptor_;
  std::string path_;
  std::string name_;
  std::uint64_t position_ = 0;
};

// Writes the header of an attribute record into `out` (10 bytes, then the name with its NUL).
void PutAttributeHeader(unsigned char* out, const std::string& name, std::uint64_t valueSize) {
  BackupFormat::Put(out, name.size() + 1, 2);
  BackupFormat::Put(out + 2, valueSize, 8);
  std::memcpy(out + BackupFormat::AttributeHeaderSize, name.c_str(), name.size() + 1);
}

// The records of the attributes of `path` into the chunk 7 stream.
Common::Error BackupAttributes(const std::string& path, file_backup_stream* stream, const backup_file_params& params) {
  std::vector<std::string> names;
  // An unreadable list only means that there is nothing to back up.
  if (!GetXAttrNameList(path, names)) return Common::Success;
  for (const std::string& systemName : names) {
    if (systemName.compare(0, PosixBackup::UserNamespaceLength, PosixBackup::UserNamespace) != 0) continue;
    const std::string name = systemName.substr(PosixBackup::UserNamespaceLength);
    // A name that a record cannot carry.
    if (name.empty() || name.size() + 1 > 0xFFFF) continue;
    const std::size_t headerSize = BackupFormat::AttributeHeaderSize + name.size() + 1;
    if (name == AppleResourceForkAttrName) {
      const ssize_t size = ::lgetxattr(path.c_str(), systemName.c_str(), nullptr, 0);
      if (size < 0) return AttributeError(COMMON_LINE_TAG, FileError::ReadError, path, name);
      std::string header(headerSize, '\0');
      PutAttributeHeader(reinterpret_cast<unsigned char*>(&header[0]), name, static_cast<std::uint64_t>(size));
      Common::Error error = BackupHelpers::WriteBuffer(stream, header.data(), header.size());
      if (error.IsError()) return error;
      AppleResourceForkStreamI fork(path);
      error = BackupHelpers::BackupPlainStream(&fork, stream, params);
      if (error.IsError()) return error;
      continue;
    }
    std::string value;
    if (GetXattr(path, systemName, value) < 0) return AttributeError(COMMON_LINE_TAG, FileError::ReadError, path, name);
    std::string record(headerSize, '\0');
    PutAttributeHeader(reinterpret_cast<unsigned char*>(&record[0]), name, value.size());
    record += value;
    Common::Error error = BackupHelpers::WriteBuffer(stream, record.data(), record.size());
    if (error.IsError()) return error;
  }
  return Common::Success;
}

}  // namespace

Common::Error PosixBackupFile(rio_dir* folder, const file_identifier* entry, const backup_file_params& params) {
  Common::Error error = BackupHelpers::CommonBackupFile(folder, entry, params);
  if (error.IsError()) return error;

  std::unique_ptr<i_dir::iterator> it{entry ? folder->GetIterator(entry) : folder->GetSelfIterator()};
  if (!it) return TakeErrorOr(*folder, COMMON_LINE_TAG, FileError::OpenError);
  std::u16string fullPath = folder->FullPath() ? folder->FullPath() : u"";
  const std::u16string name = entry ? it->FileName() : u"";
  const std::string path = ConvertFileNameToAscii((fullPath + name).c_str());

  file_backup_stream* stream = params.sink->OpenStream(BackupChunk::ExtendedAttributes);
  if (!stream) return TakeErrorOr(*params.sink, COMMON_LINE_TAG, FileError::WriteError);
  error = BackupAttributes(path, stream, params);
  // No extended access control list to add: this system has none.
  delete stream;
  if (error.IsError()) return error;

  const file_type kind = it->FileType();
  if (kind == FT_REGULAR || kind == FT_DIRECTORY) {
    const char16_t* entryName = entry ? name.c_str() : u".";
    unsigned char word[4];
    unsigned flags = 0;
    if (GetExt2Flags(folder, entryName, flags).IsSuccess() && flags != 0) {
      BackupFormat::Put(word, flags, 4);
      error = BackupHelpers::WriteChunk(params.sink, BackupChunk::Ext2Flags, word, sizeof word);
      if (error.IsError()) return error;
    }
    flags = 0;
    if (GetMacFlags(folder, entryName, flags).IsSuccess() && flags != 0) {
      BackupFormat::Put(word, flags, 4);
      error = BackupHelpers::WriteChunk(params.sink, BackupChunk::BsdFlags, word, sizeof word);
      if (error.IsError()) return error;
    }
  }
  return Common::Success;
}

namespace {

// Creates a regular file without following a link put in its place.
class PosixFileRestorer : public RestoreHelpers::EasyFileRestorer {
 public:
  using EasyFileRestorer::EasyFileRestorer;

  // Free to an unprivileged writer: what the target's file system can still take in data.
  unsigned long long FreeSpace() override {
    auto* file = dynamic_cast<posix_base_file*>(Target());
    struct statvfs status;
    if (!file || ::fstatvfs(file->GetDescriptor(), &status) != 0) return EasyFileRestorer::FreeSpace();
    return static_cast<unsigned long long>(status.f_bavail) * status.f_frsize;
  }

 protected:
  ro_file* CreateTargetFile() override {
    if (auto* posix = dynamic_cast<posix_dir*>(Folder())) return posix->CreateNoFollow(Name(), false, nullptr);
    return EasyFileRestorer::CreateTargetFile();
  }
};

// Sets an attribute of a record on the restored file.
Common::Error SetXattr(int descriptor, const std::string& name, const std::string& value, const std::string& path) {
  const std::string systemName = PosixBackup::SystemAttributeName(name);
  if (::fsetxattr(descriptor, systemName.c_str(), value.data(), value.size(), 0) == 0) return Common::Success;
  return AttributeError(COMMON_LINE_TAG, FileError::WriteError, path, name);
}

// Failures that the restore of these attributes may meet on some systems without failing.
bool IsIgnoredSetFailure(const Common::Error& error, const std::string& name) {
  if (error.GetCode() == FileError::Unsupported)
    return name == PosixBackup::SecuritySelinuxAttrName || name == PosixBackup::VirtuozzoPfCacheAttrName;
  if (error.GetCode() == FileError::WriteError) return name == PosixBackup::AppleRootlessAttrName;
  return false;
}

// The copies of the names, made before the restorer that refers to them.
struct RestoreNames {
  std::u16string folderPath_;
  std::u16string name_;
};

class PosixRestoreChunkProcessor : private RestoreNames, public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(ro_dir* folder, const char16_t* folderPath, const char16_t* name)
      : RestoreNames{folderPath ? folderPath : u"", name ? name : u""},
        CommonRestoreChunkProcessor(std::make_unique<PosixFileRestorer>(folder, name_.c_str())) {}

  Common::Error ProcessChunk(char type, std::unique_ptr<i_file>& chunk, const restore_file_params& params) override;

 private:
  Common::Error RestoreAttributes(i_file* chunk, int descriptor, const std::string& path, backup_callback* callback);
};

Common::Error PosixRestoreChunkProcessor::ProcessChunk(char type, std::unique_ptr<i_file>& chunk,
                                                       const restore_file_params& params) {
  if (folderPath_.empty()) return FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(type, chunk, params);
  if (error.IsError()) return error;
  if (type != BackupChunk::ExtendedAttributes) return Common::Success;
  // Chunk 9 (a text access control list) has no meaning here and is dropped. Chunk 7 applies to a
  // restored regular file only.
  auto* file = dynamic_cast<posix_base_file*>(GetTarget());
  if (!file) return Common::Success;
  return RestoreAttributes(chunk.get(), file->GetDescriptor(), ConvertFileNameToAscii((folderPath_ + name_).c_str()),
                           params.callback);
}

Common::Error PosixRestoreChunkProcessor::RestoreAttributes(i_file* chunk, int descriptor, const std::string& path,
                                                            backup_callback* callback) {
  for (;;) {
    unsigned char header[BackupFormat::AttributeHeaderSize];
    std::size_t done = 0;
    chunk->Read(header, sizeof header, done);
    if (chunk->HasError()) return TakeLastError(*chunk);
    if (done == 0) return Common::Success;
    if (done != sizeof header) return FileError::Make(COMMON_LINE_TAG, FileError::EndOfFile);
    const std::uint16_t nameSize = BackupFormat::GetU16(header);
    const std::uint64_t valueSize = BackupFormat::GetU64(header + 2);

    std::string name;
    Common::Error error = BackupFormat::ReadValue(chunk, nameSize, name);
    if (error.IsError()) return error;
    name.resize(std::strlen(name.c_str()));

    if (name == AppleResourceForkAttrName) {
      if (valueSize > static_cast<std::uint64_t>(LLONG_MAX))
        return FileError::Make(COMMON_LINE_TAG, FileError::Corrupted);
      AppleResourceForkStreamO fork(descriptor, path);
      // An empty fork exists all the same.
      if (valueSize == 0) fork.Write("", 0);
      if (fork.HasError()) return TakeLastError(fork);
      error = RestoreHelpers::RestorePlainStream(chunk, &fork, static_cast<long long>(valueSize), callback);
      if (error.IsError()) return error;
      continue;
    }
    std::string value;
    error = BackupFormat::ReadValue(chunk, valueSize, value);
    if (error.IsError()) return error;
    // The platform's binary access control list has no form here: dropped, as a failure to set it.
    if (name == PosixBackup::AppleSecurityAttrName) continue;
    error = SetXattr(descriptor, name, value, path);
    if (error.IsError() && !IsIgnoredSetFailure(error, name)) return error;
  }
}

}  // namespace

Common::Error PosixRestoreFile(ro_dir* folder, const char16_t* folderPath, const char16_t* name,
                               const restore_file_params& params) {
  Common::Error result;
  {
    PosixRestoreChunkProcessor processor(folder, folderPath, name);
    result = processor.DoRestore(params);
    if (result.IsError() && result.GetCode() != FileError::RestoreError) {
      Common::Error wrapped = FileError::Make(COMMON_LINE_TAG, FileError::RestoreError);
      wrapped.SetReason(result);
      result = wrapped;
    }
    // Leaving the scope closes the restored file and removes a partly restored entry.
  }
  return result;
}
