#ifndef TESTS_RIGS_FAILING_ALLOCATION_H
#define TESTS_RIGS_FAILING_ALLOCATION_H

#include <cstddef>

namespace TestRigs {

// Makes the next `operator new` on this thread of at least `size` bytes throw std::bad_alloc, once:
// a callback that fails for want of memory, without starving the rest of the program. The program
// links failing_allocation.cpp, which replaces the global allocation functions.
void FailNextAllocationOfAtLeast(std::size_t size);
// Whether the armed failure happened (and disarms it).
bool AllocationFailed();

}  // namespace TestRigs

#endif
