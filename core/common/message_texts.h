#ifndef CORE_COMMON_MESSAGE_TEXTS_H
#define CORE_COMMON_MESSAGE_TEXTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// Identifier of a text: the byte offset of its cell from the start of a message table.
struct TextFromMessageFile {
  std::uint32_t offset;
};

// The text of `id` in the current table (valid until exit); null only when no table is current.
const char16_t* GetTextFromMessageFile(const TextFromMessageFile& id);

// The program's built-in English table and constants (generated per program).
extern const unsigned char DefaultTexts[];
extern const std::uint32_t _MessageFileVerifier;
extern const char _MsgFileName[];

// The built-in table, and the table texts are looked up in. Tables that were ever current stay in
// memory until exit.
extern const unsigned char* const _DefaultTextsBase;
extern std::atomic<const unsigned char*> _TextsFromMessageFileBase;

namespace Common {
namespace Detail {
// Whether `p` points into the current table (errors keep such texts by address).
bool IsInCurrentMessageTable(const void* p);
// The table's total-size word.
std::uint32_t MessageTableSize(const unsigned char* table);
// The first-lookup step of a program that loads translated tables (installed by its set-up, see
// core/common/program.h): run, with errno kept, by every lookup until `MarkTextsLoaded`. Without
// one, the built-in table stays current.
void SetFirstTextLookup(void (*step)());
void MarkTextsLoaded();
// What the first lookup does before it reads the table: the first-lookup step, unless the texts are
// loaded.
void RunFirstTextLookup();
// Whether `size` bytes form a table that is safe to read: the size word equals the size, the
// verifier matches, and every cell addresses a NUL-terminated UTF-16 text inside the table.
bool IsValidMessageTable(const unsigned char* data, std::size_t size, std::uint32_t verifier);
}  // namespace Detail
}  // namespace Common

#endif
