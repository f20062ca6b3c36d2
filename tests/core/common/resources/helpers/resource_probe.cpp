// Run by the resource tests in environments of their choosing; prints what the process-wide language
// and resource state gives.
//   resource_probe languages            the language list, ','-separated
//   resource_probe open ARCHIVE NAME    the locale that serves NAME from the zip ARCHIVE, ':' and its content

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/common/resources/language.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zipfile.h"

namespace {

class OwnedFile : public posix_base_file {
 public:
  explicit OwnedFile(int descriptor) : posix_base_file(descriptor) {}
  ~OwnedFile() override { close(descriptor_); }
};

std::string ReadAll(si_file* file) {
  std::string out;
  char buffer[4096];
  std::size_t done = 0;
  do {
    file->Read(buffer, sizeof buffer, done);
    out.append(buffer, done);
  } while (done > 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "languages") {
    std::string joined;
    for (const std::string& locale : Common::GetLanguageList()) joined += (joined.empty() ? "" : ",") + locale;
    std::printf("%s\n", joined.c_str());
    return 0;
  }
  if (command == "open" && argc == 4) {
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    std::unique_ptr<si_dir> zip(OpenZipFile(fd < 0 ? nullptr : new OwnedFile(fd)));
    if (!zip) return 2;
    char locale[16];
    std::unique_ptr<si_file> file(Common::OpenLocalizedDataFile(zip.get(), argv[3], locale, sizeof locale));
    if (!file) return 3;
    std::printf("%s:%s\n", locale, ReadAll(file.get()).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: resource_probe languages | open ARCHIVE NAME\n");
  return 1;
}
