#include "platform/system_proxy.h"

#include <mutex>
#include <utility>

#include "core/common/no_destructor.h"

namespace Platform {

namespace {

std::mutex SourceLock;

// Never destroyed: a thread may still ask for the proxy while the program exits.
SystemHttpProxySource& InstalledSource() {
  static Common::NoDestructor<SystemHttpProxySource> source;
  return *source;
}

}  // namespace

std::optional<SystemHttpProxy> CopySystemHttpProxy() {
  SystemHttpProxySource source;
  {
    std::lock_guard<std::mutex> guard(SourceLock);
    source = InstalledSource();
  }
  if (source) return source();
  return std::nullopt;
}

SystemHttpProxySource SetSystemHttpProxySource(SystemHttpProxySource source) {
  std::lock_guard<std::mutex> guard(SourceLock);
  std::swap(InstalledSource(), source);
  return source;
}

}  // namespace Platform
