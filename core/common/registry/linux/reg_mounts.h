#ifndef CORE_COMMON_REGISTRY_LINUX_REG_MOUNTS_H
#define CORE_COMMON_REGISTRY_LINUX_REG_MOUNTS_H

// The mount table: fixed key paths tied to folders. Keys above the mount points exist only in memory;
// every key directly below a mount point is a key file in its folder.

#include <memory>
#include <string>
#include <vector>

#include "core/common/registry/linux/reg_tree.h"

namespace Common {
namespace Registry {

extern const char16_t _REG_MAC_DIR[];
extern const char16_t ROOT_DIR[];
extern const char16_t POLICIES_DIR_SUFFIX[];
extern const char16_t HKCR_DIR_SUFFIX[];
extern const char16_t HKU_DIR_SUFFIX[];
extern const char16_t HKLM_REGPATH[];
extern const char16_t HKCR_REGPATH[];
extern const char16_t HKU_REGPATH[];
extern const char16_t HKCU_REGPATH[];
// The name of the mount below "HKEY_LOCAL_MACHINE\Software": the callers' literal key name, whatever
// the interface language.
extern const char16_t REG_BRAND_NAME[];
extern const char16_t HKCU_FILE_PREFIX[];
extern const char16_t KEY_FILE_SUFFIX[];

// Makers of mount items.
class ItemFab : private NonCopyable {
 public:
  // One mount: the folder's absolute path (empty: no folder is known), the file-name prefix and suffix.
  struct ArgType {
    std::u16string Folder;
    std::u16string Prefix;
    std::u16string Suffix;
  };

  virtual ~ItemFab();
  virtual Error Create(const ArgType& argument, std::unique_ptr<Item>& item) const = 0;
};

// A node of the mount table: an inner node with children, or a leaf (a mount point).
class Composite : private NonCopyable {
 public:
  explicit Composite(const std::u16string& name) : name_(name), leaf_(false) {}
  Composite(const std::u16string& name, const ItemFab::ArgType& argument)
      : name_(name), leaf_(true), argument_(argument) {}

  const std::u16string& GetName() const { return name_; }
  bool IsLeaf() const { return leaf_; }
  std::vector<std::unique_ptr<Composite>>& GetChildren();
  const ItemFab::ArgType& GetArgument() const { return argument_; }

 private:
  std::u16string name_;
  bool leaf_;
  std::vector<std::unique_ptr<Composite>> children_;
  ItemFab::ArgType argument_;
};

class MemItemTreeHolder : private NonCopyable {
 public:
  MemItemTreeHolder() : root_(u"root") {}
  Composite& GetRoot() { return root_; }
  // Adds one mount below `node` at the '\'-separated key path.
  static void AddRecursive(Composite& node, const std::u16string& path, const ItemFab::ArgType& argument);

 private:
  Composite root_;
};

// The first four mounts, below the machine registry folder `machineFolder`.
std::unique_ptr<MemItemTreeHolder> CreateEmulationTree(const std::u16string& machineFolder);

}  // namespace Registry
}  // namespace Common

#endif
