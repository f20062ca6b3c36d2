#ifndef PLATFORM_SYSTEM_LIBRARY_H
#define PLATFORM_SYSTEM_LIBRARY_H

// The C library's own functions, for code of the program that defines functions of the same name.
namespace Platform {

// The address of the C library's function `name` (the next definition after the program's own, so
// that interceptors loaded before the C library stay in the chain); null when there is none.
void* FindSystemFunction(const char* name);

}  // namespace Platform

#endif
