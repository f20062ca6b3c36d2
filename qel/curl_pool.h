#ifndef QEL_CURL_POOL_H
#define QEL_CURL_POOL_H

// A pool of libcurl easy handles: lends up to a fixed number at a time, reuses returned ones (the last
// returned first, for its connection and TLS caches), and can drain: block new loans until every lent
// handle is back.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace Qel {

class CURLEasyHandlePool {
 public:
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, HandleDeleter>;

  class Impl;

  // A lent handle, given back (reset) to its pool when destroyed, or cleaned up when the pool is gone.
  class BorrowedHandle {
   public:
    BorrowedHandle(Handle handle, std::weak_ptr<Impl> pool);
    BorrowedHandle(BorrowedHandle&&) noexcept = default;
    BorrowedHandle& operator=(BorrowedHandle&& other) noexcept;
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;
    ~BorrowedHandle();

    operator void*() const { return handle_.get(); }

   private:
    void GiveBack();

    Handle handle_;
    std::weak_ptr<Impl> pool_;
  };

  // Throws std::invalid_argument for a capacity of 0.
  explicit CURLEasyHandlePool(unsigned capacity);

  // Waits while the capacity is lent or a drain runs; throws Curl::Exception when no handle can be made.
  BorrowedHandle Borrow();
  // Starts a drain when a handle is lent.
  void RequestDrain();
  bool Draining() const;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace Qel

#endif
