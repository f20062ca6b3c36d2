#include "core/common/message_texts.h"

#include <cerrno>
#include <cstring>

const unsigned char* const _DefaultTextsBase = DefaultTexts;
std::atomic<const unsigned char*> _TextsFromMessageFileBase{DefaultTexts};

namespace {
std::atomic<bool> TextsLoaded{false};
std::atomic<void (*)()> FirstLookupStep{nullptr};

// Callers rely on errno surviving a lookup: the POSIX file code fetches a text before it reads errno.
void FirstTextLookup() {
  void (*step)() = FirstLookupStep.load(std::memory_order_acquire);
  if (!step) return;  // tried again on the next lookup, in case the step is installed later
  const int saved = errno;
  step();
  errno = saved;
}
}  // namespace

namespace Common {
namespace Detail {

std::uint32_t MessageTableSize(const unsigned char* table) {
  std::uint32_t size;
  std::memcpy(&size, table, sizeof size);
  return size;
}

void SetFirstTextLookup(void (*step)()) { FirstLookupStep.store(step, std::memory_order_release); }

void MarkTextsLoaded() { TextsLoaded.store(true, std::memory_order_release); }

void RunFirstTextLookup() {
  if (!TextsLoaded.load(std::memory_order_acquire)) FirstTextLookup();
}

bool IsValidMessageTable(const unsigned char* data, std::size_t size, std::uint32_t verifier) {
  auto word = [data](std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, data + at, sizeof w);
    return w;
  };
  if (!data || size < 8 || word(0) != size || word(4) != verifier || verifier < 3) return false;
  const std::size_t count = verifier - 3;
  const std::size_t cellsEnd = 8 + 4 * count;
  if (cellsEnd > size) return false;
  // A text at an even offset ends inside the table exactly when a NUL unit lies at or after it, so
  // one scan for the last NUL unit serves every cell (texts may share their ends).
  std::size_t lastNul = 0;
  bool anyNul = false;
  for (std::size_t at = size & ~std::size_t{1}; at >= 2 + cellsEnd;) {
    at -= 2;
    if ((data[at] | data[at + 1]) == 0) {
      lastNul = at;
      anyNul = true;
      break;
    }
  }
  for (std::size_t cell = 8; cell < cellsEnd; cell += 4) {
    const std::size_t text = cell + word(cell);
    if (text < cellsEnd || text >= size || (text & 1) != 0) return false;
    if (!anyNul || text > lastNul) return false;
  }
  return true;
}

bool IsInCurrentMessageTable(const void* p) {
  const unsigned char* table = _TextsFromMessageFileBase.load(std::memory_order_acquire);
  if (!table || !p) return false;
  auto address = reinterpret_cast<std::uintptr_t>(p);
  auto start = reinterpret_cast<std::uintptr_t>(table);
  return address >= start && address - start < MessageTableSize(table);
}

}  // namespace Detail
}  // namespace Common

const char16_t* GetTextFromMessageFile(const TextFromMessageFile& id) {
  Common::Detail::RunFirstTextLookup();
  const unsigned char* table = _TextsFromMessageFileBase.load(std::memory_order_acquire);
  if (!table) return nullptr;
  std::uint32_t distance;
  std::memcpy(&distance, table + id.offset, sizeof distance);
  return reinterpret_cast<const char16_t*>(table + id.offset + distance);
}
