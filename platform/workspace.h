#ifndef PLATFORM_WORKSPACE_H
#define PLATFORM_WORKSPACE_H

#include <string>

namespace Platform {
namespace Workspace {

// Opens `url` (a web address, a file or an application's path) with the desktop's default handler,
// for the person who started the program: a program that runs as root through the privileged start
// opens it as the user who asked for that start, and one that runs as root otherwise opens nothing,
// so no browser ever runs as root; that user's handler gets "/dev/null" on its standard descriptors
// and nothing else of this process's. Does not wait for the handler. True when the handler started.
bool OpenURL(const std::string& url);

}  // namespace Workspace
}  // namespace Platform

#endif
