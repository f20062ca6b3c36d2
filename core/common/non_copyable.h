/*
 * Takes implicit copying away from derived classes; the protected constructor and destructor keep
 * it from standing alone.
 */
#ifndef CORE_COMMON_NON_COPYABLE_H
#define CORE_COMMON_NON_COPYABLE_H

namespace Common {

class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace Common

#endif
