/*
 * Replaces the global operator new and delete with malloc and free, plus a size threshold that
 * makes larger requests throw. The threshold and the result flag are per thread, so arming,
 * allocating and asking must happen on the same thread.
 */
#include "tests/rigs/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t failAtLeast = 0;  // 0: nothing armed
thread_local bool failed = false;

void* Allocate(std::size_t size) {
  // Armed with 1000, a request for 999 bytes goes to malloc and one for 1000 throws. It stays
  // armed afterwards, so a retry fails too.
  if (failAtLeast != 0 && size >= failAtLeast) {
    failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace TestRigs {

void FailAllocationsOfAtLeast(std::size_t size) {
  failAtLeast = size;
  failed = false;
}

bool AllocationFailed() {
  failAtLeast = 0;
  return failed;
}

}  // namespace TestRigs

// Every plain form, so that what one form allocates another form may free (the sanitizers check
// that allocation and release match).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// An exception leaving a noexcept function would end the program, so the failure becomes null
// here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
