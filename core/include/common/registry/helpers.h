#ifndef CORE_INCLUDE_COMMON_REGISTRY_HELPERS_H
#define CORE_INCLUDE_COMMON_REGISTRY_HELPERS_H

// Typed reads of the registry, compiled into their callers.

#include "core/common/error.h"
#include "core/include/common/registry/registry.h"

// Takes one alternative out of a variant; another alternative fails with 0xBE0083 and leaves `out`
// as it was.
template <class T>
Common::Error RegistryObtainVariable(const Common::RegVariant& value, T& out) {
  const T* held = boost::get<T>(&value);
  if (!held)
    return Common::RegistryError::Make(COMMON_LINE_TAG, Common::RegistryError::ValueTypeMismatch);
  out = *held;
  return Common::Success;
}

namespace Common {

// Reads a value of the requested alternative; on any failure `out` is left as it was.
template <class T>
Error RegistryReadValue(RegRoot root, const char16_t* path, const char16_t* name, T& out, bool flag = false) {
  RegVariant value;
  Error error = RegistryReadVarValue(root, path, name, value, flag);
  if (error.IsError()) return error;
  const T* held = boost::get<T>(&value);
  if (!held) return RegistryError::Make(COMMON_LINE_TAG, RegistryError::ValueTypeMismatch);
  out = *held;
  return Success;
}

}  // namespace Common

#endif
