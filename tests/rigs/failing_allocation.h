#ifndef TESTS_RIGS_FAILING_ALLOCATION_H
#define TESTS_RIGS_FAILING_ALLOCATION_H

#include <cstddef>

namespace TestRigs {

// Makes every `operator new` on this thread of at least `size` bytes throw std::bad_alloc until
// AllocationFailed(): a callback that fails for want of memory, without starving the rest of the
// program. The program links failing_allocation.cpp, which replaces the global allocation functions.
void FailAllocationsOfAtLeast(std::size_t size);
// Whether an allocation failed since; disarms.
bool AllocationFailed();

}  // namespace TestRigs

#endif
