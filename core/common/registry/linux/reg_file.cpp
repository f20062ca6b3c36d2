#include "core/common/registry/linux/reg_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "core/common/assert.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/common/text_conversion.h"
#include "core/file/dir.h"
#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_file.h"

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
// A key file replaced again and again while it is being opened is given up after this many tries.
const int MaxReopen = 100;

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

Error TakeError(file_object& object) {
  Error error = object.LastError;
  object.LastError = Success;
  return error;
}

class CommonFileAccessor : public FileAccessor {
 public:
  CommonFileAccessor(rio_dir* folder, const std::u16string& fileName) : folder_(folder), name_(fileName) {}

  Error OpenI(std::unique_ptr<ri_file>& file) override {
    return OpenLocked<ri_file>(
        file, [this] { return folder_->OpenI(name_.c_str(), true); },
        [](ri_file& opened) { opened.LockShared(0, 1, true); }, false);
  }

  Error OpenIO(std::unique_ptr<rio_file>& file) override {
    return OpenLocked<rio_file>(
        file, [this] { return folder_->OpenIO(name_.c_str(), true); },
        [](rio_file& opened) { opened.LockExclusive(0, 1, true); }, true);
  }

  Error TmpOpenO(std::unique_ptr<ro_file>& file) override {
    return CreateBeside(name_ + tmpSuffix, false, file);
  }

  Error TmpRename() override {
    folder_->Rename((name_ + tmpSuffix).c_str(), name_.c_str());
    return TakeError(*folder_);
  }

  Error BadOpenO(std::unique_ptr<ro_file>& file) override { return CreateBeside(name_ + badSuffix, true, file); }

 private:
  // Opens the key file and locks its first byte. Another saver may have renamed a new file over the
  // path while this one waited for the lock: then the new file is opened.
  template <class File, class Open, class Lock>
  Error OpenLocked(std::unique_ptr<File>& file, Open open, Lock lock, bool createMissing) {
    for (int attempt = 0; attempt < MaxReopen; ++attempt) {
      std::unique_ptr<File> opened(open());
      if (!opened) {
        Error error = FolderError(FileError::OpenError);
        if (!createMissing || error.GetCode() != FileError::NotFound) return error;
        error = CreateMissing();
        if (error.IsError()) return error;
        continue;
      }
      lock(*opened);
      Error error = TakeLockError(*opened);
      if (error.IsError()) return error;
      if (!StillAtPath(*opened)) continue;
      file = std::move(opened);
      return Success;
    }
    return FileError::Make(REG_LINE_TAG("Open"), FileError::LockError);
  }

  // The folder's error of a failed open; never a success, so that a null file is always explained.
  Error FolderError(unsigned fallback) {
    Error error = TakeError(*folder_);
    return error.IsError() ? error : FileError::Make(REG_LINE_TAG("Open"), fallback);
  }

  Error CreateBeside(const std::u16string& name, bool shared, std::unique_ptr<ro_file>& file) {
    rio_file* made = folder_->Create(name.c_str(), shared, nullptr);
    if (!made) return FolderError(FileError::CreateError);
    file.reset(made);
    return Success;
  }

  // A lock the file kind cannot take is no failure: the file is used without it.
  static Error TakeLockError(file_object& file) {
    Error error = TakeError(file);
    return error.GetCode() == FileError::Unsupported ? Success : error;
  }

  // Makes the missing key file without emptying one that another writer made meanwhile: an empty
  // file is created under another name and linked to the key file's name, which fails when that
  // name exists by then.
  Error CreateMissing() {
    const std::u16string fresh = name_ + newSuffix;
    std::unique_ptr<rio_file> made(folder_->Create(fresh.c_str(), true, nullptr));
    if (!made) return FolderError(FileError::CreateError);
    made.reset();
    folder_->CreateHardLink(name_.c_str(), fresh.c_str());
    Error linked = TakeError(*folder_);
    folder_->Remove(fresh.c_str());
    // Only a leftover empty file if this fails; the outcome is the link's.
    (void)TakeError(*folder_);
    if (linked.GetCode() == FileError::Unsupported) {
      // Without links the key file is created directly, as when no other writer is about.
      made.reset(folder_->Create(name_.c_str(), true, nullptr));
      if (!made) return FolderError(FileError::CreateError);
      return Success;
    }
    // Another writer made the key file, or took the empty file first: open again.
    if (linked.GetCode() == FileError::AlreadyExists || linked.GetCode() == FileError::NotFound) return Success;
    return linked;
  }

  // Whether the open file is still the one the key file's name gives.
  bool StillAtPath(file_object& file) {
    auto* posix = dynamic_cast<posix_base_file*>(&file);
    const char16_t* folderPath = folder_->FullPath();
    if (!posix || !folderPath) return true;
    struct stat opened;
    if (fstat(posix->GetDescriptor(), &opened) != 0) return true;
    std::u16string path = folderPath;
    if (path.empty() || path.back() != u'/') path += u'/';
    path += name_;
    struct stat named;
    if (stat(ToUtf8(path).c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  }

  std::unique_ptr<rio_dir> folder_;
  std::u16string name_;
};

class TagItemIterator : public ItemIterator {
 public:
  TagItemIterator(tag* element, bool* modified) : element_(element), modified_(modified) {}

  void Next() override { ++index_; }
  bool Valid() override { return index_ < element_->Children.size(); }
  std::u16string GetName() override {
    return Valid() ? element_->Children[index_]->getString(ATTR_NAME, std::u16string()) : std::u16string();
  }
  Sort GetSort() override { return Valid() && element_->Children[index_]->Name == TAG_VALUE ? VALUE : KEY; }
  Error Open(std::unique_ptr<Item>& item) override {
    if (!Valid()) return RegistryError::Make(REG_LINE_TAG("Open"), RegistryError::AccessToDeletedItem);
    item = std::make_unique<TagItem>(element_->Children[index_], modified_);
    return Success;
  }
  // The position stays, and so names the following child.
  Error Delete() override {
    *modified_ = true;
    tag* child = Valid() ? element_->Children[index_] : nullptr;
    if (!child || !element_->removeTag(child))
      return RegistryError::Make(REG_LINE_TAG("Delete"), RegistryError::FailedToRemoveTag);
    delete child;
    return Success;
  }

 private:
  tag* element_;
  bool* modified_;
  std::size_t index_ = 0;
};

class TagItemProps : public ItemProps {
 public:
  TagItemProps(tag* element, bool* modified) : element_(element), modified_(modified) {}

  std::u16string Get(const std::u16string& attribute) override {
    return element_->getString(Narrow(attribute), std::u16string());
  }
  void Set(const std::u16string& attribute, const std::u16string& value) override {
    element_->setString(Narrow(attribute), value);
    *modified_ = true;
  }
  std::u16string GetData() override { return FirstText(element_); }
  void SetData(const std::u16string& data) override {
    *modified_ = true;
    SetFirstText(element_, data);
  }

 private:
  tag* element_;
  bool* modified_;
};

// Keeps the bytes of a key file that does not parse beside it before a save replaces it.
Error KeepUnreadable(FileAccessor& accessor, rio_file& file) {
  const long long size = file.Size();
  if (file.HasError()) return TakeError(file);
  if (size <= 0) return Success;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  file.Rewind();
  file.Read(bytes.data(), bytes.size());
  if (file.HasError()) return TakeError(file);
  std::unique_ptr<ro_file> copy;
  Error error = accessor.BadOpenO(copy);
  if (error.IsError()) return error;
  copy->Write(bytes.data(), bytes.size());
  copy->Flush();
  return TakeError(*copy);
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

bool SameValue(const tag* a, const tag* b) {
  return GetRegValueTypeNameFromXmlTag(a) == GetRegValueTypeNameFromXmlTag(b) && FirstText(a) == FirstText(b);
}

const tag* SelectMergeTag(const XmlRegistryMergeItem& item) {
  if (!item.OriginalData && !item.NewData && !item.OnDiskData) {
    COMMON_ASSERT(item.OriginalData != 0 || item.NewData != 0 || item.OnDiskData != 0);
    return nullptr;
  }
  // New in memory, or new on disk.
  if (!item.OriginalData) return item.NewData ? item.NewData : item.OnDiskData;
  // Deleted in memory, or by another writer.
  if (!item.NewData || !item.OnDiskData) return nullptr;
  if (item.IsKey) return item.OnDiskData;
  // Only a change made in memory overrides what another writer stored.
  return SameValue(item.NewData, item.OriginalData) ? item.OnDiskData : item.NewData;
}

}  // namespace

FileAccessor::~FileAccessor() = default;

std::unique_ptr<FileAccessor> CreateFileAccessor(rio_dir* folder, const std::u16string& fileName) {
  return std::make_unique<CommonFileAccessor>(folder, fileName);
}

std::unique_ptr<ItemIterator> TagItem::GetIterator() { return std::make_unique<TagItemIterator>(element_, modified_); }

std::unique_ptr<ItemProps> TagItem::GetProps() { return std::make_unique<TagItemProps>(element_, modified_); }

Error TagItem::CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) {
  tag* child = sort == VALUE ? CreateRegValueXmlTag(element_, name) : CreateRegKeyXmlTag(element_, name);
  item = std::make_unique<TagItem>(child, modified_);
  *modified_ = true;
  return Success;
}

FileItem::FileItem(std::unique_ptr<FileAccessor> accessor, const std::u16string& name, bool creating)
    : name_(name), accessor_(std::move(accessor)) {
  std::unique_ptr<ri_file> file;
  Error error = accessor_->OpenI(file);
  if (error.IsSuccess()) {
    CurrentXmlData = LoadXmlData(file.get());
    if (CurrentXmlData) OriginalXmlData = CloneTag(*CurrentXmlData);
  } else if (error.GetCode() == FileError::NotFound && creating) {
    // Creating the key creates its file.
    IsModified = true;
  }
  // A file that cannot be opened, locked or parsed reads as an empty key and is not rewritten by a
  // mere read.
  if (!CurrentXmlData) {
    CurrentXmlData.reset(CreateRegKeyRootXmlTag(name_));
  } else {
    // Used all the same, and saved with the name the file name gives.
    REG_ASSERT(CurrentXmlData->getString(ATTR_NAME, std::u16string()) == name_,
               "CurrentXmlData->getString(ATTR_NAME, String()) == name");
  }
  root_ = std::make_unique<TagItem>(CurrentXmlData.get(), &IsModified);
}

FileItem::~FileItem() {
  if (!IsModified || IsDeleted) return;
  // No caller is left to hear of a failed save: it is reported, and the key file stays as it was.
  const Error error = SaveNow();
  if (error.IsError()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", error.GetCode());
    const std::string text =
        "The registry key " + ToUtf8(name_) + " was not saved: " + ToUtf8(error.GetText()) + " (" + code + ")";
    ProcessAssert("error.IsSuccess()", __FILE__, __LINE__, text.c_str());
  }
}

std::unique_ptr<ItemIterator> FileItem::GetIterator() { return root_->GetIterator(); }
std::unique_ptr<ItemProps> FileItem::GetProps() { return root_->GetProps(); }
void FileItem::MarkDeleted() { IsDeleted = true; }
Error FileItem::CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) {
  return root_->CreateSubitem(sort, name, item);
}

Error FileItem::Save() {
  if (!IsModified || IsDeleted) return Success;
  Error error = SaveNow();
  if (error.IsError()) return error;
  // What was written is the new starting point: later saves merge against it.
  OriginalXmlData = CloneTag(*CurrentXmlData);
  IsModified = false;
  return Success;
}

Error FileItem::SaveNow() {
  // Held until after the rename: no other save or load of this key file interleaves.
  std::unique_ptr<rio_file> file;
  Error error = accessor_->OpenIO(file);
  if (error.IsError()) return error;
  std::unique_ptr<tag> onDisk = LoadXmlData(file.get());
  if (!onDisk) {
    error = KeepUnreadable(*accessor_, *file);
    if (error.IsError()) return error;
  }
  std::unique_ptr<tag> result(CreateRegKeyRootXmlTag(name_));
  MergeXmlRegistryDataRecursive(OriginalXmlData.get(), CurrentXmlData.get(), onDisk.get(), result.get());

  std::unique_ptr<ro_file> tmpFile;
  error = accessor_->TmpOpenO(tmpFile);
  if (error.IsError()) return error;
  std::unique_ptr<MemoryFile> memFile(CreateMemoryFile());
  if (!memFile) return FileError::Make(REG_LINE_TAG("SaveNow"), FileError::OutOfMemory);
  xml_parser document;
  document.Root = result.get();
  document.write(memFile.get(), 3);
  document.Root = nullptr;
  if (memFile->HasError()) return TakeError(*memFile);
  const MemoryFile::View data = memFile->GetData();
  if (!data.data) return FileError::Make(REG_LINE_TAG("SaveNow"), FileError::OutOfMemory);
  tmpFile->Rewind();
  tmpFile->Write(data.data, data.size);
  tmpFile->Truncate(static_cast<long long>(data.size));
  tmpFile->Flush();
  // A ".tmp" file that could not be written stays; the next save empties it.
  if (tmpFile->HasError()) return TakeError(*tmpFile);
  memFile.reset();
  tmpFile.reset();
  return accessor_->TmpRename();
}

std::unique_ptr<tag> LoadXmlData(ri_file* file) {
  file->Rewind();
  xml_parser parser;
  unsigned line = 0, column = 0;
  const bool ok = parser.read(file, line, column);
  file->LastError = Success;
  if (!ok) return nullptr;
  std::unique_ptr<tag> root(parser.Root);
  parser.Root = nullptr;
  return root;
}

tag* CreateRegKeyRootXmlTag(const std::u16string& name) {
  tag* root = new tag(TAG_ROOT);
  root->setString(ATTR_NAME, name);
  return root;
}

tag* CreateRegKeyXmlTag(tag* parent, const std::u16string& name) { return AppendChild(parent, TAG_KEY, name); }

tag* CreateRegValueXmlTag(tag* parent, const std::u16string& name) { return AppendChild(parent, TAG_VALUE, name); }

void MergeXmlRegistryDataRecursive(const tag* original, const tag* current, const tag* onDisk, tag* result) {
  MergeMap values;
  MergeMap keys;
  InitializeMergeMap(false, values, original, current, onDisk);
  InitializeMergeMap(true, keys, original, current, onDisk);
  for (const auto& entry : values) {
    const tag* selected = SelectMergeTag(entry.second);
    if (!selected) continue;
    tag* value = CreateRegValueXmlTag(result, entry.first);
    value->setString(ATTR_TYPE, GetRegValueTypeNameFromXmlTag(selected));
    SetFirstText(value, FirstText(selected));
  }
  for (const auto& entry : keys) {
    if (!SelectMergeTag(entry.second)) continue;
    tag* key = CreateRegKeyXmlTag(result, entry.first);
    MergeXmlRegistryDataRecursive(entry.second.OriginalData, entry.second.NewData, entry.second.OnDiskData, key);
  }
}

}  // namespace Registry
}  // namespace Common
