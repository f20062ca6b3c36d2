// Writes registry values over a folder in place of the file-system root, one registry call per value.
//
//   registry_writer ROOT values PREFIX COUNT   text values PREFIX0 ... of "SOFTWARE\Orvelin\Global"
//   registry_writer ROOT counter FIRST COUNT   the 32-bit value "counter" of the same key, set to
//                                              FIRST, FIRST + 1, ... in turn
//   registry_writer ROOT read NAME COUNT       reads the value NAME of the same key COUNT times
// Exits 1 at the first failed call.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/program.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/common/text_conversion.h"
#include "core/file/dir.h"
#include "core/file/unix/posix_dir.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc != 5) {
    std::fprintf(stderr, "usage: registry_writer ROOT values|counter|read PREFIX|FIRST|NAME COUNT\n");
    return 2;
  }
  std::unique_ptr<rio_dir> files(OpenOSFiles());
  std::unique_ptr<rio_dir> root(files ? files->OpenDir(Common::FromUtf8(argv[1]).c_str()) : nullptr);
  if (!root) {
    std::fprintf(stderr, "registry_writer: no folder object for %s\n", argv[1]);
    return 2;
  }
  const auto view = [&root](std::unique_ptr<Common::RegKey>& key, Common::RegRoot handle) {
    return Common::Registry::CreateRegistryOnFolder(key, handle, root.get());
  };
  const std::string mode = argv[2];
  const long count = std::atol(argv[4]);
  for (long i = 0; i < count; ++i) {
    Common::Error error;
    if (mode == "read") {
      Common::RegVariant value;
      const std::u16string name = Common::FromUtf8(argv[3]);
      error =
          Common::Registry::ReadVarValue(view, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvelin\\Global", name.c_str(), value);
    } else if (mode == "values") {
      const std::u16string name = Common::FromUtf8(argv[3] + std::to_string(i));
      error = Common::Registry::WriteValue(view, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvelin\\Global", name.c_str(),
                                           Common::RegVariant(name));
    } else {
      const auto value = static_cast<std::uint32_t>(std::atol(argv[3]) + i);
      error = Common::Registry::WriteValue(view, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvelin\\Global", u"counter",
                                           Common::RegVariant(value));
    }
    if (error.IsError()) {
      std::fprintf(stderr, "call %ld failed: 0x%X %s\n", i, error.GetCode(), Common::ToUtf8(error.GetText()).c_str());
      return 1;
    }
  }
  return 0;
}
