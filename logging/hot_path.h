#ifndef LOGGING_HOT_PATH_H
#define LOGGING_HOT_PATH_H

// Marks the functions every log call runs through, from the C entry point to the write of a file back
// end. The compiler keeps them together in the program's text: a line's system call leaves the
// processor's caches and address translations cold, and code found again in a few pages is much of
// what a line costs beyond that call.
#define LOGGING_HOT __attribute__((hot))

#endif
