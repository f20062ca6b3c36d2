#include "core/common/resources/zipopen.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/common/error.h"
#include "core/common/message_texts.h"
#include "core/common/posixex.h"
#include "core/file/file_errors.h"

namespace {

// Never closed: files of the module may still be read while the program exits.
std::atomic<ResourceApi::ModuleHandle*> ResourceApiModule{nullptr};

// ICU refuses smaller data anyway; 2 GiB and more does not fit its 32-bit length.
constexpr unsigned int IcuMinimumSize = 24;
constexpr unsigned int IcuMaximumSize = 0x80000000u;

}  // namespace

namespace Common {

ResourceApi::ModuleHandle* GetResourceApiModule() {
  if (ResourceApi::ModuleHandle* module = ResourceApiModule.load(std::memory_order_acquire)) return module;
  // The first text lookup loads the message table, which needs the module: that nested call opens
  // and publishes it, and this one then finds it.
  Common::Detail::RunFirstTextLookup();
  if (ResourceApi::ModuleHandle* module = ResourceApiModule.load(std::memory_order_acquire)) return module;
  ResourceApi::ModuleHandle* opened = ResourceApi::OpenModule(GetModulePath().c_str());
  if (!opened) return nullptr;
  ResourceApi::ModuleHandle* winner = nullptr;
  if (!ResourceApiModule.compare_exchange_strong(winner, opened, std::memory_order_acq_rel)) {
    ResourceApi::CloseModule(opened);
    return winner;
  }
  return opened;
}

}  // namespace Common

char* LoadResourceFromData(const char* name, unsigned int* size) {
  return ResourceApi::LoadFile(Common::GetResourceApiModule(), name, nullptr, size);
}

si_file* ZipDataFileOpen(const char16_t* name) {
  if (!name) return nullptr;
  // Entry names are ASCII; anything else is refused rather than cut to its low bytes, which could
  // name another file.
  std::string narrow;
  for (const char16_t* c = name; *c; ++c) {
    if (*c > 0x7F) return nullptr;
    narrow += static_cast<char>(*c);
  }
  ResourceApi::FileHandle* file = ResourceApi::OpenFile(Common::GetResourceApiModule(), narrow.c_str(), nullptr);
  if (!file) return nullptr;
  auto* wrapper = new (std::nothrow) SIFileWrapper(file);
  if (!wrapper) ResourceApi::CloseFile(file);
  return wrapper;
}

SIFileWrapper::~SIFileWrapper() { ResourceApi::CloseFile(file_); }

void SIFileWrapper::GetLastFileError(unsigned code) {
  Common::Error own = FileError::Make(COMMON_LINE_TAG, code);
  unsigned int size = 0;
  std::unique_ptr<char[]> serialized(ResourceApi::GetFileError(file_, &size));
  LastError = serialized ? Common::Error::Deserialize(serialized.get(), size) : own;
}

void SIFileWrapper::Read(void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  if (HasError()) return;
  unsigned int read = 0;
  // A larger request is a short read, which callers handle.
  const auto n = static_cast<unsigned int>(std::min<std::size_t>(count, UINT_MAX));
  if (!ResourceApi::ReadFile(file_, buffer, n, &read)) GetLastFileError(FileError::ReadError);
  done = read;
}

void SIFileWrapper::Rewind() {
  if (HasError()) return;
  if (!ResourceApi::RewindFile(file_)) GetLastFileError(FileError::SeekError);
}

long long SIFileWrapper::Size() {
  if (HasError()) return 0;
  unsigned long long size = 0;
  if (!ResourceApi::GetFileSize(file_, &size)) {
    GetLastFileError(FileError::ReadError);
    return 0;
  }
  return static_cast<long long>(size);
}

bool uprv_mapFile_3_8(ResourceApi::UDataMemory* data, const char* path) {
  if (!data || !path) return false;
  const std::string package = ResourceApi::IcuDataPackageName();
  const std::string itemPrefix = "./" + package + "/";
  std::string name;
  if (std::strncmp(path, itemPrefix.c_str(), itemPrefix.size()) == 0) {
    name = path + itemPrefix.size();
    for (char& c : name)
      if (c == '/') c = '_';
  } else if (path == "./" + package + ".dat") {
    name = package + ".dat";
  } else {
    return false;
  }
  unsigned int size = 0;
  std::unique_ptr<char[]> loaded(LoadResourceFromData(name.c_str(), &size));
  if (!loaded || size < IcuMinimumSize || size >= IcuMaximumSize) return false;
  data->pHeader = loaded.get();
  data->mapAddr = loaded.get();
  data->map = loaded.release();
  data->length = static_cast<std::int32_t>(size);
  return true;
}

void uprv_unmapFile_3_8(ResourceApi::UDataMemory* data) {
  if (!data || !data->map) return;
  delete[] static_cast<char*>(data->map);
  data->pHeader = nullptr;
  data->mapAddr = nullptr;
  data->map = nullptr;
  data->length = 0;
}
