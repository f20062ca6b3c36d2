#include "core/common/registry/linux/reg_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <thread>

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/common/text_conversion.h"
#include "core/file/dir.h"
#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"
#include "core/file/utils.h"

namespace Common {
namespace Registry {

namespace {

const char ATTR_NAME[] = "name";
const char ATTR_TYPE[] = "type";
const char TAG_KEY[] = "key";
const char TAG_VALUE[] = "value";
const char TAG_ROOT[] = "registry";
const char16_t tmpSuffix[] = u".tmp";
// Beside the key file: a copy of an unreadable key file, and the empty file that a missing key file
// is made from.
const char16_t badSuffix[] = u".bad";
const char16_t newSuffix[] = u".new";

// A save that finds the key file locked or replaced tries again, with a growing pause between lock
// failures, for this long before it gives up.
constexpr std::chrono::seconds SavePatience{10};
constexpr std::chrono::milliseconds FirstPause{1};
constexpr std::chrono::milliseconds LongestPause{64};
// The bytes of an unreadable key file are copied in pieces of this size, whatever its size.
constexpr std::size_t CopyPiece = 64 * 1024;
// Side files and new key files: never writable by group or others, whatever the umask.
constexpr mode_t NewFileMode = 0644;

// Attribute names given as UTF-16: the low eight bits of each unit, up to the first zero.
std::string Narrow(const std::u16string& name) {
  std::string narrow;
  for (char16_t unit : name) {
    const char c = static_cast<char>(unit & 0xFF);
    if (c == 0) break;
    narrow.push_back(c);
  }
  return narrow;
}

std::u16string UpToNul(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

const std::u16string& FirstText(const tag* element) {
  static const std::u16string empty;
  return element->Text.empty() ? empty : element->Text[0];
}

void SetFirstText(tag* element, const std::u16string& text) {
  if (element->Text.empty()) element->Text.emplace_back();
  element->Text[0] = text;
}

std::u16string GetRegValueTypeNameFromXmlTag(const tag* element) {
  return UpToNul(element->getString(ATTR_TYPE, std::u16string()));
}

tag* AppendChild(tag* parent, const char* elementName, const std::u16string& name) {
  tag* child = new tag(elementName);
  child->setString(ATTR_NAME, name);
  parent->insertTag(parent->Text.end(), child);
  return child;
}

std::unique_ptr<tag> CloneTag(const tag& source) {
  auto copy = std::make_unique<tag>(source.Name);
  copy->Attributes = source.Attributes;
  copy->Text = source.Text;
  copy->Parent = nullptr;
  copy->Children.reserve(source.Children.size());
  for (const tag* child : source.Children) {
    std::unique_ptr<tag> childCopy = CloneTag(*child);
    childCopy->Parent = copy.get();
    copy->Children.push_back(childCopy.release());
  }
  return copy;
}

// The errno a file-layer error carries as its reason; 0 when none.
int PosixReason(const Error& error) {
  for (Error entry = error; entry.IsError(); entry = entry.GetReason())
    if (entry.GetCode() == PosixErrorCode) return static_cast<int>(entry.GetNumber("code"));
  return 0;
}

bool EndsWith(const std::u16string& text, const std::u16string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The key files of POSIX folders. Every open names its file with O_NOFOLLOW; side files are made
// with O_EXCL after removing a stale one, which does not follow a link either.
class CommonFileAccessor : public FileAccessor {
 public:
  CommonFileAccessor(rio_dir* folder, const std::u16string& fileName)
      : folder_(folder), posix_(dynamic_cast<posix_dir*>(folder)), name_(fileName) {}

  Error OpenI(std::unique_ptr<ri_file>& file) override {
    std::unique_ptr<posix_file> opened;
    Error error = OpenKeyFile(O_RDONLY, opened);
    if (error.IsSuccess()) file = std::move(opened);
    return error;
  }

  Error OpenIO(std::unique_ptr<rio_file>& file) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + SavePatience;
    std::chrono::milliseconds pause = FirstPause;
    for (;;) {
      std::unique_ptr<posix_file> opened;
      Error error = OpenKeyFile(O_RDWR, opened);
      if (error.GetCode() == FileError::NotFound) {
        error = CreateMissing();
      } else if (error.IsSuccess()) {
        opened->LockExclusive(0, 1, true);
        error = TakeLastError(*opened);
        // A lock the file system cannot take is no failure: the file is used without it.
        if (error.GetCode() == FileError::Unsupported) error = Success;
        struct stat status;
        if (error.IsSuccess() && StillAtPath(*opened, status)) {
          keyFile_ = status;
          file = std::move(opened);
          return Success;
        }
      }
      // A lock refused for now (EDEADLK, ENOLCK) is tried again after a pause; a key file replaced
      // while this save waited for its lock, or made meanwhile, at once.
      const bool busy = error.GetCode() == FileError::LockError;
      if (error.IsError() && !busy) return error;
      if (Clock::now() >= deadline) return busy ? error : FileError::Make(REG_LINE_TAG("Open"), FileError::LockError);
      if (busy) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, LongestPause);
      }
    }
  }

  Error TmpOpenO(std::unique_ptr<ro_file>& file) override { return MakeSideFile(name_ + tmpSuffix, false, true, file); }

  Error TmpRename() override {
    folder_->Rename((name_ + tmpSuffix).c_str(), name_.c_str());
    return TakeLastError(*folder_);
  }

  Error BadOpenO(std::unique_ptr<ro_file>& file) override { return MakeSideFile(name_ + badSuffix, true, false, file); }

  std::u16string Path() override {
    const char16_t* folderPath = folder_->FullPath();
    std::u16string path = folderPath ? folderPath : u"";
    if (!path.empty() && path.back() != u'/') path += u'/';
    return path + name_;
  }

 private:
  // The key file itself, never through a link; a link in its place is refused as what it is.
  Error OpenKeyFile(int flags, std::unique_ptr<posix_file>& file) {
    std::string path;
    Error error = PathOf(name_, path);
    if (error.IsError()) return error;
    file.reset(posix_->Open(path, flags | O_NOFOLLOW, true, 0, false));
    if (file) return Success;
    error = TakeLastError(*posix_);
    struct stat status;
    if (PosixReason(error) == ELOOP && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      errno = ELOOP;
      return SystemFailure(path);
    }
    return error;
  }

  // The path of a file of the mount folder; key files are files of the operating system only.
  Error PathOf(const std::u16string& name, std::string& path) {
    if (!posix_) return FileError::Make(REG_LINE_TAG("Open"), FileError::Unsupported);
    posix_->GetPath(path, name.c_str());
    if (!path.empty()) return Success;
    Error error = TakeLastError(*posix_);
    return error.IsError() ? error : FileError::Make(REG_LINE_TAG("Open"), FileError::OpenError);
  }

  // A new file beside the key file, made with O_EXCL and never through a link. `replace`: a stale
  // one (left by a writer that died) is removed first; otherwise an existing one fails with 0x40013.
  // `keyMode`: it gets the mode (and `keyOwner` the owner too) of the key file opened for the save;
  // otherwise mode 0644 less the umask.
  Error MakeFile(const std::u16string& name, bool shared, bool replace, bool keyMode, bool keyOwner,
                 std::unique_ptr<posix_file>& file) {
    std::string path;
    Error error = PathOf(name, path);
    if (error.IsError()) return error;
    if (replace) {
      folder_->Remove(name.c_str());
      error = TakeLastError(*folder_);
      if (error.IsError() && error.GetCode() != FileError::NotFound) return error;
    }
    // Made private first when it is to get the key file's mode, which the umask then does not narrow.
    file.reset(posix_->Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, shared,
                            static_cast<int>(keyMode ? 0600 : NewFileMode), false));
    if (!file) return TakeLastError(*posix_);
    const int fd = file->GetDescriptor();
    struct stat made;
    if (keyOwner && (::fstat(fd, &made) != 0 || made.st_uid != keyFile_.st_uid || made.st_gid != keyFile_.st_gid) &&
        ::fchown(fd, keyFile_.st_uid, keyFile_.st_gid) != 0)
      return SystemFailure(path);
    // Set after the owner: a change of owner clears the set-id bits.
    if (keyMode && ::fchmod(fd, keyFile_.st_mode & 07777) != 0) return SystemFailure(path);
    return Success;
  }

  // A side file in place of any stale one, with the key file's mode.
  Error MakeSideFile(const std::u16string& name, bool shared, bool keyOwner, std::unique_ptr<ro_file>& file) {
    std::unique_ptr<posix_file> made;
    Error error = MakeFile(name, shared, true, true, keyOwner, made);
    if (error.IsSuccess()) file = std::move(made);
    return error;
  }

  // The failure of a system call on the file `path`, from errno.
  static Error SystemFailure(const std::string& path) {
    return posix_base_file::ConvertErrorCode(REG_LINE_TAG("Open"), FileError::AccessDenied,
                                             FileError::Text(FileError::AccessDenied), path.c_str(), nullptr);
  }

  // Makes the missing key file without emptying one that another writer made meanwhile: an empty
  // file is made under another name and linked to the key file's name, which fails when that name
  // exists by then. Writers that do this at once may take each other's empty file away; the one
  // that loses opens again.
  Error CreateMissing() {
    const std::u16string fresh = name_ + newSuffix;
    std::unique_ptr<posix_file> made;
    Error error = MakeFile(fresh, true, true, false, false, made);
    // Another writer is making the key file at this moment: open again.
    if (error.GetCode() == FileError::AlreadyExists) return Success;
    if (error.IsError()) return error;
    made.reset();
    folder_->CreateHardLink(name_.c_str(), fresh.c_str());
    Error linked = TakeLastError(*folder_);
    folder_->Remove(fresh.c_str());
    // Only a leftover empty file if this fails, removed by the next writer that needs one.
    (void)TakeLastError(*folder_);
    // File systems without hard links refuse them as not supported, or with EPERM (vfat, exFAT, some
    // network file systems): the key file is made directly, which O_EXCL keeps from emptying one
    // another writer made meanwhile.
    if (linked.GetCode() == FileError::Unsupported || PosixReason(linked) == EPERM) {
      linked = MakeFile(name_, true, false, false, false, made);
      made.reset();
    }
    // Another writer made the key file, or took the empty file first: open again.
    if (linked.GetCode() == FileError::AlreadyExists || linked.GetCode() == FileError::NotFound) return Success;
    return linked;
  }

  // Whether the open file is still the one the key file's name gives (not a link put there, nor a
  // file renamed over it while this one waited for its lock); `status` gets the open file's status.
  bool StillAtPath(posix_file& file, struct stat& status) {
    std::string path;
    if (PathOf(name_, path).IsError() || ::fstat(file.GetDescriptor(), &status) != 0) return false;
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0) return false;
    return status.st_dev == named.st_dev && status.st_ino == named.st_ino;
  }

  std::unique_ptr<rio_dir> folder_;
  posix_dir* posix_;
  std::u16string name_;
  // The status of the key file that OpenIO opened.
  struct stat keyFile_ {};
};

class TagItemIterator : public ItemIterator {
 public:
  TagItemIterator(tag* element, Changes* changes) : element_(element), changes_(changes) {}

  void Next() override { ++index_; }
  bool Valid() override { return index_ < element_->Children.size(); }
  std::u16string GetName() override {
    return Valid() ? element_->Children[index_]->getString(ATTR_NAME, std::u16string()) : std::u16string();
  }
  Sort GetSort() override { return Valid() && element_->Children[index_]->Name == TAG_VALUE ? VALUE : KEY; }
  Error Open(std::unique_ptr<Item>& item) override {
    if (!Valid()) return RegistryError::Make(REG_LINE_TAG("Open"), RegistryError::AccessToDeletedItem);
    item = std::make_unique<TagItem>(element_->Children[index_], changes_);
    return Success;
  }
  // The position stays, and so names the following child.
  Error Delete() override {
    changes_->Modified = true;
    tag* child = Valid() ? element_->Children[index_] : nullptr;
    if (!child || !element_->removeTag(child))
      return RegistryError::Make(REG_LINE_TAG("Delete"), RegistryError::FailedToRemoveTag);
    changes_->Forget(child);
    delete child;
    return Success;
  }

 private:
  tag* element_;
  Changes* changes_;
  std::size_t index_ = 0;
};

class TagItemProps : public ItemProps {
 public:
  TagItemProps(tag* element, Changes* changes) : element_(element), changes_(changes) {}

  std::u16string Get(const std::u16string& attribute) override {
    return element_->getString(Narrow(attribute), std::u16string());
  }
  void Set(const std::u16string& attribute, const std::u16string& value) override {
    element_->setString(Narrow(attribute), value);
    changes_->Write(element_);
  }
  std::u16string GetData() override { return FirstText(element_); }
  void SetData(const std::u16string& data) override {
    changes_->Write(element_);
    SetFirstText(element_, data);
  }

 private:
  tag* element_;
  Changes* changes_;
};

// Keeps the bytes of a key file that does not parse beside it before a save replaces it.
Error KeepUnreadable(FileAccessor& accessor, rio_file& file) {
  const long long size = file.Size();
  if (file.HasError()) return TakeLastError(file);
  if (size <= 0) return Success;
  std::unique_ptr<ro_file> copy;
  Error error = accessor.BadOpenO(copy);
  if (error.IsError()) return error;
  file.Rewind();
  error = SimpleCopyFile(&file, copy.get(), CopyPiece);
  if (error.IsError()) return error;
  copy->Flush();
  return TakeLastError(*copy);
}

struct XmlRegistryMergeItem {
  const tag* OriginalData = nullptr;
  const tag* NewData = nullptr;
  const tag* OnDiskData = nullptr;
  bool IsKey = false;
};

// Ordered by UTF-16 code units.
using MergeMap = std::map<std::u16string, XmlRegistryMergeItem>;

void InitializeMergeMap(bool isKey, MergeMap& map, const tag* original, const tag* current, const tag* onDisk) {
  const char* wanted = isKey ? TAG_KEY : TAG_VALUE;
  const std::pair<const tag*, const tag* XmlRegistryMergeItem::*> trees[] = {
      {original, &XmlRegistryMergeItem::OriginalData},
      {current, &XmlRegistryMergeItem::NewData},
      {onDisk, &XmlRegistryMergeItem::OnDiskData}};
  for (const auto& tree : trees) {
    if (!tree.first) continue;
    for (const tag* child : tree.first->Children) {
      if (child->Name != wanted) continue;
      auto name = child->Attributes.find(ATTR_NAME);
      if (name == child->Attributes.end()) continue;
      XmlRegistryMergeItem& item = map[UpToNul(name->second.Value)];
      item.*(tree.second) = child;
      item.IsKey = isKey;
    }
  }
}

const tag* SelectMergeTag(const XmlRegistryMergeItem& item, const std::set<const tag*>& written) {
  if (!item.OriginalData && !item.NewData && !item.OnDiskData) {
    COMMON_ASSERT(item.OriginalData != 0 || item.NewData != 0 || item.OnDiskData != 0);
    return nullptr;
  }
  // New in memory, or new on disk.
  if (!item.OriginalData) return item.NewData ? item.NewData : item.OnDiskData;
  // Deleted in memory, or by another writer.
  if (!item.NewData || !item.OnDiskData) return nullptr;
  if (item.IsKey) return item.OnDiskData;
  // What a caller wrote overrides what another writer stored, even the data it had loaded.
  return written.count(item.NewData) ? item.NewData : item.OnDiskData;
}

}  // namespace

FileAccessor::~FileAccessor() = default;

std::unique_ptr<FileAccessor> CreateFileAccessor(rio_dir* folder, const std::u16string& fileName) {
  return std::make_unique<CommonFileAccessor>(folder, fileName);
}

bool IsSideFile(const std::u16string& fileName, const std::u16string& prefix, const std::u16string& suffix) {
  if (fileName.compare(0, prefix.size(), prefix) != 0) return false;
  for (const char16_t* side : {tmpSuffix, badSuffix, newSuffix}) {
    if (fileName.size() >= prefix.size() + suffix.size() + std::char_traits<char16_t>::length(side) &&
        EndsWith(fileName, suffix + side))
      return true;
  }
  return false;
}

void Changes::Forget(const tag* element) {
  Written.erase(element);
  for (const tag* child : element->Children) Forget(child);
}

std::unique_ptr<ItemIterator> TagItem::GetIterator() { return std::make_unique<TagItemIterator>(element_, changes_); }

std::unique_ptr<ItemProps> TagItem::GetProps() { return std::make_unique<TagItemProps>(element_, changes_); }

Error TagItem::CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) {
  tag* child = sort == VALUE ? CreateRegValueXmlTag(element_, name) : CreateRegKeyXmlTag(element_, name);
  item = std::make_unique<TagItem>(child, changes_);
  changes_->Write(child);
  return Success;
}

FileItem::FileItem(std::unique_ptr<FileAccessor> accessor, const std::u16string& name)
    : name_(name), accessor_(std::move(accessor)) {}

Error FileItem::Load(std::unique_ptr<FileAccessor> accessor, const std::u16string& name, bool creating,
                     std::unique_ptr<Item>& item) {
  std::unique_ptr<FileItem> loaded(new FileItem(std::move(accessor), name));
  std::unique_ptr<ri_file> file;
  Error error = loaded->accessor_->OpenI(file);
  if (error.IsSuccess()) {
    error = LoadXmlData(file.get(), loaded->CurrentXmlData);
    // A folder among the key files (the folder of another mount) lists as a key with nothing in it.
    if (error.IsError() && PosixReason(error) != EISDIR) return error;
    if (loaded->CurrentXmlData) loaded->OriginalXmlData = CloneTag(*loaded->CurrentXmlData);
  } else if (error.GetCode() == FileError::NotFound) {
    // Creating the key creates its file.
    loaded->changes_.Modified = creating;
  } else {
    return error;
  }
  if (loaded->CurrentXmlData &&
      !CICompare(UpToNul(loaded->CurrentXmlData->getString(ATTR_NAME, std::u16string())), name)) {
    // A root named after another key is not this key's file: a read error, and the file stays as it
    // is. Another spelling of the same name is used, and saved with the name the file name gives.
    Error mismatch = ErrorRegistryTextAndKey(REG_LINE_TAG("Open"), FileError::ReadError,
                                             FileError::Text(FileError::ReadError), name.c_str());
    mismatch.SetReason(PosixFileError(REG_LINE_TAG("Open"), FileError::Corrupted, FileError::Text(FileError::Corrupted),
                                      ToUtf8(loaded->accessor_->Path()).c_str()));
    return mismatch;
  }
  // A file that does not parse reads as an empty key and is not rewritten by a mere read.
  if (!loaded->CurrentXmlData) loaded->CurrentXmlData.reset(CreateRegKeyRootXmlTag(name));
  loaded->root_ = std::make_unique<TagItem>(loaded->CurrentXmlData.get(), &loaded->changes_);
  item = std::move(loaded);
  return Success;
}

FileItem::~FileItem() {
  if (!changes_.Modified || IsDeleted) return;
  // No caller is left to hear of a failed save: it is reported, and the key file stays as it was.
  const Error error = SaveNow();
  if (error.IsError()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", error.GetCode());
    const std::string report =
        "save of the registry key " + ToUtf8(name_) + ": " + ToUtf8(error.GetText()) + " (" + code + ")";
    AssertionFailed(report.c_str(), __FILE__, __LINE__);
  }
}

std::unique_ptr<ItemIterator> FileItem::GetIterator() { return root_->GetIterator(); }
std::unique_ptr<ItemProps> FileItem::GetProps() { return root_->GetProps(); }
void FileItem::MarkDeleted() { IsDeleted = true; }
Error FileItem::CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) {
  return root_->CreateSubitem(sort, name, item);
}

Error FileItem::Save() {
  if (!changes_.Modified || IsDeleted) return Success;
  Error error = SaveNow();
  if (error.IsError()) {
    // The caller hears of it, once: the release does not save again to report it a second time. The
    // changes stay in memory, and a later change saves them with it.
    changes_.Modified = false;
    return error;
  }
  try {
    // What was written is the new starting point: later saves merge against it.
    OriginalXmlData = CloneTag(*CurrentXmlData);
  } catch (const std::bad_alloc&) {
    // Left modified: the next save merges against the older starting point.
    return FileError::Make(REG_LINE_TAG("Save"), FileError::OutOfMemory);
  }
  changes_.Written.clear();
  changes_.Modified = false;
  return Success;
}

Error FileItem::SaveNow() noexcept {
  try {
    // Held until after the rename: no other save of this key file interleaves.
    std::unique_ptr<rio_file> file;
    Error error = accessor_->OpenIO(file);
    if (error.IsError()) return error;
    std::unique_ptr<tag> onDisk;
    error = LoadXmlData(file.get(), onDisk);
    if (error.IsError()) return error;
    if (!onDisk) {
      error = KeepUnreadable(*accessor_, *file);
      if (error.IsError()) return error;
    }
    std::unique_ptr<tag> result(CreateRegKeyRootXmlTag(name_));
    MergeXmlRegistryDataRecursive(OriginalXmlData.get(), CurrentXmlData.get(), onDisk.get(), result.get(),
                                  changes_.Written);

    std::unique_ptr<ro_file> tmpFile;
    error = accessor_->TmpOpenO(tmpFile);
    if (error.IsError()) return error;
    std::unique_ptr<MemoryFile> memFile(CreateMemoryFile());
    if (!memFile) return FileError::Make(REG_LINE_TAG("SaveNow"), FileError::OutOfMemory);
    xml_parser document;
    document.Root = result.release();
    document.write(memFile.get(), 3);
    if (memFile->HasError()) return TakeLastError(*memFile);
    const MemoryFile::View data = memFile->GetData();
    if (!data.data) return FileError::Make(REG_LINE_TAG("SaveNow"), FileError::OutOfMemory);
    tmpFile->Rewind();
    tmpFile->Write(data.data, data.size);
    tmpFile->Truncate(static_cast<long long>(data.size));
    tmpFile->Flush();
    // A ".tmp" file that could not be written stays; the next save replaces it.
    if (tmpFile->HasError()) return TakeLastError(*tmpFile);
    memFile.reset();
    tmpFile.reset();
    return accessor_->TmpRename();
  } catch (const std::bad_alloc&) {
    return FileError::Make(REG_LINE_TAG("SaveNow"), FileError::OutOfMemory);
  }
}

Error LoadXmlData(ri_file* file, std::unique_ptr<tag>& tree) {
  tree.reset();
  file->Rewind();
  xml_parser parser;
  unsigned line = 0, column = 0;
  const bool ok = parser.read(file, line, column);
  Error error = TakeLastError(*file);
  // The end of the data is no failure to read; what was read may still not parse.
  if (error.IsError() && error.GetCode() != FileError::EndOfFile) return error;
  if (!ok) return Success;
  tree.reset(parser.Root);
  parser.Root = nullptr;
  return Success;
}

tag* CreateRegKeyRootXmlTag(const std::u16string& name) {
  tag* root = new tag(TAG_ROOT);
  root->setString(ATTR_NAME, name);
  return root;
}

tag* CreateRegKeyXmlTag(tag* parent, const std::u16string& name) { return AppendChild(parent, TAG_KEY, name); }

tag* CreateRegValueXmlTag(tag* parent, const std::u16string& name) { return AppendChild(parent, TAG_VALUE, name); }

void MergeXmlRegistryDataRecursive(const tag* original, const tag* current, const tag* onDisk, tag* result,
                                   const std::set<const tag*>& written) {
  MergeMap values;
  MergeMap keys;
  InitializeMergeMap(false, values, original, current, onDisk);
  InitializeMergeMap(true, keys, original, current, onDisk);
  for (const auto& entry : values) {
    const tag* selected = SelectMergeTag(entry.second, written);
    if (!selected) continue;
    tag* value = CreateRegValueXmlTag(result, entry.first);
    value->setString(ATTR_TYPE, GetRegValueTypeNameFromXmlTag(selected));
    SetFirstText(value, FirstText(selected));
  }
  for (const auto& entry : keys) {
    if (!SelectMergeTag(entry.second, written)) continue;
    tag* key = CreateRegKeyXmlTag(result, entry.first);
    MergeXmlRegistryDataRecursive(entry.second.OriginalData, entry.second.NewData, entry.second.OnDiskData, key,
                                  written);
  }
}

}  // namespace Registry
}  // namespace Common
