/*
 * Lends out libcurl easy handles, at most the capacity at a time, and blocks borrowers while none
 * may be lent. Borrowing takes an idle handle or creates one; the BorrowedHandle around it gives
 * it back, reset, when destroyed or assigned over. A drain holds new borrowers until every lent
 * handle is back. The count, drain flag and idle list change only under one mutex, and waiters are
 * notified after it is released.
 */
#include "qel/curl_pool.h"

#include <curl/curl.h>

#include <cstdint>
#include <stdexcept>

#include "core/common/unix/mutex.h"
#include "enterprise/common/http/shared/curl_shared.h"
#include "qel/curl.h"
#include "qel/log.h"

namespace Qel {

void CURLEasyHandlePool::HandleDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

namespace {

// The pool's state in its log lines.
struct LogState {
  int borrowed;
  unsigned capacity;
  bool draining;
};

std::ostream& operator<<(std::ostream& out, const LogState& state) {
  out << "(" << state.borrowed << "/" << state.capacity << " handles are borrowed";
  return out << (state.draining ? " (draining))" : ")");
}

}  // namespace

class CURLEasyHandlePool::Impl {
 public:
  explicit Impl(unsigned capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("CURLEasyHandlePool: pool capacity must be greater than zero");
    Log(QEL_LOG_INFO, "CURLEasyHandlePool: pool is created with capacity of ", capacity, " handles");
  }

  Handle Borrow() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return borrowed_ < static_cast<std::int32_t>(capacity_) && !draining_; });
    // The slot is taken before the handle exists, so threads that borrow while the lock is
    // released for the creation cannot exceed the capacity.
    ++borrowed_;
    const LogState state{borrowed_, capacity_, false};
    if (!idle_.empty()) {
      Handle handle = std::move(idle_.back());
      idle_.pop_back();
      Log(QEL_LOG_DEBUG, "CURLEasyHandlePool: cURL handle ", handle.get(), " is borrowed from the pool ", state);
      WarnWhenExhausted(state);
      return handle;
    }
    lock.unlock();

    Handle handle(CurlShared::NewEasyHandle());
    if (!handle) {
      // Gives the reserved slot back. It may be the last one a drain waits for, so the drain must
      // end here too, or its waiters would sleep on.
      lock.lock();
      --borrowed_;
      bool wakeAll = false;
      if (draining_ && borrowed_ == 0) {
        draining_ = false;
        wakeAll = true;
      }
      const bool wakeOne = !draining_ && !wakeAll;
      lock.unlock();
      if (wakeAll) available_.notify_all();
      if (wakeOne) available_.notify_one();
      throw Curl::Exception(CURLE_FAILED_INIT, "CURLEasyHandlePool: failed to allocate new cURL handle");
    }
    Log(QEL_LOG_DEBUG, "CURLEasyHandlePool: new cURL handle ", handle.get(), " is created and borrowed from the pool ",
        state);
    WarnWhenExhausted(state);
    CurlShared::ResetEasyHandle(handle.get());
    return handle;
  }

  void GiveBack(Handle handle) {
    // No option, callback or header list of the last request survives.
    CurlShared::ResetEasyHandle(handle.get());
    void* const address = handle.get();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.push_back(std::move(handle));
    --borrowed_;
    const char* notify = " (notify one)";
    bool drainEnded = false;
    // With 3 handles lent, the returns that leave 2 and 1 wake nobody, since waiters cannot pass
    // during a drain; the one that leaves 0 ends it and wakes all.
    if (draining_) {
      if (borrowed_ == 0) {
        draining_ = false;
        drainEnded = true;
        notify = " (notify all)";
      } else {
        notify = " (notify none)";
      }
    }
    Log(QEL_LOG_DEBUG, "CURLEasyHandlePool: cURL handle ", address, " is returned to the pool", notify, " ",
        LogState{borrowed_, capacity_, draining_});
    if (drainEnded) Log(QEL_LOG_INFO, "CURLEasyHandlePool: draining is completed");
    const bool wakeOne = !draining_ && !drainEnded;
    lock.unlock();
    if (drainEnded) available_.notify_all();
    if (wakeOne) available_.notify_one();
  }

  void RequestDrain() {
    MutexLocker lock(mutex_);
    // With nothing lent, no return would come to end the drain, and borrowers would block for
    // good.
    if (borrowed_ == 0 || draining_) return;
    draining_ = true;
    Log(QEL_LOG_INFO, "CURLEasyHandlePool: draining is requested ", LogState{borrowed_, capacity_, false});
  }

  bool Draining() const {
    MutexLocker lock(mutex_);
    return draining_;
  }

 private:
  // Reads only the snapshot and the constant capacity, so it may run with or without the lock.
  void WarnWhenExhausted(const LogState& state) const {
    if (state.borrowed == static_cast<std::int32_t>(capacity_))
      Log(QEL_LOG_WARN, "CURLEasyHandlePool: pool capacity exhausted ", state);
  }

  const unsigned capacity_;
  std::int32_t borrowed_ = 0;
  bool draining_ = false;
  // Filled only by returns; a handle is created only when this is empty, so idle and lent ones
  // together stay within the capacity.
  std::deque<Handle> idle_;
  std::condition_variable available_;
  mutable std::mutex mutex_;
};

CURLEasyHandlePool::BorrowedHandle::BorrowedHandle(Handle handle, std::weak_ptr<Impl> pool)
    : handle_(std::move(handle)), pool_(std::move(pool)) {}

CURLEasyHandlePool::BorrowedHandle& CURLEasyHandlePool::BorrowedHandle::operator=(BorrowedHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far must go back first; overwriting it would leave its slot counted as
    // lent.
    GiveBack();
    handle_ = std::move(other.handle_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

CURLEasyHandlePool::BorrowedHandle::~BorrowedHandle() { GiveBack(); }

void CURLEasyHandlePool::BorrowedHandle::GiveBack() {
  if (!handle_) return;
  // The weak pointer does not keep the pool alive; once locked, it does until the return is done.
  if (std::shared_ptr<Impl> pool = pool_.lock()) {
    pool->GiveBack(std::move(handle_));
    return;
  }
  Log(QEL_LOG_WARN, "BorrowedHandle: origin pool has already been destroyed; cURL handle ", handle_.get(),
      " will be cleaned up");
  handle_.reset();
}

CURLEasyHandlePool::CURLEasyHandlePool(unsigned capacity) : impl_(std::make_shared<Impl>(capacity)) {}

CURLEasyHandlePool::BorrowedHandle CURLEasyHandlePool::Borrow() { return BorrowedHandle(impl_->Borrow(), impl_); }

void CURLEasyHandlePool::RequestDrain() { impl_->RequestDrain(); }

bool CURLEasyHandlePool::Draining() const { return impl_->Draining(); }

}  // namespace Qel
