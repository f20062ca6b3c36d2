#include "qel/curl_pool.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/core/common/unix/thread_probe.h"
#include "tests/qel/log_capture.h"

namespace {

using Pool = Qel::CURLEasyHandlePool;
using LockTest::Worker;

std::string Address(void* handle) {
  std::ostringstream out;
  out << handle;
  return out.str();
}

TEST(CURLEasyHandlePool, CapacityMustBeAboveZero) {
  try {
    Pool pool(0);
    FAIL() << "made";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CURLEasyHandlePool: pool capacity must be greater than zero");
  }
}

TEST(CURLEasyHandlePool, BorrowBlocksAtCapacityAndResumesOnReturn) {
  LogCapture log(QEL_LOG_DEBUG);
  Pool pool(1);
  std::optional<Pool::BorrowedHandle> first(pool.Borrow());
  void* const handle = *first;
  ASSERT_NE(handle, nullptr);

  Worker worker;
  void* second = nullptr;
  EXPECT_FALSE(worker.Start([&] { second = pool.Borrow(); })) << "the second borrow waits";
  first.reset();
  worker.Finish();
  EXPECT_EQ(second, handle) << "the returned handle is lent again";

  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "level=inf; message=CURLEasyHandlePool: pool is created with capacity of 1 handles");
  EXPECT_EQ(lines[1], "level=dbg; message=CURLEasyHandlePool: new cURL handle " + Address(handle) +
                          " is created and borrowed from the pool (1/1 handles are borrowed)");
  EXPECT_EQ(lines[2], "level=warn; message=CURLEasyHandlePool: pool capacity exhausted (1/1 handles are borrowed)");
  EXPECT_EQ(lines[3], "level=dbg; message=CURLEasyHandlePool: cURL handle " + Address(handle) +
                          " is returned to the pool (notify one) (0/1 handles are borrowed)");
  EXPECT_EQ(lines[4], "level=dbg; message=CURLEasyHandlePool: cURL handle " + Address(handle) +
                          " is borrowed from the pool (1/1 handles are borrowed)");
}

TEST(CURLEasyHandlePool, LastReturnedIsLentFirstAndComesBackReset) {
  Pool pool(3);
  void* a;
  void* b;
  {
    Pool::BorrowedHandle first = pool.Borrow();
    Pool::BorrowedHandle second = pool.Borrow();
    a = first;
    b = second;
    ASSERT_NE(a, b);
    static int marker;
    ASSERT_EQ(curl_easy_setopt(static_cast<void*>(second), CURLOPT_PRIVATE, &marker), CURLE_OK);
    Pool::BorrowedHandle moved(std::move(second));
    EXPECT_EQ(static_cast<void*>(second), nullptr);
  }  // `moved` (b) goes back after `first` (a)
  Pool::BorrowedHandle again = pool.Borrow();
  EXPECT_EQ(static_cast<void*>(again), a);
  Pool::BorrowedHandle other = pool.Borrow();
  EXPECT_EQ(static_cast<void*>(other), b);
  void* stored = &stored;
  ASSERT_EQ(curl_easy_getinfo(static_cast<void*>(other), CURLINFO_PRIVATE, &stored), CURLE_OK);
  EXPECT_EQ(stored, nullptr) << "no option of the last request survives";
}

TEST(CURLEasyHandlePool, DrainBlocksBorrowsUntilEveryHandleIsBack) {
  LogCapture log(QEL_LOG_DEBUG);
  Pool pool(4);
  pool.RequestDrain();
  EXPECT_FALSE(pool.Draining()) << "nothing lent: no drain";
  EXPECT_EQ(log.Lines().size(), 1u) << "and no log line";

  std::optional<Pool::BorrowedHandle> a(pool.Borrow());
  std::optional<Pool::BorrowedHandle> b(pool.Borrow());
  const std::string addressA = Address(*a);
  const std::string addressB = Address(*b);
  log.lines.clear();
  pool.RequestDrain();
  EXPECT_TRUE(pool.Draining());

  Worker worker;
  std::optional<Pool::BorrowedHandle> late;
  EXPECT_FALSE(worker.Start([&] { late.emplace(pool.Borrow()); })) << "borrowing waits during a drain";
  a.reset();
  EXPECT_TRUE(worker.StillBlocked()) << "one handle is still out";
  EXPECT_TRUE(pool.Draining());
  b.reset();
  worker.Finish();
  EXPECT_FALSE(pool.Draining());
  EXPECT_EQ(Address(*late), addressB);

  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "level=inf; message=CURLEasyHandlePool: draining is requested (2/4 handles are borrowed)");
  EXPECT_EQ(lines[1], "level=dbg; message=CURLEasyHandlePool: cURL handle " + addressA +
                          " is returned to the pool (notify none) (1/4 handles are borrowed (draining))");
  EXPECT_EQ(lines[2], "level=dbg; message=CURLEasyHandlePool: cURL handle " + addressB +
                          " is returned to the pool (notify all) (0/4 handles are borrowed)");
  EXPECT_EQ(lines[3], "level=inf; message=CURLEasyHandlePool: draining is completed");
  EXPECT_EQ(lines[4], "level=dbg; message=CURLEasyHandlePool: cURL handle " + addressB +
                          " is borrowed from the pool (1/4 handles are borrowed)");
}

TEST(CURLEasyHandlePool, HandleOutlivingItsPoolIsCleanedUp) {
  LogCapture log(QEL_LOG_WARN);
  std::optional<Pool> pool(std::in_place, 2);
  Pool::BorrowedHandle handle = pool->Borrow();
  const std::string address = Address(handle);
  pool.reset();
  log.lines.clear();
  { Pool::BorrowedHandle gone(std::move(handle)); }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"level=warn; message=BorrowedHandle: origin pool has already been "
                                                  "destroyed; cURL handle " +
                                                  address + " will be cleaned up"});
}

TEST(CURLEasyHandlePool, SixteenThreadsShareFourHandles) {
  Pool pool(4);
  std::mutex mutex;
  std::set<void*> seen;
  std::set<void*> held;
  int most = 0;
  bool shared = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Pool::BorrowedHandle handle = pool.Borrow();
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen.insert(handle);
          shared = shared || !held.insert(handle).second;
          most = std::max(most, static_cast<int>(held.size()));
        }
        // The holder uses its handle alone.
        ASSERT_EQ(curl_easy_setopt(static_cast<void*>(handle), CURLOPT_PRIVATE, &held), CURLE_OK);
        if (t == 0 && i % 20 == 0) pool.RequestDrain();
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(shared) << "a handle was lent twice at once";
  EXPECT_LE(most, 4);
  EXPECT_LE(seen.size(), 4u) << "no more handles than the capacity are ever made";
  EXPECT_FALSE(pool.Draining());
}

}  // namespace
