#ifndef PLATFORM_PROCESS_IMAGE_H
#define PLATFORM_PROCESS_IMAGE_H

#include <string>

namespace Platform {

// The absolute path of this process's executable file as the kernel knows it (links resolved, not
// taken from argv[0] or the working folder); empty when it cannot be read.
std::string ExecutablePath();

}  // namespace Platform

#endif
