#ifndef CORE_COMMON_REGISTRY_LINUX_REG_VIEW_H
#define CORE_COMMON_REGISTRY_LINUX_REG_VIEW_H

// The registry functions over any way of building a view, so that they can run over a folder other
// than the real file-system root. The functions of registry.h are these over
// `Common::CreateApplicationRegistry`.

#include <functional>
#include <memory>

#include "core/common/registry/linux/reg_tree.h"
#include "core/include/common/registry/registry.h"

class rio_dir;

namespace Common {
namespace Registry {

// Builds a view and opens the root key the handle names.
using ViewFactory = std::function<Error(std::unique_ptr<RegKey>& key, RegRoot root)>;

// A key object on a node of a view.
std::unique_ptr<RegKey> MakeKey(NodePtr node);

Error OpenKey(const ViewFactory& view, RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key);
Error CreateKey(const ViewFactory& view, RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key);
Error ReadVarValue(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                   RegVariant& value);
Error WriteValue(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                 const RegVariant& value);
Error DoesValueExist(const ViewFactory& view, RegRoot root, const char16_t* path, const char16_t* name,
                     bool& exists);

// The five mounts: the machine's four below `machineFolder`, the current user's below
// `homeFolder` + `machineFolder`; an empty `homeFolder` leaves the current user's root without a
// folder, so that it cannot be opened.
class MemItemTreeHolder;
std::unique_ptr<MemItemTreeHolder> CreateMountTable(const std::u16string& machineFolder,
                                                    const std::u16string& homeFolder);
// Builds a view whose absolute folder paths are taken below `rootFolder` (borrowed; the view makes
// its own folder objects) and opens the root key the handle names.
Error DoCreateRegistry(std::unique_ptr<RegKey>& key, RegRoot root, rio_dir* rootFolder,
                       std::unique_ptr<MemItemTreeHolder> mounts);
// The current user's home folder: the password-database record of the real user id, else "HOME";
// false when neither is known.
bool GetHomeFolder(std::u16string& home);
// A view over `rootFolder` with the standard mounts, the current user's home folder included.
Error CreateRegistryOnFolder(std::unique_ptr<RegKey>& key, RegRoot root, rio_dir* rootFolder);

}  // namespace Registry
}  // namespace Common

#endif
