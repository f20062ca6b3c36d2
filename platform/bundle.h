#ifndef PLATFORM_BUNDLE_H
#define PLATFORM_BUNDLE_H

#include <string>

namespace Platform {

// The main bundle is the "X.app" folder whose "Contents/MacOS" holds the executable; its resources
// are the files of "Contents/Resources".

// The absolute path of the main bundle ("/Volumes/Disk/Onramp.app"); empty when the executable does
// not sit in a bundle's "Contents/MacOS" folder.
std::string MainBundlePath();

// The absolute path of the main bundle's resource `name` (a plain file name, matched without regard
// to ASCII case as on the target system's default file system); empty when the process has no main
// bundle or the bundle has no such resource.
std::string MainBundleResourcePath(const std::string& name);

}  // namespace Platform

#endif
