#ifndef CORE_COMMON_ERROR_H
#define CORE_COMMON_ERROR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/line_tag.h"

struct ErrorMetaclass;

namespace Common {

// The error value: a pointer to a shared, reference-counted chain of entries (head = the error,
// next = its reason). No chain, or a head with code 0, is a success. Copies share the chain; an entry
// held by more than one value is never changed, it is copied first.
class [[nodiscard]] Error {
 public:
  struct ErrorData {
    std::atomic<std::uint64_t> refCount;
    std::uint32_t code;
    ErrorData* next;
    const ErrorMetaclass* metaclass;
    LineTag location;
    // Whole block size in bytes (header, cells and copied texts); the errno for platform errors.
    std::uint32_t size;
  };
  // Start of the 64-bit cells that follow the header of a block.
  static constexpr std::size_t CellsOffset = (sizeof(ErrorData) + 7) & ~std::size_t{7};

  static const LineTag SuccessTag;

  constexpr Error() noexcept : data_(nullptr) {}
  Error(LineTag location, unsigned code);
  Error(LineTag location, unsigned code, const char* text);
  Error(LineTag location, unsigned code, const char16_t* text);
  Error(const Error& other) noexcept : data_(other.data_) { Retain(data_); }
  Error(Error&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  Error& operator=(const Error& other) noexcept {
    ErrorData* old = data_;
    data_ = other.data_;
    Retain(data_);
    Release(old);
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      ErrorData* old = data_;
      data_ = other.data_;
      other.data_ = nullptr;
      Release(old);
    }
    return *this;
  }
  ~Error() { Release(data_); }

  virtual void DummyVirtualMethod() {}

  bool IsSuccess() const { return data_ == nullptr || data_->code == 0; }
  bool IsError() const { return !IsSuccess(); }
  unsigned GetCode() const { return data_ ? data_->code : 0; }
  void GetText(std::u16string& out) const;
  std::u16string GetText() const {
    std::u16string out;
    GetText(out);
    return out;
  }
  const LineTag& GetLocation() const { return data_ ? data_->location : SuccessTag; }
  std::uint64_t GetNumber(const char* name) const;
  const char* GetAString(const char* name) const;
  const char16_t* GetWString(const char* name) const;
  const char* GetFieldList() const;
  Error GetReason() const { return data_ ? FromData(data_->next) : Error(); }

  // Makes `reason`'s chain the reason of this error's head (earlier reasons are dropped); on a
  // success the reason becomes the error itself.
  Error& SetReason(const Error& reason);
  Error& AddPosixError(LineTag location, int errnoValue);
  Error& AddPosixError(int errnoValue);

  static void ClearString(std::u16string& text) { text.clear(); }

  // The byte form of the chain; the caller frees the result with delete[].
  char* Serialize(unsigned& size) const;
  static Error Deserialize(const char* data, unsigned size);

  // For error kinds: the head entry, and a value that takes a new reference to an entry.
  ErrorData* GetData() const { return data_; }
  static Error FromData(ErrorData* data) {
    Error e;
    e.data_ = data;
    Retain(data);
    return e;
  }

  static void Retain(ErrorData* data) {
    if (data) data->refCount.fetch_add(1, std::memory_order_relaxed);
  }
  // Releases a chain from its head: entries whose count drops to zero are destroyed, and the walk
  // stops at the first entry that is still held elsewhere.
  static void Release(ErrorData* data);

 private:
  ErrorData* data_;
};

// The process-wide success value, used to reset last errors. It is never destroyed: threads that
// still run while the process exits may go on copying it.
extern const Error& Success;

}  // namespace Common

// The kind of an entry: how it is freed, copied, rendered and queried.
struct ErrorMetaclass {
  void (*Destructor)(Common::Error::ErrorData*);
  Common::Error::ErrorData* (*MakeCopy)(const Common::Error::ErrorData*);
  void (*GetText)(std::u16string& out, const Common::Error::ErrorData*);
  std::uint64_t (*GetNumber)(const Common::Error::ErrorData*, const char* name);
  const char* (*GetAString)(const Common::Error::ErrorData*, const char* name);
  const char16_t* (*GetWString)(const Common::Error::ErrorData*, const char* name);
  const char* (*GetFieldList)(const Common::Error::ErrorData*);
};

// Name of the program in every error's "$module" field (each program defines it).
extern const char __ErrorModuleName[];

void _ErrorDefaultDestructor(Common::Error::ErrorData* data);
Common::Error::ErrorData* _ErrorDefaultMakeCopy(const Common::Error::ErrorData* data);
void _ErrorDefaultGetText_NoMessage(std::u16string& out, const Common::Error::ErrorData* data);
void _ErrorDefaultGetText_AString(std::u16string& out, const Common::Error::ErrorData* data);
void _ErrorDefaultGetText_WString(std::u16string& out, const Common::Error::ErrorData* data);
std::uint64_t _ErrorDefaultGetNumber(const Common::Error::ErrorData* data, const char* name);
const char* _ErrorDefaultGetAString(const Common::Error::ErrorData* data, const char* name);
const char16_t* _ErrorDefaultGetWString(const Common::Error::ErrorData* data, const char* name);
const char* _ErrorDefaultGetFieldList(const Common::Error::ErrorData* data);

// The shared entry used whenever an error block cannot be allocated; never freed.
Common::Error::ErrorData* _ErrorOutOfMemory();

extern const ErrorMetaclass ErrorNoMessage;
extern const ErrorMetaclass ErrorAMessage;
extern const ErrorMetaclass ErrorWMessage;
extern const ErrorMetaclass PlatformError;

namespace Common {
// Module numbers in the high 16 bits of a code.
constexpr unsigned ErrorCode(unsigned module, unsigned local) { return (module << 16) | (local & 0xFFFFu); }
constexpr unsigned PosixErrorCode = 0xFFF1;
constexpr unsigned OutOfMemoryErrorCode = 0xFFF2;
}  // namespace Common

#endif
