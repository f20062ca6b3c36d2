#ifndef CORE_COMMON_RESOURCES_RESOURCE_API_H
#define CORE_COMMON_RESOURCES_RESOURCE_API_H

// The resource module: a zip archive named after the executable with ".dat", looked for beside the
// executable, then among the main bundle's resources, then as the executable file itself (a zip
// appended to it). English files sit at its root, each translation in a folder named after its
// locale. Handles are opaque; every function accepts null handles. Failures give false or null and
// leave the detail in the file's last error, which `GetFileError` hands out serialized.

#include <cstdint>

namespace ResourceApi {

// An open module (the zip folder) and an open file of it. A file must be closed before its module.
struct ModuleHandle;
struct FileHandle;

// The module that belongs to the executable `path`; null when none is found or it is not a
// readable archive.
ModuleHandle* OpenModule(const char16_t* path);
void CloseModule(ModuleHandle* module);

// With a locale, the file of exactly that locale; without, the file of the first language of the
// language list that has it, else the English one at the root. `name` is required.
FileHandle* OpenFile(ModuleHandle* module, const char* name, const char* locale);
void CloseFile(FileHandle* file);

// The whole file as a new array (the caller frees it with delete[]) and its size; null when the file
// is absent, empty or cannot be read completely.
char* LoadFile(ModuleHandle* module, const char* name, const char* locale, unsigned int* size);

// Each does nothing and gives false for a null handle or a file whose last error is set; otherwise
// true unless the operation left an error.
bool GetFileSize(FileHandle* file, unsigned long long* size);
bool RewindFile(FileHandle* file);
bool ReadFile(FileHandle* file, void* buffer, unsigned int count, unsigned int* read);

// The file's last error serialized (a success too) with its size, the caller freeing it with
// delete[]; the file's error is reset. Null for a null handle.
char* GetFileError(FileHandle* file, unsigned int* size);

// The part of ICU's data-memory record that its data-file hooks fill.
struct UDataMemory {
  const void* pHeader = nullptr;
  const void* mapAddr = nullptr;
  void* map = nullptr;
  std::int32_t length = 0;
};

// The name of the ICU data package of the ICU in use ("icudt72l" for ICU 72, little-endian).
const char* IcuDataPackageName();

}  // namespace ResourceApi

#endif
