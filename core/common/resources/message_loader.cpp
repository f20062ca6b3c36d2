// The message table follows the interface language: the first text lookup subscribes `LoadTexts` to
// language changes, which loads the program's message file in the language in force from the
// resource module; every switch loads again. Loaded tables are never freed, so text pointers handed
// out earlier stay valid, also in threads that still run while the program exits.

#include <memory>
#include <vector>

#include "core/common/message_texts.h"
#include "core/common/no_destructor.h"
#include "core/common/resources/language.h"
#include "core/common/resources/message_loader.h"
#include "core/common/resources/zipopen.h"

namespace {

// Every table loaded from a file (guarded by the language lock the loads run under).
Common::NoDestructor<std::vector<std::unique_ptr<char[]>>> BuffersHolder;

}  // namespace

void LoadTextsOnFirstLookup() { ResourceApi::SubscribeLanguageEvents(LoadTexts); }

void ReadMsgFromResource() {
  unsigned int size = 0;
  std::unique_ptr<char[]> buffer(LoadResourceFromData(_MsgFileName, &size));
  // A file of another program, of another version or damaged is not followed: the size word, the
  // verifier and every cell must be right.
  const auto* table = reinterpret_cast<const unsigned char*>(buffer.get());
  if (buffer && Common::Detail::IsValidMessageTable(table, size, _MessageFileVerifier)) {
    BuffersHolder->push_back(std::move(buffer));
    _TextsFromMessageFileBase.store(table, std::memory_order_release);
  } else {
    _TextsFromMessageFileBase.store(_DefaultTextsBase, std::memory_order_release);
  }
}

void LoadTexts() {
  ReadMsgFromResource();
  Common::Detail::MarkTextsLoaded();
}
