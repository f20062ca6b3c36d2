#include "core/common/global_string.h"

#include <cstring>
#include <memory>
#include <set>

#include "core/common/no_destructor.h"
#include "core/common/unix/mutex.h"

namespace {

struct ByteLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using StringSet = std::set<const char*, ByteLess>;

// Never destroyed: interned texts are handed out for the life of the process, threads that run
// while the program exits included.
struct GlobalStrings {
  Mutex lock;
  StringSet strings;
};

GlobalStrings& Strings() {
  static Common::NoDestructor<GlobalStrings> strings;
  return *strings;
}

}  // namespace

const char* GlobalString(const char* text) {
  if (!text) return nullptr;
  GlobalStrings& global = Strings();
  MutexLocker locked(global.lock);
  auto found = global.strings.find(text);
  if (found == global.strings.end()) {
    const std::size_t length = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[length]);
    std::memcpy(copy.get(), text, length);
    found = global.strings.insert(copy.get()).first;
    copy.release();
  }
  return *found;
}
