#ifndef CORE_COMMON_GLOBAL_STRING_H
#define CORE_COMMON_GLOBAL_STRING_H

// The process-wide copy of a narrow text equal to `text` (null for null), made at the first request;
// copies are never freed. Equal texts give the same pointer.
const char* GlobalString(const char* text);

#endif
