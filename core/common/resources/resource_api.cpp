#include "core/common/resources/resource_api.h"

#include <unicode/platform.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"
#include "core/common/no_destructor.h"
#include "core/common/resources/language.h"
#include "core/common/text_conversion.h"
#include "core/common/unix/mutex.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/zipfile.h"
#include "platform/bundle.h"

namespace {

// The first piece of a file loaded whole; the buffer doubles from there.
constexpr std::size_t LoadPiece = 65536;

si_dir* Folder(ResourceApi::ModuleHandle* module) { return reinterpret_cast<si_dir*>(module); }
si_file* File(ResourceApi::FileHandle* file) { return reinterpret_cast<si_file*>(file); }
ResourceApi::FileHandle* Handle(si_file* file) { return reinterpret_cast<ResourceApi::FileHandle*>(file); }

// "/A/B/tool.bin" -> "/A/B/tool.dat"; a '.' in a folder name or at the very start is no extension.
std::u16string ArchivePath(const std::u16string& path) {
  std::u16string archive = path;
  for (std::size_t i = archive.size(); i-- > 0;) {
    if (archive[i] == u'/') break;
    if (archive[i] == u'.' && i > 0) {
      archive.resize(i);
      break;
    }
  }
  return archive + u".dat";
}

// Read-only, with a whole-file read lock for as long as the archive stays open.
ri_file* OpenArchiveFile(const std::u16string& path) {
  std::unique_ptr<rio_dir> files(OpenOSFiles());
  return files ? files->OpenI(path.c_str(), false) : nullptr;
}

ri_file* OpenBundleResource(const std::u16string& archivePath) {
  const std::size_t slash = archivePath.rfind(u'/');
  const std::string name = Common::ToUtf8(slash == std::u16string::npos ? archivePath : archivePath.substr(slash + 1));
  const std::string found = Platform::MainBundleResourcePath(name);
  if (found.empty()) return nullptr;
  std::u16string path;
  if (!Common::ConvertFromUtf8(path, found.c_str())) return nullptr;
  return OpenArchiveFile(path);
}

}  // namespace

namespace ResourceApi {

ModuleHandle* OpenModule(const char16_t* path) {
  if (!path) {
    // Only for the lookup: the first one loads the message table, which opens the process-wide module.
    GetTextFromMessageFile(TEXT_FILE_OPEN_ERROR);
    return nullptr;
  }
  const std::u16string archivePath = ArchivePath(path);
  ri_file* file = OpenArchiveFile(archivePath);
  if (!file) file = OpenBundleResource(archivePath);
  if (!file) file = OpenArchiveFile(path);
  if (!file) return nullptr;
  return reinterpret_cast<ModuleHandle*>(OpenZipFile(file));
}

void CloseModule(ModuleHandle* module) { delete Folder(module); }

FileHandle* OpenFile(ModuleHandle* module, const char* name, const char* locale) {
  if (!module || !name) return nullptr;
  // A module is shared by the threads of the process (the process-wide one is), and its folder
  // object keeps a last error of its own: opens take turns; the reads of the entries are serialised
  // by the zip reader. The texts and the language list are settled before the lock is taken, since
  // loading texts opens files of the process-wide module under the language lock.
  Common::Detail::RunFirstTextLookup();
  const std::vector<std::string> languages = locale ? std::vector<std::string>() : Common::GetLanguageList();
  static Common::NoDestructor<Mutex> opening;
  MutexLocker locked(*opening);
  si_file* file = locale ? Common::OpenFileByLocale(Folder(module), name, locale)
                         : Common::OpenLocalizedDataFile(Folder(module), name, nullptr, 0, languages);
  return Handle(file);
}

void CloseFile(FileHandle* file) { delete File(file); }

char* LoadFile(ModuleHandle* module, const char* name, const char* locale, unsigned int* size) {
  std::unique_ptr<si_file> file(File(OpenFile(module, name, locale)));
  if (!file) return nullptr;
  const long long declared = file->Size();
  // The size handed out is 32-bit: a larger file is not loaded rather than loaded in part.
  if (declared <= 0 || declared > std::numeric_limits<unsigned int>::max() || file->HasError()) return nullptr;
  const auto length = static_cast<std::size_t>(declared);
  // A few bytes of a damaged module can declare gigabytes: the buffer grows with what the file
  // delivers, up to the declared size, instead of being allocated at that size up front.
  std::size_t capacity = std::min(length, LoadPiece);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  if (!buffer) return nullptr;
  for (std::size_t filled = 0; filled < length;) {
    if (filled == capacity) {
      const std::size_t larger = std::min(length, capacity * 2);
      std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
      if (!grown) return nullptr;
      std::memcpy(grown.get(), buffer.get(), filled);
      buffer = std::move(grown);
      capacity = larger;
    }
    std::size_t done = 0;
    file->Read(buffer.get() + filled, capacity - filled, done);
    if (file->HasError() || done == 0) return nullptr;
    filled += done;
  }
  if (size) *size = static_cast<unsigned int>(length);
  return buffer.release();
}

bool GetFileSize(FileHandle* file, unsigned long long* size) {
  si_file* f = File(file);
  if (!f || f->HasError()) return false;
  const long long length = f->Size();
  if (size) *size = static_cast<unsigned long long>(length);
  return !f->HasError();
}

bool RewindFile(FileHandle* file) {
  si_file* f = File(file);
  if (!f || f->HasError()) return false;
  f->Rewind();
  return !f->HasError();
}

bool ReadFile(FileHandle* file, void* buffer, unsigned int count, unsigned int* read) {
  si_file* f = File(file);
  if (!f || f->HasError()) return false;
  std::size_t done = 0;
  f->Read(buffer, count, done);
  if (read) *read = static_cast<unsigned int>(done);
  return !f->HasError();
}

char* GetFileError(FileHandle* file, unsigned int* size) {
  si_file* f = File(file);
  if (!f) return nullptr;
  const Common::Error error = f->LastError;
  f->LastError = Common::Success;
  unsigned length = 0;
  char* serialized = error.Serialize(length);
  if (size) *size = length;
  return serialized;
}

const char* IcuDataPackageName() {
#define ORVELIN_TEXT_OF(x) #x
#define ORVELIN_ICU_PACKAGE(major) "icudt" ORVELIN_TEXT_OF(major)
#if U_IS_BIG_ENDIAN
  return ORVELIN_ICU_PACKAGE(U_ICU_VERSION_MAJOR_NUM) "b";
#else
  return ORVELIN_ICU_PACKAGE(U_ICU_VERSION_MAJOR_NUM) "l";
#endif
#undef ORVELIN_ICU_PACKAGE
#undef ORVELIN_TEXT_OF
}

}  // namespace ResourceApi
