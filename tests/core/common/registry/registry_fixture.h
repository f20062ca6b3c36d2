#ifndef TESTS_CORE_COMMON_REGISTRY_REGISTRY_FIXTURE_H
#define TESTS_CORE_COMMON_REGISTRY_REGISTRY_FIXTURE_H

// A registry whose views are built over a temporary folder in place of the file-system root.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/registry/linux/reg_view.h"
#include "core/common/text_conversion.h"
#include "core/file/dir.h"
#include "core/file/unix/posix_dir.h"
#include "core/include/common/registry/registry.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace RegistryTest {

constexpr const char* MachineFolder = "/Library/Application Support/Orvelin/Registry";
constexpr const char16_t* GlobalKey = u"SOFTWARE\\Orvelin\\Global";

// A folder object on an absolute path.
inline std::unique_ptr<rio_dir> OpenFolder(const std::string& path) {
  std::unique_ptr<rio_dir> files(OpenOSFiles());
  std::unique_ptr<rio_dir> folder(files ? files->OpenDir(Common::FromUtf8(path).c_str()) : nullptr);
  EXPECT_TRUE(folder) << path;
  return folder;
}

// Where a temporary root lies: a folder of the usual temporary folder, or one in memory where the
// system has one ("/dev/shm"), for tests that save thousands of times and care for the locks, not
// the disk.
enum class Storage { Disk, Memory };

inline std::string TempBase(Storage storage) {
  struct stat st;
  if (storage == Storage::Memory && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
      ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return TestSupport::DefaultTempBase();
}

class TempRoot {
 public:
  explicit TempRoot(Storage storage = Storage::Disk) : dir_(TempBase(storage)), folder_(OpenFolder(dir_.path())) {}

  const std::string& path() const { return dir_.path(); }
  rio_dir* folder() const { return folder_.get(); }
  // The machine's registry folder and one of its key files.
  std::string Machine() const { return dir_.path() + MachineFolder; }
  std::string KeyFile(const std::string& key) const { return Machine() + "/" + key + ".config"; }

  Common::Registry::ViewFactory View() const {
    rio_dir* folder = folder_.get();
    return [folder](std::unique_ptr<Common::RegKey>& key, Common::RegRoot root) {
      return Common::Registry::CreateRegistryOnFolder(key, root, folder);
    };
  }

  Common::Error Write(const char16_t* path, const char16_t* name, const Common::RegVariant& value,
                      Common::RegRoot root = HKEY_LOCAL_MACHINE) const {
    return Common::Registry::WriteValue(View(), root, path, name, value);
  }
  Common::Error Read(const char16_t* path, const char16_t* name, Common::RegVariant& value,
                     Common::RegRoot root = HKEY_LOCAL_MACHINE) const {
    return Common::Registry::ReadVarValue(View(), root, path, name, value);
  }
  // The text of a value, or "<error hex>" / "<not a text>".
  std::u16string Text(const char16_t* path, const char16_t* name) const {
    Common::RegVariant value;
    const Common::Error error = Read(path, name, value);
    if (error.IsError()) return u"<error " + Common::FromUtf8(Hex(error.GetCode())) + u">";
    const auto* text = boost::get<std::u16string>(&value);
    return text ? *text : u"<not a text>";
  }
  Common::Error Open(const char16_t* path, std::unique_ptr<Common::RegKey>& key,
                     Common::RegRoot root = HKEY_LOCAL_MACHINE) const {
    return Common::Registry::OpenKey(View(), root, path, key);
  }

  static std::string Hex(unsigned code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", code);
    return buffer;
  }

 private:
  TestSupport::TempDir dir_;
  std::unique_ptr<rio_dir> folder_;
};

// The errno an error carries as its reason; 0 when none.
inline int PosixReason(const Common::Error& error) {
  for (Common::Error entry = error; entry.IsError(); entry = entry.GetReason())
    if (entry.GetCode() == Common::PosixErrorCode) return static_cast<int>(entry.GetNumber("code"));
  return 0;
}

// Starts the registry_writer rig over the root: `mode`, `first` and `count` as it takes them.
inline pid_t StartWriter(const TempRoot& root, const std::string& mode, const std::string& first, long count) {
  const std::string program = TestSupport::BinaryPath("tests/registry_writer");
  const std::string countText = std::to_string(count);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),   const_cast<char*>(root.path().c_str()),
                             const_cast<char*>(mode.c_str()),      const_cast<char*>(first.c_str()),
                             const_cast<char*>(countText.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Waits for a child to end: its wait status, and in `usage` (when given) its use of resources.
inline int Wait(pid_t pid, struct rusage* usage = nullptr) {
  int status = 0;
  struct rusage ignored;
  EXPECT_EQ(::wait4(pid, &status, 0, usage ? usage : &ignored), pid);
  return status;
}

}  // namespace RegistryTest

#endif
