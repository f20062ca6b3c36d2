// Loaded kernel extensions, read from a stand-in module folder in place of /sys/module.

#include "platform/kernel_extensions.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Platform::BundleVersionKey;
using Loaded = std::map<std::string, Platform::KernelExtensionInfo>;

class KernelExtensions : public testing::Test {
 protected:
  // The module folder is set outside the fixture object, so it outlasts a test unless TearDown
  // resets it, which happens before dir_ is destroyed.
  void SetUp() override { Platform::Detail::SetModuleFolder(dir_.path()); }
  void TearDown() override { Platform::Detail::SetModuleFolder(""); }
  // Without a version the module is a bare folder, which still counts as loaded.
  void Module(const std::string& name, const char* version = nullptr) {
    fs::create_directories(dir_ / name);
    if (version) TestSupport::WriteFile(dir_ / (name + "/version"), version);
  }

  TestSupport::TempDir dir_;
  const std::vector<std::string> agent_ = {"com.orvelin.wardelsheen", "com.orvelin.pyxolt", "com.orvelin.corvenhalters"};
};

TEST_F(KernelExtensions, TheLoadedOnesOfTheListWithTheirVersions) {
  // An empty module folder gives an empty map: a valid answer, unlike nullopt.
  EXPECT_EQ(Platform::LoadedKernelExtensions(agent_, {BundleVersionKey}), Loaded{});
  // The folder has underscores where the requested name has dots; the result is keyed by the
  // requested name, and the version loses its newline.
  Module("com_orvelin_pyxolt", "2.4.1\n");
  Module("com_orvelin_corvenhalters");  // a module without a version
  Module("com.orvelin.wardelsheen");    // the dotted name is not a module's
  Module("ext4", "1.0\n");
  EXPECT_EQ(Platform::LoadedKernelExtensions(agent_, {BundleVersionKey}),
            (Loaded{{"com.orvelin.pyxolt", {{BundleVersionKey, "2.4.1"}}}, {"com.orvelin.corvenhalters", {}}}));
  // Only the keys asked for.
  EXPECT_EQ(Platform::LoadedKernelExtensions(agent_, {}),
            (Loaded{{"com.orvelin.pyxolt", {}}, {"com.orvelin.corvenhalters", {}}}));
  // Joined to the module folder, "" and "ext4/.." lead back to that folder, which exists, so a
  // plain existence check would report them as loaded.
  EXPECT_EQ(Platform::LoadedKernelExtensions({"../com_orvelin_pyxolt", "", "ext4/.."}, {BundleVersionKey}), Loaded{});
}

TEST_F(KernelExtensions, NoModuleFolderIsNoAnswer) {
  Platform::Detail::SetModuleFolder(dir_ / "missing");
  EXPECT_EQ(Platform::LoadedKernelExtensions(agent_, {BundleVersionKey}), std::nullopt);
  // A path that exists but is a regular file gives nullopt too, so existence alone is not enough.
  TestSupport::WriteFile(dir_ / "file", "");
  Platform::Detail::SetModuleFolder(dir_ / "file");
  EXPECT_EQ(Platform::LoadedKernelExtensions(agent_, {BundleVersionKey}), std::nullopt);
}

}  // namespace
