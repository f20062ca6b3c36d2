#ifndef CORE_COMMON_REGISTRY_LINUX_REG_FILE_H
#define CORE_COMMON_REGISTRY_LINUX_REG_FILE_H

// Key files: every key directly below a mount folder is one XML file holding its values and all
// deeper keys. A key file is read when its key is reached and, when changed, saved under an exclusive
// lock on its first byte: merged three ways with what another writer stored meanwhile, written to a
// ".tmp" file and renamed over the key file. A key file is never written in place, so a reader takes
// no lock: whatever version it opens stays whole while it reads.
//
// Key files and the side files beside them (".tmp", ".bad", ".new") are never reached through a
// symbolic link: a key file that is a link is refused with an error, and a side file is made anew
// (a stale one, of a writer that died, removed first) and never opened when it exists.

#include <memory>
#include <set>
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
  // Opens for reading, without a lock.
  virtual Error OpenI(std::unique_ptr<ri_file>& file) = 0;
  // Opens for reading and writing, creating a missing file, and holds an exclusive lock on the first
  // byte; a busy or replaced key file is tried again for a while.
  virtual Error OpenIO(std::unique_ptr<rio_file>& file) = 0;
  // Makes the ".tmp" file beside the key file, with an exclusive whole-file lock and the mode and
  // owner of the key file OpenIO opened.
  virtual Error TmpOpenO(std::unique_ptr<ro_file>& file) = 0;
  // Replaces the key file by the ".tmp" file.
  virtual Error TmpRename() = 0;
  // Makes the file that keeps an unreadable key file's bytes (".bad" added to its name), with the mode
  // of the key file OpenIO opened.
  virtual Error BadOpenO(std::unique_ptr<ro_file>& file) = 0;
  // The key file's path, for messages.
  virtual std::u16string Path() = 0;
};

// Whether a file of a mount folder whose key files are named `prefix` + key + `suffix` is one of the
// side files of a key file: never a key of its own.
bool IsSideFile(const std::u16string& fileName, const std::u16string& prefix, const std::u16string& suffix);

// Takes over `folder`.
std::unique_ptr<FileAccessor> CreateFileAccessor(rio_dir* folder, const std::u16string& fileName);

using tag = xml_parser::tag;

// What the callers changed in a key file's working tree since it was loaded or saved: whether
// anything changed, and the elements they wrote (created, or gave a type or data), which win over
// what another writer stored meanwhile.
struct Changes {
  bool Modified = false;
  std::set<const tag*> Written;

  void Write(const tag* element) {
    Modified = true;
    Written.insert(element);
  }
  // An element and everything below it leave the tree.
  void Forget(const tag* element);
};

// One element of a key file's working tree.
class TagItem : public Item {
 public:
  class Iterator;
  class Props;

  TagItem(tag* element, Changes* changes) : element_(element), changes_(changes) {}
  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override;

 private:
  tag* element_;
  Changes* changes_;
};

// A key file as a whole.
class FileItem : public Item {
 public:
  // Loads the key file into `item`. `creating`: the key is new in this view, so a missing file is
  // written at release; a key reached through a listing whose file has gone meanwhile is not written
  // back. A file that does not parse is an empty key that a mere read leaves as it is; one that
  // cannot be opened or read is an error.
  static Error Load(std::unique_ptr<FileAccessor> accessor, const std::u16string& name, bool creating,
                    std::unique_ptr<Item>& item);
  // Saves when modified and not deleted; a failure is reported through the assertion handler.
  ~FileItem() override;

  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  void MarkDeleted() override;
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override;
  Error Save() override;

 private:
  FileItem(std::unique_ptr<FileAccessor> accessor, const std::u16string& name);
  Error SaveNow() noexcept;

  std::u16string name_;
  std::unique_ptr<FileAccessor> accessor_;
  std::unique_ptr<tag> OriginalXmlData;
  std::unique_ptr<tag> CurrentXmlData;
  std::unique_ptr<TagItem> root_;
  bool IsDeleted = false;
  Changes changes_;
};

// Reads a key file from its start into `tree`: null when it is empty or does not parse. A failure to
// read it is returned.
Error LoadXmlData(ri_file* file, std::unique_ptr<tag>& tree);
tag* CreateRegKeyRootXmlTag(const std::u16string& name);
tag* CreateRegKeyXmlTag(tag* parent, const std::u16string& name);
tag* CreateRegValueXmlTag(tag* parent, const std::u16string& name);

// The merge of one level: the elements as loaded (O), in memory (N) and on disk (D), any of them
// null, into `result`; `written` holds the elements of N that the callers wrote.
void MergeXmlRegistryDataRecursive(const tag* original, const tag* current, const tag* onDisk, tag* result,
                                   const std::set<const tag*>& written);

}  // namespace Registry
}  // namespace Common

#endif
