#ifndef CORE_INCLUDE_COMMON_REGISTRY_REGISTRY_H
#define CORE_INCLUDE_COMMON_REGISTRY_REGISTRY_H

// The application registry: Windows-style keys and typed values kept in XML key files. Every free
// function builds a view of its own and releases it before returning, so nothing is cached between
// calls. Key paths are UTF-16 with '\' between components; names compare without regard to case and
// keep the spelling they were created with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

// Root handles: the value of the untyped pointer selects the root.
#define HKEY_CLASSES_ROOT (reinterpret_cast<::Common::RegRoot>(std::uintptr_t{0x80000000u}))
#define HKEY_CURRENT_USER (reinterpret_cast<::Common::RegRoot>(std::uintptr_t{0x80000001u}))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<::Common::RegRoot>(std::uintptr_t{0x80000002u}))
#define HKEY_USERS (reinterpret_cast<::Common::RegRoot>(std::uintptr_t{0x80000003u}))

// Access descriptor of CreateSubkey; it carries nothing and every caller passes none.
struct reg_access_internals;

namespace Common {

using RegRoot = void*;

struct TypedBinaryValue {
  std::uint32_t Type = 0;
  std::vector<unsigned char> Data;
};

inline bool operator==(const TypedBinaryValue& a, const TypedBinaryValue& b) {
  return a.Type == b.Type && a.Data == b.Data;
}
inline bool operator!=(const TypedBinaryValue& a, const TypedBinaryValue& b) { return !(a == b); }

// The alternatives' order is their index, which the stored type names follow.
using RegVariant = boost::variant<std::u16string,               // 0 "TString"
                                  std::vector<std::u16string>,  // 1 "TMultiString"
                                  std::uint32_t,                // 2 "Tdword"
                                  std::uint64_t,                // 3 "Tqword"
                                  std::vector<unsigned char>,   // 4 "TBinaryValue"
                                  TypedBinaryValue>;            // 5 "TTypedBinaryValue"

// Error codes of the registry (module 0xBE).
namespace RegistryError {
constexpr unsigned OperationNotSupported = 0xBE0060;
constexpr unsigned WrongRoot = 0xBE0061;
constexpr unsigned FailedToReadValue = 0xBE0062;
constexpr unsigned BadValueType = 0xBE0063;
constexpr unsigned AccessToDeletedItem = 0xBE0064;
constexpr unsigned DeletedKeyIteratorDeref = 0xBE0065;
constexpr unsigned FailedToCreateDir = 0xBE0066;
constexpr unsigned FailedToRemoveTag = 0xBE0068;
constexpr unsigned SubkeyNotFound = 0xBE0081;
constexpr unsigned ValueNotFound = 0xBE0082;
constexpr unsigned ValueTypeMismatch = 0xBE0083;

// The message-table text of a registry code; null for a code that has none.
const char16_t* Text(unsigned code);
// A plain error of `code` with its text.
Error Make(const LineTag& where, unsigned code);
}  // namespace RegistryError

// Errors that name the key path (field "Key") or the value name (field "Value").
Error ErrorRegistryTextAndKey(const LineTag& where, unsigned code, const char16_t* text, const char16_t* key);
Error ErrorRegistryTextAndValue(const LineTag& where, unsigned code, const char16_t* text, const char16_t* value);

class RegValue;

// An open key. Keys, values and iterators are owned by the caller; each keeps its whole view alive,
// and changes reach the disk when the last object of the view is released.
class RegKey : private NonCopyable {
 public:
  class Iterator;
  class KeyIterator;
  class ValueIterator;

  virtual ~RegKey();
  virtual Error GetName(std::u16string& name) const = 0;
  // Null when the key has been deleted.
  virtual std::unique_ptr<ValueIterator> GetValues() const = 0;
  virtual std::unique_ptr<KeyIterator> GetSubkeys() const = 0;
  // Opens the value when it exists; a new value is an empty "TString".
  virtual Error CreateValue(const char16_t* name, std::unique_ptr<RegValue>& value) = 0;
  virtual Error OpenValue(const char16_t* name, std::unique_ptr<RegValue>& value) = 0;
  virtual Error DeleteValue(const char16_t* name) = 0;
  // Creates every missing key of the path.
  virtual Error CreateSubkey(const char16_t* path, std::unique_ptr<RegKey>& key,
                             const reg_access_internals* access = nullptr) = 0;
  virtual Error OpenSubkey(const char16_t* path, std::unique_ptr<RegKey>& key) = 0;
  // Deletes the key with everything below it.
  virtual Error DeleteSubkey(const char16_t* path) = 0;
  virtual Error DeleteSubkeyForced(const char16_t* path, std::uint32_t flags) = 0;
};

class RegValue : private NonCopyable {
 public:
  virtual ~RegValue();
  // On failure `value` is left as it was. The bool is not read.
  virtual Error GetValue(RegVariant& value, bool flag = false) = 0;
  virtual Error SetValue(const RegVariant& value, bool flag = false) = 0;
  virtual Error GetName(std::u16string& name) const = 0;
};

class RegKey::Iterator : private NonCopyable {
 public:
  virtual ~Iterator();
  virtual void Next() = 0;
  virtual bool Valid() = 0;
};

class RegKey::KeyIterator : public RegKey::Iterator {
 public:
  // A new key for the current entry; null when it cannot be opened.
  virtual std::unique_ptr<RegKey> GetKey() = 0;
  virtual std::unique_ptr<RegKey> GetKey() const = 0;
};

class RegKey::ValueIterator : public RegKey::Iterator {
 public:
  virtual std::unique_ptr<RegValue> GetValue() = 0;
  virtual std::unique_ptr<RegValue> GetValue() const = 0;
};

// The bools carry no behaviour; callers pass what they like.
Error RegistryOpenKey(RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key, bool flag = false);
Error RegistryCreateKey(RegRoot root, const char16_t* path, std::unique_ptr<RegKey>& key);
Error RegistryReadVarValue(RegRoot root, const char16_t* path, const char16_t* name, RegVariant& value,
                           bool flag = false);
Error RegistryReadVarValue(RegKey& key, const char16_t* name, RegVariant& value, bool flag = false);
// Creates the key path and the value when missing; the key file is saved before returning and a
// failed save is the result.
Error RegistryWriteValue(RegRoot root, const char16_t* path, const char16_t* name, const RegVariant& value,
                         bool flag = false);
Error RegistryWriteValue(RegKey& key, const char16_t* name, const RegVariant& value, bool flag = false);
// A missing key or value is success with `exists` false.
Error RegistryDoesValueExist(RegRoot root, const char16_t* path, const char16_t* name, bool& exists);
// Builds a view on the real file-system root and opens the root key the handle names.
Error CreateApplicationRegistry(std::unique_ptr<RegKey>& key, RegRoot root, bool flag = false);

}  // namespace Common

#endif
