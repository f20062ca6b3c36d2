/*
 * Packs a proxy record and copies of its three strings into one char allocation, so a single
 * delete[] releases all of it.
 */
#include <cstring>
#include <new>

#include "qel/qel.h"

qel_http_proxy_t* qel_proxy_alloc(const char* http, const char* https, const char* no_proxy) {
  const char* texts[3] = {http ? http : "", https ? https : "", no_proxy ? no_proxy : ""};
  std::size_t lengths[3];
  std::size_t total = sizeof(qel_http_proxy_t);
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::strlen(texts[i]);
    // Terminators count too: "ab" with two nulls adds 3 + 1 + 1 = 5 bytes behind the record.
    total += lengths[i] + 1;
  }
  char* block = new char[total];
  char* cursor = block + sizeof(qel_http_proxy_t);
  const char* placed[3];
  for (int i = 0; i < 3; ++i) {
    std::memcpy(cursor, texts[i], lengths[i] + 1);
    placed[i] = cursor;
    cursor += lengths[i] + 1;
  }
  // `new char[]` storage is aligned for any object of its size.
  return new (block) qel_http_proxy_t{placed[0], placed[1], placed[2]};
}
