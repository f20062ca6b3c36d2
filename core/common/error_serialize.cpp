#include "core/common/error_serialize.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/common/dynamic_buffer.h"
#include "core/common/error_kind.h"
#include "core/common/global_string.h"
#include "core/common/text_conversion.h"

using ErrorData = Common::Error::ErrorData;

namespace Common {
const char FileField[7] = {'$', 'f', 'i', 'l', 'e', '\0', 'A'};
const char FuncField[7] = {'$', 'f', 'u', 'n', 'c', '\0', 'A'};
const char LineField[7] = {'$', 'l', 'i', 'n', 'e', '\0', 'N'};
}  // namespace Common

namespace {

constexpr unsigned char SerializedVersion = 0x01;
constexpr std::size_t CodeAndTagSize = 4 + 8;

// A deserialized entry after the common header: the message cell (u64), the position of the field
// names (u32) and one position per field (u32), then the UTF-16 message, the comma-joined names and
// one record per field (type byte and value). Positions are offsets from the block's start, so the
// default byte copy applies. A "W" record starts at an odd offset so its text is 2-byte aligned.
constexpr std::size_t ListPositionOffset = Common::Error::CellsOffset + 8;
constexpr std::size_t FieldPositionsOffset = ListPositionOffset + 4;

std::uint32_t ReadU32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

const char* Block(const ErrorData* data) { return reinterpret_cast<const char*>(data); }

const char* FieldNames(const ErrorData* data) { return Block(data) + ReadU32(Block(data) + ListPositionOffset); }

// The record of the first field called `name`, or null.
const char* FieldRecord(const ErrorData* data, const char* name) {
  if (!name) return nullptr;
  // The positions end where the message text begins.
  const std::size_t fieldCount =
      (static_cast<std::size_t>(Common::Detail::CellValue(data, 0)) - FieldPositionsOffset) / 4;
  const std::size_t nameLength = std::strlen(name);
  const char* item = FieldNames(data);
  for (std::size_t index = 0;; ++index) {
    const char* comma = std::strchr(item, ',');
    const std::size_t length = comma ? static_cast<std::size_t>(comma - item) : std::strlen(item);
    if (length == nameLength && std::memcmp(item, name, length) == 0) {
      if (index >= fieldCount) return nullptr;
      return Block(data) + ReadU32(Block(data) + FieldPositionsOffset + 4 * index);
    }
    if (!comma) return nullptr;
    item = comma + 1;
  }
}

const ErrorMetaclass DeserializedError = {_ErrorDefaultDestructor, _ErrorDefaultMakeCopy,   _ErrorDefaultGetText_WString,
                                          DeserializeGetNumber,    DeserializeGetAString,   DeserializeGetWString,
                                          DeserializeGetFieldList};

void AddText(DynamicBuffer& out, const char* text) { out.Add(text, std::strlen(text) + 1); }

template <class T>
void AddValue(DynamicBuffer& out, T value) {
  out.Add(&value, sizeof value);
}

// One field of an entry as the stream holds it, checked but not yet converted.
struct FieldView {
  const char* name;
  char type;
  const char* value;  // "A" and "W": NUL-terminated text; "N": 8 bytes
};

struct EntryView {
  std::uint32_t code;
  std::uint64_t tag;
  const char* text;
  std::vector<FieldView> fields;
};

const char* FindNul(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
}

// Checks one entry starting at its code; on success `p` moves past its end byte.
bool ParseEntry(const char*& p, const char* end, EntryView& entry) {
  std::memcpy(&entry.code, p, 4);
  std::memcpy(&entry.tag, p + 4, 8);
  const char* q = p + CodeAndTagSize;
  entry.text = q;
  const char* nul = FindNul(q, end);
  if (!nul) return false;
  q = nul + 1;
  if (q >= end) return false;
  while (*q != 0) {
    FieldView field{q, 0, nullptr};
    nul = FindNul(q, end);
    if (!nul || nul + 1 >= end) return false;
    // The names are kept as one comma-separated list: a name holding a comma would read as two
    // names there, and the second one would answer with another field's value.
    if (std::memchr(q, ',', static_cast<std::size_t>(nul - q))) return false;
    q = nul + 1;
    field.type = *q++;
    field.value = q;
    if (field.type == 'A' || field.type == 'W') {
      nul = FindNul(q, end);
      if (!nul) return false;
      q = nul + 1;
    } else if (field.type == 'N') {
      if (end - q < 8) return false;
      q += 8;
    } else {
      return false;
    }
    if (q >= end) return false;
    entry.fields.push_back(field);
  }
  p = q + 1;
  return true;
}

// Builds the entry's block; null when a text is not valid UTF-8. Throws std::bad_alloc.
ErrorData* BuildEntry(const EntryView& entry) {
  std::u16string text;
  if (!Common::ConvertFromUtf8(text, entry.text)) return nullptr;

  Common::LineTag location{entry.tag, nullptr, nullptr, 0};
  struct Kept {
    const FieldView* view;
    std::u16string wide;
  };
  std::vector<Kept> kept;
  std::string names;
  for (const FieldView& f : entry.fields) {
    if (f.type == 'A' && std::strcmp(f.name, "$file") == 0) {
      location.file = GlobalString(f.value);
    } else if (f.type == 'A' && std::strcmp(f.name, "$func") == 0) {
      location.function = GlobalString(f.value);
    } else if (f.type == 'N' && std::strcmp(f.name, "$line") == 0) {
      std::uint64_t line;
      std::memcpy(&line, f.value, sizeof line);
      location.line = static_cast<std::uint32_t>(line);
    } else {
      Kept k{&f, {}};
      if (f.type == 'W' && !Common::ConvertFromUtf8(k.wide, f.value)) return nullptr;
      if (!kept.empty()) names += ',';
      names += f.name;
      kept.push_back(std::move(k));
    }
  }

  // Lay the block out.
  std::size_t size = FieldPositionsOffset + 4 * kept.size();
  const std::size_t textPosition = size;  // even: the header and the positions are
  size += 2 * (text.size() + 1);
  const std::size_t namesPosition = size;
  size += names.size() + 1;
  std::vector<std::size_t> recordPositions;
  for (const Kept& k : kept) {
    if (k.view->type == 'W' && size % 2 == 0) ++size;
    recordPositions.push_back(size);
    size += 1 + (k.view->type == 'A'   ? std::strlen(k.view->value) + 1
                 : k.view->type == 'W' ? 2 * (k.wide.size() + 1)
                                       : 8);
  }
  if (size > 0xFFFFFFFFu) throw std::bad_alloc();

  void* memory = Common::Detail::ErrorBlockAllocate(size);
  if (!memory) throw std::bad_alloc();
  std::memset(memory, 0, size);
  auto* data = new (memory)
      ErrorData{{0}, entry.code, nullptr, &DeserializedError, location, static_cast<std::uint32_t>(size)};
  char* block = static_cast<char*>(memory);
  const std::uint64_t textCell = textPosition;
  std::memcpy(block + Common::Error::CellsOffset, &textCell, 8);
  const auto namesCell = static_cast<std::uint32_t>(namesPosition);
  std::memcpy(block + ListPositionOffset, &namesCell, 4);
  std::memcpy(block + textPosition, text.c_str(), 2 * (text.size() + 1));
  std::memcpy(block + namesPosition, names.c_str(), names.size() + 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto position = static_cast<std::uint32_t>(recordPositions[i]);
    std::memcpy(block + FieldPositionsOffset + 4 * i, &position, 4);
    char* record = block + position;
    const FieldView& f = *kept[i].view;
    record[0] = f.type;
    if (f.type == 'A')
      std::memcpy(record + 1, f.value, std::strlen(f.value) + 1);
    else if (f.type == 'W')
      std::memcpy(record + 1, kept[i].wide.c_str(), 2 * (kept[i].wide.size() + 1));
    else
      std::memcpy(record + 1, f.value, 8);
  }
  return data;
}

}  // namespace

std::uint64_t DeserializeGetNumber(const ErrorData* data, const char* name) {
  const char* record = FieldRecord(data, name);
  if (!record || record[0] != 'N') return 0;
  std::uint64_t value;
  std::memcpy(&value, record + 1, sizeof value);
  return value;
}

const char* DeserializeGetAString(const ErrorData* data, const char* name) {
  const char* record = FieldRecord(data, name);
  return record && record[0] == 'A' ? record + 1 : nullptr;
}

const char16_t* DeserializeGetWString(const ErrorData* data, const char* name) {
  const char* record = FieldRecord(data, name);
  return record && record[0] == 'W' ? reinterpret_cast<const char16_t*>(record + 1) : nullptr;
}

const char* DeserializeGetFieldList(const ErrorData* data) { return FieldNames(data); }

namespace Common {

char* Error::Serialize(unsigned& size) const {
  DynamicBuffer out;
  out.Add(&SerializedVersion, 1);
  std::u16string text;
  std::string utf8;
  for (const ErrorData* entry = data_; entry; entry = entry->next) {
    const ErrorMetaclass& kind = *entry->metaclass;
    AddValue<std::uint32_t>(out, entry->code);
    AddValue<std::uint64_t>(out, entry->location.tag);
    kind.GetText(text, entry);
    ConvertToUtf8(utf8, text.data(), text.size());
    AddText(out, utf8.c_str());

    const char* list = kind.GetFieldList(entry);
    for (const char* item = list ? list : ""; *item;) {
      const char* comma = std::strchr(item, ',');
      const std::string name(item, comma ? static_cast<std::size_t>(comma - item) : std::strlen(item));
      item = comma ? comma + 1 : item + name.size();
      if (name.empty()) continue;
      AddText(out, name.c_str());
      if (const char* narrow = kind.GetAString(entry, name.c_str())) {
        out.Add("A", 1);
        AddText(out, narrow);
      } else if (const char16_t* wide = kind.GetWString(entry, name.c_str())) {
        out.Add("W", 1);
        ConvertToUtf8(utf8, wide);
        AddText(out, utf8.c_str());
      } else {
        out.Add("N", 1);
        AddValue<std::uint64_t>(out, kind.GetNumber(entry, name.c_str()));
      }
    }

    const LineTag& location = entry->location;
    if (location.file) {
      out.Add(FileField, sizeof FileField);
      AddText(out, location.file);
    }
    if (location.function) {
      out.Add(FuncField, sizeof FuncField);
      AddText(out, location.function);
    }
    if (location.line != 0) {
      out.Add(LineField, sizeof LineField);
      AddValue<std::uint64_t>(out, location.line);
    }
    out.Add(nullptr, 1);
  }
  size = static_cast<unsigned>(out.GetSize());
  return out.Detach();
}

Error Error::Deserialize(const char* data, unsigned size) {
  Error result;
  if (!data || size == 0 || static_cast<unsigned char>(data[0]) != SerializedVersion) return result;
  const char* p = data + 1;
  const char* const end = data + size;
  ErrorData* last = nullptr;
  while (static_cast<std::size_t>(end - p) >= CodeAndTagSize) {
    EntryView view;
    std::memcpy(&view.code, p, 4);
    if (view.code == 0) break;
    ErrorData* entry = nullptr;
    try {
      if (!ParseEntry(p, end, view)) break;
      entry = BuildEntry(view);
      if (!entry) break;
    } catch (const std::bad_alloc&) {
      // As every builder does, the shared out-of-memory entry stands for the one that could not be
      // made; it ends the chain.
      entry = _ErrorOutOfMemory();
      p = end;
    }
    if (!last) {
      result = FromData(entry);
    } else {
      Retain(entry);
      last->next = entry;
    }
    last = entry;
  }
  return result;
}

}  // namespace Common
