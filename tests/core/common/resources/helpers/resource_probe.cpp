// Run by the resource tests in environments and places of their choosing; carries out its arguments
// in order and prints one line per result.
//   languages          the language list, ','-separated
//   open ARCHIVE NAME  the locale that serves NAME from the zip ARCHIVE, ':' and its content
//   text               the text of TEXT_FILE_NOT_FOUND, and errno (set to 4321 before) after it
//   keep               remembers the text of TEXT_FILE_NOT_FOUND; "kept" prints it again
//   switch LOCALE      ResourceApi::SwitchLanguage
//   chdir FOLDER       changes the working folder
//   file NAME          NAME of the process-wide module through ZipDataFileOpen: "size:content"
//   icu PATH           uprv_mapFile_3_8 on PATH: the length mapped, or "refused"
//   threads            whether 8 threads that ask for the process-wide module at once get one handle
//   init-from ROOT     Common::InitLanguage over a registry whose root folder is ROOT: "applied" or not
//   busy-exit          prints "exiting" and leaves main while threads go on looking texts up, reading
//                      the process-wide module, reading the language list and interning strings

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/global_string.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/program.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/common/resources/language.h"
#include "core/common/resources/stored_language.h"
#include "core/common/resources/zipopen.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zipfile.h"
#include "tests/support/posix_files.h"

namespace {

using TestSupport::OwnedFile;

using TestSupport::ReadAll;

void Print(const std::string& line) { std::printf("%s\n", line.c_str()); }

// Counts the busy threads that have been round their loop once.
std::atomic<int> BusyThreads{0};

[[noreturn]] void KeepBusy() {
  for (bool first = true;; first = false) {
    const std::string text = Common::ToUtf8(GetTextFromMessageFile(TEXT_FILE_NOT_FOUND));
    if (!GlobalString(text.c_str())) std::abort();
    if (Common::GetLanguageList().empty()) std::abort();
    unsigned int size = 0;
    delete[] LoadResourceFromData("onramp.msg", &size);
    if (first) BusyThreads.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Common::SetUpProgram();
  const char16_t* kept = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs an argument\n", command.c_str());
        std::exit(1);
      }
      return argv[++i];
    };
    if (command == "languages") {
      std::string joined;
      for (const std::string& locale : Common::GetLanguageList()) joined += (joined.empty() ? "" : ",") + locale;
      Print(joined);
    } else if (command == "open") {
      const char* archive = next();
      const char* name = next();
      const int fd = open(archive, O_RDONLY | O_CLOEXEC);
      std::unique_ptr<si_dir> zip(OpenZipFile(fd < 0 ? nullptr : new OwnedFile(fd)));
      char locale[16];
      std::unique_ptr<si_file> file(zip ? Common::OpenLocalizedDataFile(zip.get(), name, locale, sizeof locale)
                                        : nullptr);
      Print(file ? std::string(locale) + ":" + ReadAll(file.get()) : "none");
    } else if (command == "text") {
      errno = 4321;
      const char16_t* text = GetTextFromMessageFile(TEXT_FILE_NOT_FOUND);
      const int after = errno;
      Print(Common::ToUtf8(text) + " errno=" + std::to_string(after));
    } else if (command == "keep") {
      kept = GetTextFromMessageFile(TEXT_FILE_NOT_FOUND);
    } else if (command == "kept") {
      Print(kept ? Common::ToUtf8(kept) : "nothing kept");
    } else if (command == "switch") {
      Print(ResourceApi::SwitchLanguage(next()) ? "switched" : "not switched");
    } else if (command == "chdir") {
      if (chdir(next()) != 0) return 1;
    } else if (command == "file") {
      const std::string name = next();
      std::unique_ptr<si_file> file(ZipDataFileOpen(Common::FromUtf8(name).c_str()));
      Print(file ? std::to_string(file->Size()) + ":" + ReadAll(file.get()) : "none");
    } else if (command == "icu") {
      ResourceApi::UDataMemory data;
      const bool mapped = uprv_mapFile_3_8(&data, next());
      Print(mapped && data.pHeader == data.map && data.mapAddr == data.map ? std::to_string(data.length) : "refused");
      uprv_unmapFile_3_8(&data);
      if (data.map || data.pHeader || data.length) Print("not unmapped");
    } else if (command == "threads") {
      std::atomic<int> ready{0};
      std::vector<ResourceApi::ModuleHandle*> got(8);
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
          ready.fetch_add(1);
          while (ready.load() < static_cast<int>(got.size())) {
          }
          got[t] = Common::GetResourceApiModule();
        });
      for (std::thread& t : threads) t.join();
      bool same = got[0] != nullptr;
      for (ResourceApi::ModuleHandle* module : got) same = same && module == got[0];
      Print(same ? "one module" : "different modules");
    } else if (command == "init-from") {
      std::unique_ptr<rio_dir> files(OpenOSFiles());
      std::unique_ptr<rio_dir> root(files ? files->OpenDir(Common::FromUtf8(next()).c_str()) : nullptr);
      if (!root) return 1;
      const auto view = [&root](std::unique_ptr<Common::RegKey>& key, Common::RegRoot handle) {
        return Common::Registry::CreateRegistryOnFolder(key, handle, root.get());
      };
      const auto read = [&view](Common::RegRoot handle, const char16_t* path, const char16_t* name,
                                Common::RegVariant& value) {
        return Common::Registry::ReadVarValue(view, handle, path, name, value);
      };
      Print(Common::Detail::InitLanguage(read) ? "applied" : "not applied");
    } else if (command == "busy-exit") {
      constexpr int count = 4;
      for (int t = 0; t < count; ++t) std::thread(KeepBusy).detach();
      while (BusyThreads.load() < count) std::this_thread::yield();
      Print("exiting");
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      return 1;
    }
  }
  return 0;
}
