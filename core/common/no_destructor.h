#ifndef CORE_COMMON_NO_DESTRUCTOR_H
#define CORE_COMMON_NO_DESTRUCTOR_H

// The one rule for process-wide state that threads may still use while the program exits: it is made
// once and never destroyed. Static destructors run while other threads (a notification callback, a
// window's worker) may still look texts up, open files or intern strings; an object that is never
// destroyed cannot be used after its end. The memory goes with the process.
//
//   static Common::NoDestructor<std::map<int, Entry>> table;
//   table->emplace(...);
//
// A type whose constructor is constexpr stays constant-initialized, so it works before any
// constructor of the program has run.

#include <utility>

namespace Common {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  // Leaves the value alone.
  ~NoDestructor() {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  constexpr T& operator*() { return value_; }
  constexpr const T& operator*() const { return value_; }
  constexpr T* operator->() { return &value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr T* get() { return &value_; }
  constexpr const T* get() const { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace Common

#endif
