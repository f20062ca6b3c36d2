/*
 * Maps a few fixed key paths to folders on disk and opens a predefined root over them.
 * CreateMountTable builds the tree and DoCreateRegistry wraps it in a RootItem. Opening a path
 * then steps through MemItemIterator::Open until it meets a leaf, where CommonDirItemFab opens or
 * creates the folder and returns a CommonDirItem. Below that, a key is a file loaded through
 * FileItem::Load. The in-memory items borrow raw pointers into the table and the maker, so the
 * RootItem has to outlive them; nodes see to this by holding their parents.
 */
#include "core/common/registry/linux/reg_mounts.h"

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_file.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/file/dir.h"
#include "core/file/file_errors.h"
#include "core/file/utils.h"

namespace Common {
namespace Registry {

const char16_t _REG_MAC_DIR[] = u"/Library/Application Support/Orvelin/Registry";
const char16_t ROOT_DIR[] = u"/";
const char16_t POLICIES_DIR_SUFFIX[] = u"/Policies";
const char16_t HKCR_DIR_SUFFIX[] = u"/ClassesRoot";
const char16_t HKU_DIR_SUFFIX[] = u"/Users";
const char16_t HKLM_REGPATH[] = u"HKEY_LOCAL_MACHINE";
const char16_t HKCR_REGPATH[] = u"HKEY_CLASSES_ROOT";
const char16_t HKU_REGPATH[] = u"HKEY_USERS";
const char16_t HKCU_REGPATH[] = u"HKEY_CURRENT_USER";
const char16_t REG_BRAND_NAME[] = u"Orvelin";
// Put before the key name in the current user's folder: key "Software" is stored as
// ".hkcu_Software.config". The other mounts have an empty prefix and would use "Software.config".
const char16_t HKCU_FILE_PREFIX[] = u".hkcu_";
const char16_t KEY_FILE_SUFFIX[] = u".config";

ItemFab::~ItemFab() = default;

// Returns the live vector: AddRecursive appends through it and MemItemIterator indexes into it.
// Leaves have an argument instead of children, so callers test IsLeaf() first.
std::vector<std::unique_ptr<Composite>>& Composite::GetChildren() {
  COMMON_ASSERT(!IsLeaf());
  return children_;
}

// Walks down one path component at a time, reusing inner nodes with exactly the same name (case
// matters here) and creating the missing ones. With "HKEY_LOCAL_MACHINE\Software\Orvelin" already
// present, adding "HKEY_LOCAL_MACHINE\Software\Policies\Orvelin" reuses the first two nodes,
// creates "Policies" and puts the leaf "Orvelin" below it.
void MemItemTreeHolder::AddRecursive(Composite& node, const std::u16string& path, const ItemFab::ArgType& argument) {
  Composite* current = &node;
  std::u16string rest = path;
  for (;;) {
    REG_ASSERT(!current->IsLeaf(), "!tree.IsLeaf()");
    // One mount cannot lie inside another. A path that runs through a leaf is dropped here with
    // the tree unchanged, since nodes created on the way are inner nodes.
    if (current->IsLeaf()) return;
    std::u16string name;
    SplitPath(rest, name, rest, u'\\');
    COMMON_ASSERT(!name.empty());
    auto& children = current->GetChildren();
    // The last component becomes the leaf. No search for an existing node of that name is made, so
    // a mount path is to be added once.
    if (rest.empty()) {
      children.push_back(std::make_unique<Composite>(name, argument));
      return;
    }
    Composite* next = nullptr;
    for (auto& child : children) {
      if (child->GetName() == name) {
        next = child.get();
        break;
      }
    }
    if (!next) {
      children.push_back(std::make_unique<Composite>(name));
      next = children.back().get();
    }
    current = next;
  }
}

std::unique_ptr<MemItemTreeHolder> CreateEmulationTree(const std::u16string& machineFolder) {
  auto holder = std::make_unique<MemItemTreeHolder>();
  const std::u16string software = std::u16string(HKLM_REGPATH) + u"\\Software\\";
  MemItemTreeHolder::AddRecursive(holder->GetRoot(), software + REG_BRAND_NAME,
                                  {machineFolder, u"", KEY_FILE_SUFFIX});
  MemItemTreeHolder::AddRecursive(holder->GetRoot(), software + u"Policies\\" + REG_BRAND_NAME,
                                  {machineFolder + POLICIES_DIR_SUFFIX, u"", KEY_FILE_SUFFIX});
  MemItemTreeHolder::AddRecursive(holder->GetRoot(), HKCR_REGPATH,
                                  {machineFolder + HKCR_DIR_SUFFIX, u"", KEY_FILE_SUFFIX});
  MemItemTreeHolder::AddRecursive(holder->GetRoot(), HKU_REGPATH, {machineFolder + HKU_DIR_SUFFIX, u"", KEY_FILE_SUFFIX});
  return holder;
}

// The user's folder repeats the machine layout below the home folder: home "/home/u" and machine
// folder "/M" give "/home/u/M". The two are joined as they stand, so `machineFolder` has to begin
// with a slash.
std::unique_ptr<MemItemTreeHolder> CreateMountTable(const std::u16string& machineFolder,
                                                    const std::u16string& homeFolder) {
  std::unique_ptr<MemItemTreeHolder> holder = CreateEmulationTree(machineFolder);
  // Without a home folder the current user's root has no folder at all: it must never fall back on
  // the machine's.
  const std::u16string userFolder = homeFolder.empty() ? std::u16string() : homeFolder + machineFolder;
  // The leaf is added even when the folder is empty. The key is then still listed, but opening it
  // ends in WrongRoot from CommonDirItemFab::Create.
  MemItemTreeHolder::AddRecursive(holder->GetRoot(), HKCU_REGPATH, {userFolder, HKCU_FILE_PREFIX, KEY_FILE_SUFFIX});
  return holder;
}

namespace {

// Key names become file names: nothing that would name another file or folder.
bool IsSafeFileName(const std::u16string& name) {
  // Tests the bare key name, before prefix and suffix are added. A NUL is refused because it would
  // cut the name short wherever it is passed on as a C string.
  return name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

// A mount point: the keys directly below it are the files of its folder.
class CommonDirItem : public Item {
 public:
  // Takes ownership of `dir`, which must not be null.
  CommonDirItem(rio_dir* dir, const std::u16string& prefix, const std::u16string& suffix)
      : Dir(dir), prefix_(prefix), suffix_(suffix) {
    COMMON_ASSERT(Dir.get());
  }

  std::unique_ptr<ItemIterator> GetIterator() override;

  // A mount folder holds keys only, so a value directly on a mount point is refused. The file name
  // is built from the key name here, the reverse of what CommonDirItemIterator::GetName does.
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override {
    if (sort == VALUE) return RegistryError::Make(REG_LINE_TAG("CreateSubitem"), RegistryError::OperationNotSupported);
    if (!IsSafeFileName(name)) {
      return ErrorRegistryTextAndKey(REG_LINE_TAG("CreateSubitem"), RegistryError::OperationNotSupported,
                                     RegistryError::Text(RegistryError::OperationNotSupported), name.c_str());
    }
    // The file accessor gets a folder object of its own, so that Dir stays with this item for
    // listing and deleting.
    rio_dir* folder = Dir->OpenDir(u".");
    if (!folder) return TakeLastError(*Dir);
    return FileItem::Load(CreateFileAccessor(folder, prefix_ + name + suffix_), name, true, item);
  }

  rio_dir& GetDir() { return *Dir; }
  const std::u16string& Prefix() const { return prefix_; }
  const std::u16string& Suffix() const { return suffix_; }

 private:
  std::unique_ptr<rio_dir> Dir;
  std::u16string prefix_;
  std::u16string suffix_;
};

// Presents directory entries as keys. It borrows the CommonDirItem, which a deletion may destroy
// while the iterator still exists; Node::Iterator therefore checks the parent's ItemPtr before it
// calls in here.
class CommonDirItemIterator : public ItemIterator {
 public:
  // Skipping at once makes the first position a key file too; Next() does the same after each
  // step.
  CommonDirItemIterator(CommonDirItem& item, i_dir::iterator* entries) : item_(item), entries_(entries) {
    SkipSideFiles();
  }

  void Next() override {
    if (!entries_) return;
    entries_->Next();
    SkipSideFiles();
  }
  // An error on the directory iterator ends the listing, and a null iterator counts as an empty
  // one.
  bool Valid() override { return entries_ && !entries_->HasError(); }
  // Strips prefix and suffix only when both are there. With ".hkcu_" and ".config", the 21
  // characters of ".hkcu_Software.config" lose 6 in front and 7 behind, leaving "Software". A file
  // such as "notes.txt" is listed under its full name.
  std::u16string GetName() override {
    const std::u16string file = FileName();
    const std::u16string& prefix = item_.Prefix();
    const std::u16string& suffix = item_.Suffix();
    // The length test comes first: it keeps the subtractions below from wrapping around and stops
    // prefix and suffix from overlapping in a short name.
    if (file.size() >= prefix.size() + suffix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      return file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    return file;
  }
  Error Open(std::unique_ptr<Item>& item) override {
    rio_dir* folder = item_.GetDir().OpenDir(u".");
    if (!folder) return TakeLastError(item_.GetDir());
    // Uses the file name as found in the folder, not one rebuilt from the key name, because a file
    // without the prefix or suffix would otherwise be missed.
    return FileItem::Load(CreateFileAccessor(folder, FileName()), GetName(), false, item);
  }
  Error Delete() override {
    item_.GetDir().Remove(FileName().c_str());
    return TakeLastError(item_.GetDir());
  }

 private:
  // The key files' own side files are no keys.
  void SkipSideFiles() {
    while (Valid() && IsSideFile(FileName(), item_.Prefix(), item_.Suffix())) entries_->Next();
  }

  std::u16string FileName() {
    // Past the end, or when the entry has no name, the result is an empty string rather than a
    // null pointer.
    const char16_t* name = Valid() ? entries_->FileName() : nullptr;
    return name ? name : u"";
  }

  CommonDirItem& item_;
  std::unique_ptr<i_dir::iterator> entries_;
};

// Defined after CommonDirItemIterator because make_unique needs the complete class.
std::unique_ptr<ItemIterator> CommonDirItem::GetIterator() {
  i_dir::iterator* entries = Dir->GetIterator();
  // Clears what the listing may have left behind, so that a later operation on the same folder
  // object does not report it as its own error.
  Dir->LastError = Success;
  return std::make_unique<CommonDirItemIterator>(*this, entries);
}

class CommonDirItemFab : public ItemFab {
 public:
  // Takes ownership of `root`. Null is accepted, and Create then answers FailedToCreateDir.
  explicit CommonDirItemFab(rio_dir* root) : root_(root) {}

  Error Create(const ArgType& argument, std::unique_ptr<Item>& item) const override {
    if (argument.Folder.empty()) return RegistryError::Make(REG_LINE_TAG("Create"), RegistryError::WrongRoot);
    // Works on a fresh object for the root folder, since root_ is needed again for the next mount.
    std::unique_ptr<rio_dir> current(root_ ? root_->OpenDir(u".") : nullptr);
    if (!current) return RegistryError::Make(REG_LINE_TAG("Create"), RegistryError::FailedToCreateDir);
    // Every component is taken below the view's root folder, also the first one of an absolute path.
    std::u16string rest = argument.Folder;
    while (!rest.empty()) {
      std::u16string name;
      SplitPath(rest, name, rest, u'/');
      // Leading and doubled slashes give empty names and are skipped: "/a/b" splits into "", "a"
      // and "b", and only the last two are opened.
      if (name.empty()) continue;
      std::unique_ptr<rio_dir> next(current->OpenDir(name.c_str()));
      // The result of CreateDir is not examined; the second OpenDir decides. A folder that someone
      // else created in between therefore counts as success.
      if (!next) {
        current->CreateDir(name.c_str(), nullptr);
        next.reset(current->OpenDir(name.c_str()));
      }
      current->LastError = Success;
      if (!next) return RegistryError::Make(REG_LINE_TAG("Create"), RegistryError::FailedToCreateDir);
      current = std::move(next);
    }
    Error error = CreateDirRecursive(current.get(), nullptr);
    if (error.IsError()) return error;
    item = std::make_unique<CommonDirItem>(current.release(), argument.Prefix, argument.Suffix);
    return Success;
  }

 private:
  std::unique_ptr<rio_dir> root_;
};

// A key above the mount points.
class MemItem : public Item {
 public:
  // Both pointers are borrowed from the RootItem at the top of the tree.
  MemItem(Composite* node, const ItemFab* fab) : node_(node), fab_(fab) {}

  std::unique_ptr<ItemIterator> GetIterator() override;
  // Reached only after Node::CreateChild has found no existing entry, so fixed keys can still be
  // opened by way of creation, while new ones above the mounts are refused.
  Error CreateSubitem(Sort, const std::u16string&, std::unique_ptr<Item>&) override {
    return RegistryError::Make(REG_LINE_TAG("CreateSubitem"), RegistryError::OperationNotSupported);
  }

 private:
  Composite* node_;
  const ItemFab* fab_;
};

class MemItemIterator : public ItemIterator {
 public:
  MemItemIterator(Composite* node, const ItemFab* fab) : node_(node), fab_(fab) {}

  void Next() override { ++index_; }
  bool Valid() override { return index_ < node_->GetChildren().size(); }
  std::u16string GetName() override { return Valid() ? Current().GetName() : std::u16string(); }
  Error Open(std::unique_ptr<Item>& item) override {
    if (!Valid()) return RegistryError::Make(REG_LINE_TAG("Open"), RegistryError::AccessToDeletedItem);
    Composite& child = Current();
    // A mount's folder is opened, and if needed created, when its key is opened and not when the
    // table is built or listed.
    if (child.IsLeaf()) return fab_->Create(child.GetArgument(), item);
    item = std::make_unique<MemItem>(&child, fab_);
    return Success;
  }
  Error Delete() override {
    return RegistryError::Make(REG_LINE_TAG("Delete"), RegistryError::OperationNotSupported);
  }

 private:
  Composite& Current() { return *node_->GetChildren()[index_]; }

  Composite* node_;
  const ItemFab* fab_;
  std::size_t index_ = 0;
};

std::unique_ptr<ItemIterator> MemItem::GetIterator() { return std::make_unique<MemItemIterator>(node_, fab_); }

// The item of a view's root: owns the mount table and the maker of the mount items.
class RootItem : public MemItem {
 public:
  // The base class is initialized before the members, so it reads the raw pointers while `tree`
  // and `fab` still own their objects. Moving the unique_ptrs afterwards leaves those objects
  // where they are, and the pointers stay valid.
  RootItem(std::unique_ptr<MemItemTreeHolder> tree, std::unique_ptr<ItemFab> fab)
      : MemItem(tree ? &tree->GetRoot() : nullptr, fab.get()), StandardTreeHolder(std::move(tree)), Fab(std::move(fab)) {
    COMMON_ASSERT(StandardTreeHolder.get() && Fab.get());
  }

 private:
  std::unique_ptr<MemItemTreeHolder> StandardTreeHolder;
  std::unique_ptr<ItemFab> Fab;
};

}  // namespace

Error DoCreateRegistry(std::unique_ptr<RegKey>& key, RegRoot root, rio_dir* rootFolder,
                       std::unique_ptr<MemItemTreeHolder> mounts) {
  if (!rootFolder || !mounts) return RegistryError::Make(REG_LINE_TAG("DoCreateRegistry"), RegistryError::WrongRoot);
  const char16_t* rootPath;
  // The numbers are the predefined key handles of the Windows registry API, compared at full
  // pointer width. A handle sign-extended to 64 bits, such as 0xFFFFFFFF80000002, matches no case
  // and gives WrongRoot.
  switch (reinterpret_cast<std::uintptr_t>(root)) {
    case 0x80000000u: rootPath = HKCR_REGPATH; break;
    case 0x80000001u: rootPath = HKCU_REGPATH; break;
    case 0x80000002u: rootPath = HKLM_REGPATH; break;
    case 0x80000003u: rootPath = HKU_REGPATH; break;
    default: return RegistryError::Make(REG_LINE_TAG("DoCreateRegistry"), RegistryError::WrongRoot);
  }
  // The maker owns a separate folder object, so `rootFolder` stays with the caller. If this open
  // fails, the error appears only when a mount is opened.
  auto fab = std::make_unique<CommonDirItemFab>(rootFolder->OpenDir(u"."));
  rootFolder->LastError = Success;
  auto item = std::make_unique<RootItem>(std::move(mounts), std::move(fab));
  // The null parent marks the top of the tree, where the upward walk in Node::SaveStorage stops.
  std::unique_ptr<RegKey> rootKey = MakeKey(std::make_shared<Node>(u"root", nullptr, std::move(item)));
  // The opened key keeps the view alive through its node's parent.
  return rootKey->OpenSubkey(rootPath, key);
}

}  // namespace Registry
}  // namespace Common
