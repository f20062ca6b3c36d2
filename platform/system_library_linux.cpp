/*
 * A dlsym lookup that starts behind the object holding this code.
 */
#include "platform/system_library.h"

#include <dlfcn.h>

namespace Platform {

void* FindSystemFunction(const char* name) { return ::dlsym(RTLD_NEXT, name); }

}  // namespace Platform
