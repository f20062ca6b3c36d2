// What ThreadSanitizer leaves alone in the platform layer's tests and the helper programs that start
// the window system.

#if defined(__SANITIZE_THREAD__)
// Threads of work a program may abandon (platform/threads.h) are kept, never joined, until the
// process ends: by design, not a leak.
extern "C" __attribute__((used)) const char* __tsan_default_options() { return "report_thread_leaks=0"; }

// libXau keeps the authority file's name in a static buffer that every connection to an X display
// writes again with the same text: the display watch's connection meets the window system's there. (The
// first write, which allocates it, comes before both, from the first check.)
extern "C" __attribute__((used)) const char* __tsan_default_suppressions() { return "race:XauFileName\n"; }
#endif
