/*
 * Implements errors as reference-counted blocks, where a null block means success and `next` links
 * an error to its reason. BuildErrorData packs the header, one 64-bit cell per value and the
 * copied texts into a single allocation, and the getters read those cells back through the
 * metaclass of the entry. Platform errors have no cells and keep their errno value in the `size`
 * field instead. When memory runs out, one static entry stands in for the error that could not be
 * built. SetReason links errors and copies an entry first if others share it.
 */
#include "core/common/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/no_destructor.h"

using ErrorData = Common::Error::ErrorData;

namespace Common {

const LineTag Error::SuccessTag = {0, nullptr, nullptr, 0};
namespace {
// Constant-initialized, so usable before any constructor has run, and never destroyed.
NoDestructor<Error> successStorage;
}  // namespace

const Error& Success = *successStorage;

namespace Detail {

// The default destructor releases blocks with std::free, so whatever is put here must return
// memory that std::free accepts.
void* (*ErrorBlockAllocate)(std::size_t size) = std::malloc;

namespace {
// The cells follow the header at a fixed offset. Platform entries are allocated without them, so
// this must not be used on those.
std::uint64_t* Cells(ErrorData* data) {
  return reinterpret_cast<std::uint64_t*>(reinterpret_cast<char*>(data) + Error::CellsOffset);
}
const std::uint64_t* Cells(const ErrorData* data) {
  return reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const char*>(data) + Error::CellsOffset);
}
}  // namespace

namespace {
// Bytes to copy for a cell: texts held by the current message table are kept by address.
std::size_t CopiedLength(const ErrorCell& c) {
  // Zero means that the cell stores its value directly: a number, a null text or the address of a
  // table text. A copied text counts its terminator, so even an empty one is not zero.
  if (c.type == ErrorCell::Number || !c.text || IsInCurrentMessageTable(c.text)) return 0;
  if (c.type == ErrorCell::Narrow) return std::strlen(static_cast<const char*>(c.text)) + 1;
  return (std::char_traits<char16_t>::length(static_cast<const char16_t*>(c.text)) + 1) * sizeof(char16_t);
}
}  // namespace

// Returns an entry with no references yet, which the caller must retain, or null for code 0. Two
// passes apply the same alignment: the first computes the size, the second fills the block. With
// two cells the texts start at B = CellsOffset + 16; for "ab" and u"x" and an even B, the first
// takes B to B+2, the second starts at B+4, and the size is B+8.
ErrorData* BuildErrorData(const LineTag& location, unsigned code, const ErrorMetaclass* kind, const ErrorCell* cells,
                          std::size_t count) {
  if (code == 0) return nullptr;
  // UTF-16 texts start at an even offset so they can be read in place.
  auto align = [](std::size_t position, const ErrorCell& c) {
    return c.type == ErrorCell::Wide ? (position + 1) & ~std::size_t{1} : position;
  };
  std::size_t size = Error::CellsOffset + count * sizeof(std::uint64_t);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = CopiedLength(cells[i]);
    if (length != 0) size = align(size, cells[i]) + length;
  }
  // The size is stored in 32 bits, so a larger block could not be described.
  if (size > 0xFFFFFFFFu) return _ErrorOutOfMemory();
  void* block = ErrorBlockAllocate(size);
  if (!block) return _ErrorOutOfMemory();
  std::memset(block, 0, size);
  auto* data = new (block) ErrorData{{0}, code, nullptr, kind, location, static_cast<std::uint32_t>(size)};
  std::uint64_t* out = Cells(data);
  std::size_t position = Error::CellsOffset + count * sizeof(std::uint64_t);
  for (std::size_t i = 0; i < count; ++i) {
    const ErrorCell& c = cells[i];
    std::size_t length = CopiedLength(c);
    if (c.type == ErrorCell::Number) {
      out[i] = c.number;
    } else if (length != 0) {
      position = align(position, c);
      std::memcpy(reinterpret_cast<char*>(data) + position, c.text, length);
      // Stores the offset, not an address, so that a bytewise copy of the block remains valid.
      out[i] = position;
      position += length;
    } else {
      out[i] = reinterpret_cast<std::uintptr_t>(c.text);
    }
  }
  return data;
}

// A cell below the block's size is an offset into the block, anything else an address outside it.
// An offset is never 0, because the header comes first, so 0 can stand for a null text. Use it
// only on cells that hold texts.
const void* CellText(const ErrorData* data, std::size_t index) {
  std::uint64_t cell = Cells(data)[index];
  if (cell == 0) return nullptr;
  if (cell < data->size) return reinterpret_cast<const char*>(data) + cell;
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(cell));
}

std::uint64_t CellValue(const ErrorData* data, std::size_t index) { return Cells(data)[index]; }

namespace {
// The cell of field `name` (cell 0 holds the message), or 0 when the kind has no such field.
std::size_t FieldCell(const ErrorKindInfo& kind, const char* name, ErrorField type) {
  if (!name) return 0;
  for (std::size_t i = 0; i < kind.count; ++i) {
    // A field of another type counts as absent. Field i is in cell i + 1, so the third field is
    // read from cell 3.
    if (std::strcmp(kind.fields[i].name, name) == 0) return kind.fields[i].type == type ? i + 1 : 0;
  }
  return 0;
}
}  // namespace

// When the kind has no such number field, the default getter answers with 0, so a missing field
// looks the same as a stored 0.
std::uint64_t KindGetNumber(const ErrorKindInfo& kind, const ErrorData* data, const char* name) {
  std::size_t cell = FieldCell(kind, name, ErrorField::Number);
  return cell ? CellValue(data, cell) : _ErrorDefaultGetNumber(data, name);
}

// Falling back to the default getter keeps "$module" readable for kinds that do not declare it.
const char* KindGetAString(const ErrorKindInfo& kind, const ErrorData* data, const char* name) {
  std::size_t cell = FieldCell(kind, name, ErrorField::AString);
  return cell ? static_cast<const char*>(CellText(data, cell)) : _ErrorDefaultGetAString(data, name);
}

const char16_t* KindGetWString(const ErrorKindInfo& kind, const ErrorData* data, const char* name) {
  std::size_t cell = FieldCell(kind, name, ErrorField::WString);
  return cell ? static_cast<const char16_t*>(CellText(data, cell)) : _ErrorDefaultGetWString(data, name);
}

}  // namespace Detail

// The entry comes back without references, and Retain makes this object its first owner. The other
// two constructors work alike, with the text in cell 0.
Error::Error(LineTag location, unsigned code)
    : data_(Detail::BuildErrorData(location, code, &ErrorNoMessage, nullptr, 0)) {
  Retain(data_);
}

Error::Error(LineTag location, unsigned code, const char* text) : data_(nullptr) {
  const Detail::ErrorCell cell = Detail::ToErrorCell(text);
  data_ = Detail::BuildErrorData(location, code, &ErrorAMessage, &cell, 1);
  Retain(data_);
}

Error::Error(LineTag location, unsigned code, const char16_t* text) : data_(nullptr) {
  const Detail::ErrorCell cell = Detail::ToErrorCell(text);
  data_ = Detail::BuildErrorData(location, code, &ErrorWMessage, &cell, 1);
  Retain(data_);
}

// Walks the chain in a loop, so a long chain of reasons needs no deep recursion. It goes on to the
// next entry only when this was the last reference, because an entry owns one reference to its
// reason.
void Error::Release(ErrorData* data) {
  while (data) {
    if (data->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Read before the destructor call, which frees the block.
    ErrorData* next = data->next;
    data->metaclass->Destructor(data);
    data = next;
  }
}

// Success gives an empty text, so old content of `out` does not remain.
void Error::GetText(std::u16string& out) const {
  if (!data_) {
    ClearString(out);
    return;
  }
  data_->metaclass->GetText(out, data_);
}

std::uint64_t Error::GetNumber(const char* name) const { return data_ ? data_->metaclass->GetNumber(data_, name) : 0; }

const char* Error::GetAString(const char* name) const {
  return data_ ? data_->metaclass->GetAString(data_, name) : nullptr;
}

const char16_t* Error::GetWString(const char* name) const {
  return data_ ? data_->metaclass->GetWString(data_, name) : nullptr;
}

const char* Error::GetFieldList() const { return data_ ? data_->metaclass->GetFieldList(data_) : nullptr; }

// Makes `reason` the cause of this error, replacing an earlier one; if this error is success, it
// becomes the reason itself. If a needed copy cannot be allocated, the error stays unchanged.
Error& Error::SetReason(const Error& reason) {
  ErrorData* r = reason.data_;
  // Taken before anything is released, since the reason may be held only by the chain being
  // replaced. It also prevents a cycle when an error is its own reason: a count of 1 becomes 2, so
  // the entry is copied and the copy points to the original.
  Retain(r);
  if (!data_) {
    data_ = r;
  } else if (data_->refCount.load(std::memory_order_acquire) == 1) {
    ErrorData* old = data_->next;
    data_->next = r;
    Release(old);
  } else {
    // Other holders must not see their error change, so this object moves to a private copy and
    // gives up its share of the old entry.
    ErrorData* copy = data_->metaclass->MakeCopy(data_);
    if (!copy) {
      Release(r);
      return *this;
    }
    copy->next = r;
    ErrorData* old = data_;
    data_ = copy;
    Release(old);
  }
  return *this;
}

namespace {
// Starts with one reference, unlike BuildErrorData, and puts the errno value where other entries
// keep their block size.
ErrorData* MakePlatformEntry(const LineTag& location, int errnoValue) {
  void* block = Detail::ErrorBlockAllocate(sizeof(ErrorData));
  if (!block) return _ErrorOutOfMemory();
  return new (block)
      ErrorData{{1}, PosixErrorCode, nullptr, &PlatformError, location, static_cast<std::uint32_t>(errnoValue)};
}
}  // namespace

// Attaches the errno value as the reason of this error, or makes it the error itself if there was
// none.
Error& Error::AddPosixError(LineTag location, int errnoValue) {
  ErrorData* entry = MakePlatformEntry(location, errnoValue);
  Error platform;
  platform.data_ = entry;
  // A new entry's first reference passes to `platform`, but that of the static entry belongs to
  // the entry itself. Without this retain, the destructor of `platform` would take it away.
  if (entry == _ErrorOutOfMemory()) Retain(entry);
  return SetReason(platform);
}

namespace {
// The location recorded for callers of AddPosixError that give none. Its line is fixed, not this
// file's __LINE__: serialized errors written by earlier builds and the tools that read them name
// this place by it, so it must not move when the code around it does.
constexpr std::uint32_t AddPosixErrorLine = 346;
}  // namespace

Error& Error::AddPosixError(int errnoValue) {
  static const LineTag here = {COMMON_FILE_TAG + AddPosixErrorLine, __FILE__, "AddPosixError", AddPosixErrorLine};
  return AddPosixError(here, errnoValue);
}

}  // namespace Common

void _ErrorDefaultDestructor(ErrorData* data) {
  data->~ErrorData();
  std::free(data);
}

// Copies the block bytewise, which works because copied texts are addressed by offset. The copy
// starts with one reference and no reason: taking over `next` would add an owner that was never
// counted.
ErrorData* _ErrorDefaultMakeCopy(const ErrorData* data) {
  void* block = Common::Detail::ErrorBlockAllocate(data->size);
  if (!block) return nullptr;
  std::memcpy(block, static_cast<const void*>(data), data->size);
  auto* copy = static_cast<ErrorData*>(block);
  copy->refCount.store(1, std::memory_order_relaxed);
  copy->next = nullptr;
  return copy;
}

void _ErrorDefaultGetText_NoMessage(std::u16string& out, const ErrorData*) { out.clear(); }

void _ErrorDefaultGetText_AString(std::u16string& out, const ErrorData* data) {
  out.clear();
  const auto* text = static_cast<const unsigned char*>(Common::Detail::CellText(data, 0));
  if (!text) return;
  // Each byte widens to the unit of the same value: these texts are not UTF-8 decoded.
  for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
}

// Reads the text where it lies in the block, which relies on the even offset chosen by
// BuildErrorData.
void _ErrorDefaultGetText_WString(std::u16string& out, const ErrorData* data) {
  const auto* text = static_cast<const char16_t*>(Common::Detail::CellText(data, 0));
  if (text)
    out.assign(text);
  else
    out.clear();
}

std::uint64_t _ErrorDefaultGetNumber(const ErrorData*, const char*) { return 0; }

// The module name is the same for all entries, so it is answered here and takes no cell.
const char* _ErrorDefaultGetAString(const ErrorData*, const char* name) {
  return name && std::strcmp(name, "$module") == 0 ? __ErrorModuleName : nullptr;
}

const char16_t* _ErrorDefaultGetWString(const ErrorData*, const char*) { return nullptr; }

const char* _ErrorDefaultGetFieldList(const ErrorData*) { return "$module"; }

ErrorData* _ErrorOutOfMemory() {
  // Starts with one reference of its own, so no release ever frees it.
  static ErrorData entry{{1}, Common::OutOfMemoryErrorCode, nullptr, &ErrorNoMessage, Common::Error::SuccessTag,
                         static_cast<std::uint32_t>(sizeof(ErrorData))};
  return &entry;
}

namespace {

// The default copy would take `size` as the number of bytes to copy, but here it is the errno
// value, so the header is rebuilt field by field.
ErrorData* PlatformMakeCopy(const ErrorData* data) {
  void* block = Common::Detail::ErrorBlockAllocate(sizeof(ErrorData));
  if (!block) return nullptr;
  return new (block) ErrorData{{1}, data->code, nullptr, data->metaclass, data->location, data->size};
}

void PlatformGetText(std::u16string& out, const ErrorData* data) {
  out.clear();
  char buffer[256];
  // The returned pointer has to be used, since the GNU strerror_r may return a constant text and
  // leave the buffer untouched.
  const char* message = strerror_r(static_cast<int>(data->size), buffer, sizeof buffer);
  if (!message || !*message) return;
  wchar_t wide[512];
  // The C library's own conversion, as every other platform text is shown.
  if (std::swprintf(wide, sizeof wide / sizeof wide[0], L"%s", message) < 0) return;
  for (const wchar_t* p = wide; *p; ++p) out.push_back(static_cast<char16_t>(*p));
}

std::uint64_t PlatformGetNumber(const ErrorData* data, const char* name) {
  // Goes through int first, so a negative value is sign-extended: -1, stored as 0xFFFFFFFF, comes
  // back as 64 set bits.
  return name && std::strcmp(name, "code") == 0 ? static_cast<std::uint64_t>(static_cast<int>(data->size)) : 0;
}

const char* PlatformGetFieldList(const ErrorData*) { return "code,$module"; }

}  // namespace

// The entries must follow the member order of ErrorMetaclass. This table and the next two differ
// only in how they produce the text.
const ErrorMetaclass ErrorNoMessage = {_ErrorDefaultDestructor,        _ErrorDefaultMakeCopy,   _ErrorDefaultGetText_NoMessage,
                                       _ErrorDefaultGetNumber,         _ErrorDefaultGetAString, _ErrorDefaultGetWString,
                                       _ErrorDefaultGetFieldList};
const ErrorMetaclass ErrorAMessage = {_ErrorDefaultDestructor,        _ErrorDefaultMakeCopy,   _ErrorDefaultGetText_AString,
                                      _ErrorDefaultGetNumber,         _ErrorDefaultGetAString, _ErrorDefaultGetWString,
                                      _ErrorDefaultGetFieldList};
const ErrorMetaclass ErrorWMessage = {_ErrorDefaultDestructor,        _ErrorDefaultMakeCopy,   _ErrorDefaultGetText_WString,
                                      _ErrorDefaultGetNumber,         _ErrorDefaultGetAString, _ErrorDefaultGetWString,
                                      _ErrorDefaultGetFieldList};
// The default destructor fits here as well, since it does not look at `size` and the block comes
// from the same allocator.
const ErrorMetaclass PlatformError = {_ErrorDefaultDestructor, PlatformMakeCopy,        PlatformGetText,
                                      PlatformGetNumber,       _ErrorDefaultGetAString, _ErrorDefaultGetWString,
                                      PlatformGetFieldList};
