// The registry on the real file-system root, and the free functions over it.

#include <unistd.h>

#include <cstdlib>

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_mounts.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/file/dir.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "core/linex/linux_misc.h"

namespace Common {

namespace Registry {

// Asks the password database first, by the real user ID, and reads HOME only when that lookup
// fails. An entry that is found but has an empty home folder gives false without a look at HOME.
bool GetHomeFolder(std::u16string& home) {
  LinuxEx::PasswdEntry entry;
  if (LinuxEx::GetPasswdEntry(getuid(), entry, false)) {
    home = ConvertFileNameFromAscii(entry.homeFolder.c_str());
  } else if (const char* variable = std::getenv("HOME")) {
    home = ConvertFileNameFromAscii(variable);
  } else {
    home.clear();
  }
  return !home.empty();
}

// The result of the home lookup is not checked: without a home folder the mount table is still
// built, from an empty `home`. `rootFolder` is borrowed, so its owner must keep it alive during
// the call.
Error CreateRegistryOnFolder(std::unique_ptr<RegKey>& key, RegRoot root, rio_dir* rootFolder) {
  std::u16string home;
  GetHomeFolder(home);
  return DoCreateRegistry(key, root, rootFolder, CreateMountTable(_REG_MAC_DIR, home));
}

}  // namespace Registry

Error CreateApplicationRegistry(std::unique_ptr<RegKey>& key, RegRoot root, bool) {
  std::unique_ptr<rio_dir> files(OpenOSFiles());
  if (!files) return FileError::Make(REG_LINE_TAG("CreateApplicationRegistry"), FileError::OutOfMemory);
  // "/" is absolute: it opens whether or not the working folder can be read.
  std::unique_ptr<rio_dir> top(files->OpenDir(Registry::ROOT_DIR));
  // A failed OpenDir is recorded on `files`, so this check has to come before `top` is handed on.
  if (files->HasError()) return TakeLastError(*files);
  return Registry::CreateRegistryOnFolder(key, root, top.get());
}

namespace {

// Gives CreateApplicationRegistry the two-parameter shape in which the functions below pass it on
// as the source of the root key.
Error ApplicationView(std::unique_ptr<RegKey>& key, RegRoot root) { return CreateApplicationRegistry(key, root, false); }

}  // namespace

// The unnamed flag has no effect here, nor in the read and write functions below.
Error RegistryOpenKey(RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key, bool) {
  return Registry::OpenKey(ApplicationView, root, path, key);
}

Error RegistryCreateKey(RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key) {
  return Registry::CreateKey(ApplicationView, root, path, key);
}

Error RegistryReadVarValue(RegRoot root, const char16_t* path, const char16_t* name, RegVariant& value, bool) {
  return Registry::ReadVarValue(ApplicationView, root, path, name, value);
}

Error RegistryWriteValue(RegRoot root, const char16_t* path, const char16_t* name, const RegVariant& value, bool) {
  return Registry::WriteValue(ApplicationView, root, path, name, value);
}

Error RegistryDoesValueExist(RegRoot root, const char16_t* path, const char16_t* name, bool& exists) {
  return Registry::DoesValueExist(ApplicationView, root, path, name, exists);
}

}  // namespace Common
