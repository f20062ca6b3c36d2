#ifndef CORE_COMMON_REGISTRY_LINUX_REG_FILE_H
#define CORE_COMMON_REGISTRY_LINUX_REG_FILE_H

// Key files: every key directly below a mount folder is one XML file holding its values and all
// deeper keys. A key file is loaded under a shared lock on its first byte when its key is reached and,
// when changed, saved under an exclusive lock: merged three ways with what another writer stored
// meanwhile, written to a ".tmp" file and renamed over the key file.

#include <map>
#include <memory>
#include <string>

#include "core/common/registry/linux/reg_tree.h"
#include "core/xml/xml_parser.h"

class ri_file;
class ro_file;
class rio_file;
class rio_dir;

namespace Common {
namespace Registry {

// Access to one key file.
class FileAccessor : private NonCopyable {
 public:
  virtual ~FileAccessor();
  // Opens for reading and holds a shared lock on the first byte.
  virtual Error OpenI(std::unique_ptr<ri_file>& file) = 0;
  // Opens for reading and writing, creating a missing file, and holds an exclusive lock on the first
  // byte.
  virtual Error OpenIO(std::unique_ptr<rio_file>& file) = 0;
  // Creates or empties the ".tmp" file beside the key file, with an exclusive whole-file lock.
  virtual Error TmpOpenO(std::unique_ptr<ro_file>& file) = 0;
  // Replaces the key file by the ".tmp" file.
  virtual Error TmpRename() = 0;
  // Creates or empties the file that keeps an unreadable key file's bytes (".bad" added to its name).
  virtual Error BadOpenO(std::unique_ptr<ro_file>& file) = 0;
  // The key file's path, for messages.
  virtual std::u16string Path() = 0;
};

// Takes over `folder`.
std::unique_ptr<FileAccessor> CreateFileAccessor(rio_dir* folder, const std::u16string& fileName);

using tag = xml_parser::tag;

// One element of a key file's working tree.
class TagItem : public Item {
 public:
  class Iterator;
  class Props;

  TagItem(tag* element, bool* modified) : element_(element), modified_(modified) {}
  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override;

 private:
  tag* element_;
  bool* modified_;
};

// A key file as a whole.
class FileItem : public Item {
 public:
  // Loads the key file. `creating`: the key is new in this view, so a missing file is written at
  // release; a key reached through a listing whose file has gone meanwhile is not written back.
  FileItem(std::unique_ptr<FileAccessor> accessor, const std::u16string& name, bool creating);
  // Saves when modified and not deleted.
  ~FileItem() override;

  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  void MarkDeleted() override;
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override;
  Error Save() override;

  // An error when the key file holds another key: the item then stands for an empty key that is
  // never saved, and must not be used.
  const Error& LoadError() const { return loadError_; }

 private:
  Error SaveNow();

  std::u16string name_;
  std::unique_ptr<FileAccessor> accessor_;
  std::unique_ptr<tag> OriginalXmlData;
  std::unique_ptr<tag> CurrentXmlData;
  std::unique_ptr<TagItem> root_;
  bool IsDeleted = false;
  bool IsModified = false;
  Error loadError_;
};

// Reads a key file from its start; null when it is empty or does not parse.
std::unique_ptr<tag> LoadXmlData(ri_file* file);
tag* CreateRegKeyRootXmlTag(const std::u16string& name);
tag* CreateRegKeyXmlTag(tag* parent, const std::u16string& name);
tag* CreateRegValueXmlTag(tag* parent, const std::u16string& name);

// The merge of one level: the elements as loaded (O), in memory (N) and on disk (D), any of them
// null, into `result`.
void MergeXmlRegistryDataRecursive(const tag* original, const tag* current, const tag* onDisk, tag* result);

}  // namespace Registry
}  // namespace Common

#endif
