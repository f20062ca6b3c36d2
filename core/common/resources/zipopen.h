#ifndef CORE_COMMON_RESOURCES_ZIPOPEN_H
#define CORE_COMMON_RESOURCES_ZIPOPEN_H

// The process-wide resource module and the shortcuts on it.

#include <cstddef>

#include "core/common/resources/resource_api.h"
#include "core/file/file.h"

namespace Common {

// The module of this executable, opened on first use and never closed; null while none can be
// opened (every later call tries again). Safe to call from several threads.
ResourceApi::ModuleHandle* GetResourceApiModule();

}  // namespace Common

// The whole file `name` of the process-wide module in the language in force (see
// ResourceApi::LoadFile).
char* LoadResourceFromData(const char* name, unsigned int* size);

// The file `name` (ASCII) of the process-wide module in the language in force, as a sequential file
// owned by the caller; null when there is none.
si_file* ZipDataFileOpen(const char16_t* name);

// A file of the module as an `si_file`. Files of the module cannot be rewound.
class SIFileWrapper : public si_file {
 public:
  using i_file::Read;

  // Takes ownership of `file`.
  explicit SIFileWrapper(ResourceApi::FileHandle* file) : file_(file) {}
  ~SIFileWrapper() override;

  void Read(void* buffer, std::size_t count, std::size_t& done) override;
  void Rewind() override;
  long long Size() override;

 private:
  // The inner file's error when it has one to give, else the wrapper's own `code`.
  void GetLastFileError(unsigned code);

  ResourceApi::FileHandle* file_;
};

// ICU's data-file hooks over the process-wide module. A path "./<package>/<item path>" names one item
// of the ICU data, looked up with every '/' of the item path replaced by '_'; "./<package>.dat" names
// the whole package. Data of fewer than 24 bytes or of 2 GiB and more is refused.
bool uprv_mapFile_3_8(ResourceApi::UDataMemory* data, const char* path);
void uprv_unmapFile_3_8(ResourceApi::UDataMemory* data);

#endif
