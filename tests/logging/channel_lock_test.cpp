// The manager's channel lock: the re-entry the manager relies on, a writer among readers that keep
// coming, readers that take long sections in turns, and readers that wait inside their sections for
// other threads' sections while a writer waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "logging/channel_lock.h"
#include "tests/logging/helpers/channels.h"

namespace Logging {
namespace {

TEST(ChannelLockTest, ReadersReadAgainAndTheWriterReadsAndWritesAgain) {
  ChannelLock lock;
  lock.LockForReading();
  lock.LockForReading();
  EXPECT_EQ(lock.ReadsHeld(), 2);
  // A thread that holds only its own read sections may write.
  lock.LockForWriting();
  lock.LockForReading();
  lock.LockForWriting();
  EXPECT_EQ(lock.WritesHeld(), 2);
  EXPECT_EQ(lock.ReadsHeld(), 3);
  lock.UnlockAfterWriting();
  lock.UnlockAfterReading();
  lock.UnlockAfterWriting();
  EXPECT_EQ(lock.WritesHeld(), 0);
  lock.UnlockAfterReading();
  lock.UnlockAfterReading();
  EXPECT_EQ(lock.ReadsHeld(), 0);

  // Another thread sees it free.
  std::thread([&] {
    lock.LockForWriting();
    EXPECT_EQ(lock.ReadsHeld(), 0);
    lock.UnlockAfterWriting();
  }).join();
}

TEST(ChannelLockTest, WritersAndReadersExcludeEachOther) {
  ChannelLock lock;
  long shared = 0;  // changed by writers only, read by readers: ThreadSanitizer checks the exclusion
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        lock.LockForReading();
        const long seen = shared;
        EXPECT_EQ(seen % 2, 0);  // never half way through a write
        lock.UnlockAfterReading();
        ++reads;
      }
    });
  }
  LoggingTest::RunWithWatchdog([&] {
    while (reads.load() == 0) std::this_thread::yield();
    // At least 200 writes, and on until a reader got in between them: a writer that kept readers out
    // for good would meet the watchdog.
    const long before = reads.load();
    long writes = 0;
    for (; writes < 200 || reads.load() == before; ++writes) {
      lock.LockForWriting();
      ++shared;
      ++shared;
      lock.UnlockAfterWriting();
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(shared, 2 * writes);
  });
}

// Writers and readers at once, each checking shared "inside" marks when it enters and again before it
// leaves. In the first rows writer 0 writes from inside a read section of its own, as a handler that
// changes channels does, and one reader holds its sections longer than a writer's turn, so waiting
// writers keep opening moments for readers while others wait beside them. In the rows in turns two readers
// hold long sections in turns, each asking for its next section while the other is half way through
// its own, so that one of them is always inside: a waiting writer lets each of them in at most once.
// Some rows have reader 0 hold each section past the fallback's bounds, one past its last resort.
struct ExclusionRow {
  int writers;
  int handlerWriters;  // how many of the writers write from inside a read section of their own
  int readers;
  std::chrono::milliseconds held;  // how long reader 0 (taking turns: every reader) stays inside
  bool inTurns;
  long begunPerWait;  // at most this many reader sections begin while a write waits (0: not checked)
  ChannelLockTiming timing = ChannelLockTiming();
};

// A last resort shorter than the sections that readers hold, so that blocked readers are let in by it
// again and again beside the writers.
const ChannelLockTiming ShortLastResort{std::chrono::milliseconds(10), std::chrono::milliseconds(1),
                                        std::chrono::milliseconds(50), std::chrono::milliseconds(200)};

void PrintTo(const ExclusionRow& row, std::ostream* out) {
  *out << row.writers << " writers (" << row.handlerWriters << " in a handler), " << row.readers << " readers"
       << (row.inTurns ? " taking turns" : "");
}

class ChannelLockExclusionTest : public testing::TestWithParam<ExclusionRow> {};

TEST_P(ChannelLockExclusionTest, NoReaderBesideAWriterAndNoTwoWriters) {
  const ExclusionRow row = GetParam();
  constexpr auto RunFor = std::chrono::milliseconds(1500);
  ChannelLock lock(row.timing);
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<long> readerSawWriter{0};
  std::atomic<long> writerSawOther{0};
  std::atomic<bool> stop{false};
  std::atomic<int> turn{0};         // whose turn it is to ask for a read section (taking turns)
  std::atomic<long> begun{0};       // reader sections begun
  std::atomic<long> mostBegun{0};   // the most reader sections begun between a write request and its grant
  long shared = 0;  // written by writers only: ThreadSanitizer sees any read beside a write
  std::vector<std::atomic<long>> sections(row.readers + row.writers);

  LoggingTest::RunWithWatchdog([&] {
    std::vector<std::thread> threads;
    for (int r = 0; r < row.readers; ++r) {
      threads.emplace_back([&, r] {
        while (!stop) {
          if (row.inTurns) {
            while (turn.load() != r && !stop) std::this_thread::yield();
          }
          lock.LockForReading();
          ++begun;
          ++readersInside;
          if (writersInside.load() != 0) ++readerSawWriter;
          const long seen = shared;
          if (row.inTurns) {
            std::this_thread::sleep_for(row.held / 2);
            turn = (r + 1) % row.readers;
            std::this_thread::sleep_for(row.held / 2);
          } else if (r == 0) {
            std::this_thread::sleep_for(row.held);
          }
          if (writersInside.load() != 0 || shared != seen) ++readerSawWriter;
          --readersInside;
          lock.UnlockAfterReading();
          ++sections[r];
        }
      });
    }
    for (int w = 0; w < row.writers; ++w) {
      threads.emplace_back([&, w] {
        const bool inHandler = w < row.handlerWriters;
        const int ownReaders = inHandler ? 1 : 0;
        while (!stop) {
          if (inHandler) {
            lock.LockForReading();
            ++readersInside;
          }
          const long before = begun.load();
          lock.LockForWriting();
          // Every reader section begun so far has counted itself: none is inside now.
          const long during = begun.load() - before;
          long most = mostBegun.load();
          while (during > most && !mostBegun.compare_exchange_weak(most, during)) {
          }
          if (++writersInside != 1 || readersInside.load() != ownReaders) ++writerSawOther;
          ++shared;
          std::this_thread::yield();
          if (writersInside.load() != 1 || readersInside.load() != ownReaders) ++writerSawOther;
          --writersInside;
          lock.UnlockAfterWriting();
          if (inHandler) {
            --readersInside;
            lock.UnlockAfterReading();
          }
          ++sections[row.readers + w];
        }
      });
    }
    std::this_thread::sleep_for(RunFor);
    stop = true;
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(readerSawWriter.load(), 0);
  EXPECT_EQ(writerSawOther.load(), 0);
  // Nobody was shut out for the whole run.
  for (std::size_t i = 0; i < sections.size(); ++i) EXPECT_GT(sections[i].load(), 0) << "thread " << i;
  if (row.begunPerWait > 0) {
    EXPECT_LE(mostBegun.load(), row.begunPerWait);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelLockExclusionTest,
    testing::Values(ExclusionRow{1, 1, 8, std::chrono::milliseconds(2), false, 0},
                    ExclusionRow{2, 1, 8, std::chrono::milliseconds(2), false, 0},
                    ExclusionRow{3, 1, 8, std::chrono::milliseconds(2), false, 0},
                    ExclusionRow{4, 1, 8, std::chrono::milliseconds(2), false, 0},
                    ExclusionRow{1, 0, 2, std::chrono::milliseconds(30), true, 2},
                    ExclusionRow{2, 1, 2, std::chrono::milliseconds(30), true, 0},
                    // Reader 0 holds its section past the fallback's bounds, then past the last resort.
                    ExclusionRow{2, 1, 8, std::chrono::milliseconds(1200), false, 0},
                    ExclusionRow{3, 1, 8, std::chrono::milliseconds(1200), false, 0},
                    ExclusionRow{4, 1, 8, std::chrono::milliseconds(1200), false, 0},
                    ExclusionRow{4, 1, 8, std::chrono::milliseconds(10500), false, 0},
                    // The same past a short last resort, and readers taking turns past it.
                    ExclusionRow{2, 1, 8, std::chrono::milliseconds(300), false, 0, ShortLastResort},
                    ExclusionRow{4, 1, 8, std::chrono::milliseconds(300), false, 0, ShortLastResort},
                    ExclusionRow{2, 1, 3, std::chrono::milliseconds(300), true, 0, ShortLastResort},
                    ExclusionRow{3, 0, 3, std::chrono::milliseconds(300), true, 0, ShortLastResort}),
    [](const testing::TestParamInfo<ExclusionRow>& info) {
      const ExclusionRow& row = info.param;
      return std::to_string(row.writers) + "Writers" + std::to_string(row.readers) + "Readers" +
             (row.inTurns ? "TakingTurns" : "") +
             (row.held >= std::chrono::seconds(1) ? "Holding" + std::to_string(row.held.count()) + "ms" : "") +
             (row.timing.stuck < ChannelLockTiming().stuck ? "PastAShortLastResort" : "");
    });

// A reader that waits, inside its section, for another thread that has yet to take its first read
// section: a waiting writer lets that thread in after a while instead of holding it back for ever.
TEST(ChannelLockTest, AWaitingWriterDoesNotHoldBackAReaderThatAnotherReaderWaitsFor) {
  ChannelLock lock;
  LoggingTest::RunWithWatchdog([&] {
    std::promise<void> firstRead;
    std::promise<void> secondRead;
    std::thread first([&] {
      lock.LockForReading();
      firstRead.set_value();
      secondRead.get_future().wait();  // held until the second reader got in
      lock.UnlockAfterReading();
    });
    firstRead.get_future().wait();
    std::thread writer([&] {
      lock.LockForWriting();
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();  // the writer waits for `first`
    std::thread second([&] {
      lock.LockForReading();
      secondRead.set_value();
      lock.UnlockAfterReading();
    });
    first.join();
    writer.join();
    second.join();
  });
}

// The same for a thread that has already taken a read section since the writer began to wait: the
// reader inside waits for its second one. A moment for every blocked reader after a while in which
// none left lets it in; without one, the three would wait for each other for ever.
TEST(ChannelLockTest, AWaitingWriterDoesNotHoldBackTheLaterSectionAReaderWaitsFor) {
  ChannelLock lock;
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<int> step{0};
    const auto await = [&](int value) {
      while (step.load() < value) std::this_thread::yield();
    };
    lock.LockForReading();
    std::thread writer([&] {
      lock.LockForWriting();
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    std::thread other([&] {
      for (int section = 0; section < 2; ++section) {
        await(2 * section + 1);
        lock.LockForReading();
        lock.UnlockAfterReading();
        step = 2 * section + 2;
      }
    });
    step = 1;
    await(2);
    step = 3;
    await(4);  // inside the read section taken first
    lock.UnlockAfterReading();
    other.join();
    writer.join();
  });
}

// Readers that take sections longer than the wait after which a writer lets in blocked readers that
// have left, in turns: each asks for its next section when the one before it is nearly through its
// own, so that one of them is always inside and readers leave further apart than that wait. The
// writer asks while reader 0 has just come in; counted are the sections begun between its request and
// its grant: one per thread at most, however long the readers would go on.
struct TurnsRow {
  int readers;
  bool writerReads;  // the writer asks from inside a read section of its own
};

void PrintTo(const TurnsRow& row, std::ostream* out) {
  *out << row.readers << " readers" << (row.writerReads ? ", the writer inside a read section" : "");
}

class ChannelLockTurnsTest : public testing::TestWithParam<TurnsRow> {};

TEST_P(ChannelLockTurnsTest, AWaitingWriterLetsEachThreadInOnce) {
  const TurnsRow row = GetParam();
  constexpr auto Held = std::chrono::milliseconds(1400);
  constexpr auto PassAt = std::chrono::milliseconds(1250);  // when the next reader asks
  // A lock that let them in again and again would keep the writer out for as long as they go on: the
  // readers stop after this many sections, and the count shows it.
  const long most = 2 * row.readers + 4;
  ChannelLock lock;
  std::atomic<int> turn{0};
  std::atomic<long> begun{0};
  std::atomic<bool> stop{false};
  long during = 0;
  LoggingTest::RunWithWatchdog([&] {
    std::vector<std::thread> readers;
    for (int r = 0; r < row.readers; ++r) {
      readers.emplace_back([&, r] {
        for (;;) {
          while (turn.load() != r && !stop) std::this_thread::yield();
          if (stop || begun.load() >= most) return;
          lock.LockForReading();
          ++begun;
          std::this_thread::sleep_for(PassAt);
          turn = (r + 1) % row.readers;
          std::this_thread::sleep_for(Held - PassAt);
          lock.UnlockAfterReading();
        }
      });
    }
    while (begun.load() == 0) std::this_thread::yield();
    if (row.writerReads) lock.LockForReading();
    const long before = begun.load();
    lock.LockForWriting();
    during = begun.load() - before;
    lock.UnlockAfterWriting();
    if (row.writerReads) lock.UnlockAfterReading();
    stop = true;
    for (auto& reader : readers) reader.join();
  });
  EXPECT_LE(during, row.readers);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelLockTurnsTest,
                         testing::Values(TurnsRow{2, false}, TurnsRow{3, false}, TurnsRow{2, true}),
                         [](const testing::TestParamInfo<TurnsRow>& info) {
                           return std::to_string(info.param.readers) + "Readers" +
                                  (info.param.writerReads ? "WriterInsideARead" : "");
                         });

// A reader that waits inside its section for another thread's third section while a writer waits: the
// writer lets that thread in again as long as the reader is inside. The reader was inside before the
// writer began to wait, or was let in after: before the other thread's first section, or while that
// section was inside. A section that keeps the writer waiting until the reader is in (and, in the last
// row, the other thread's first section) then leaves, so that only the reader is inside as the other
// thread asks again.
enum class WaitingReader { InsideBeforeTheWriter, LetInAfter, LetInWhileTheOtherIsInside };

class ChannelLockWaitingReaderTest : public testing::TestWithParam<WaitingReader> {};

TEST_P(ChannelLockWaitingReaderTest, TheOtherThreadsLaterSectionsAreLetIn) {
  const WaitingReader row = GetParam();
  constexpr int Sections = 3;
  ChannelLock lock;
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<bool> readerIn{false};
    std::atomic<bool> firstIn{false};
    std::atomic<bool> firstLeft{false};
    std::atomic<bool> otherIn{false};
    std::atomic<int> sections{0};
    const auto await = [](const std::atomic<bool>& flag) {
      while (!flag.load()) std::this_thread::yield();
    };
    const auto reader = [&] {
      lock.LockForReading();
      readerIn = true;
      while (sections.load() < Sections) std::this_thread::yield();
      lock.UnlockAfterReading();
    };
    // Keeps the writer waiting until the reader is in.
    const auto first = [&] {
      lock.LockForReading();
      firstIn = true;
      await(readerIn);
      lock.UnlockAfterReading();
      firstLeft = true;
    };
    const auto other = [&] {
      for (int section = 0; section < Sections; ++section) {
        lock.LockForReading();
        if (section == 0) {
          otherIn = true;
          if (row == WaitingReader::LetInWhileTheOtherIsInside) await(firstLeft);
        }
        ++sections;
        lock.UnlockAfterReading();
      }
    };
    const bool insideBefore = row == WaitingReader::InsideBeforeTheWriter;
    std::vector<std::thread> threads;
    threads.emplace_back(insideBefore ? std::function<void()>(reader) : std::function<void()>(first));
    await(insideBefore ? readerIn : firstIn);
    threads.emplace_back([&] {
      lock.LockForWriting();
      EXPECT_EQ(sections.load(), Sections);
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    if (row == WaitingReader::LetInWhileTheOtherIsInside) {
      threads.emplace_back(other);
      await(otherIn);
    }
    if (!insideBefore) {
      threads.emplace_back(reader);  // blocks, then comes in as a thread that has not left
      await(firstLeft);
    }
    if (row != WaitingReader::LetInWhileTheOtherIsInside) threads.emplace_back(other);
    for (auto& thread : threads) thread.join();
  });
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelLockWaitingReaderTest,
                         testing::Values(WaitingReader::InsideBeforeTheWriter, WaitingReader::LetInAfter,
                                         WaitingReader::LetInWhileTheOtherIsInside),
                         [](const testing::TestParamInfo<WaitingReader>& info) {
                           switch (info.param) {
                             case WaitingReader::InsideBeforeTheWriter:
                               return std::string("InsideBeforeTheWriter");
                             case WaitingReader::LetInAfter:
                               return std::string("LetInAfter");
                             case WaitingReader::LetInWhileTheOtherIsInside:
                               break;
                           }
                           return std::string("LetInWhileTheOtherIsInside");
                         });

// A reader that comes in as its thread's first section while a writer waits, after the other thread's
// first section was let in and has left, and then waits inside for that thread's later sections: the
// writer lets them in, also once the section that kept it waiting has left.
class ChannelLockFirstSectionTest : public testing::TestWithParam<int> {};

TEST_P(ChannelLockFirstSectionTest, TheOtherThreadsLaterSectionsAreLetIn) {
  const int later = GetParam();
  ChannelLock lock;
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<bool> firstIn{false};
    std::atomic<bool> firstLeft{false};
    std::atomic<bool> otherLeft{false};
    std::atomic<bool> readerIn{false};
    std::atomic<int> sections{0};
    const auto await = [](const std::atomic<bool>& flag) {
      while (!flag.load()) std::this_thread::yield();
    };
    // Keeps the writer waiting until the reader is in.
    std::thread first([&] {
      lock.LockForReading();
      firstIn = true;
      await(readerIn);
      lock.UnlockAfterReading();
      firstLeft = true;
    });
    await(firstIn);
    std::thread writer([&] {
      lock.LockForWriting();
      EXPECT_EQ(sections.load(), 1 + later);
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    std::thread other([&] {
      for (int section = 0; section <= later; ++section) {
        if (section == 1) await(firstLeft);
        lock.LockForReading();
        ++sections;
        lock.UnlockAfterReading();
        if (section == 0) otherLeft = true;
      }
    });
    await(otherLeft);
    std::thread reader([&] {
      lock.LockForReading();
      readerIn = true;
      while (sections.load() < 1 + later) std::this_thread::yield();
      lock.UnlockAfterReading();
    });
    for (std::thread* thread : {&first, &writer, &other, &reader}) thread->join();
  });
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelLockFirstSectionTest, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "LaterSections";
                         });

// A reader let in by the fallback after its thread had left, which then waits inside for another
// thread's later sections once every section that was inside when that thread was last let in has
// left: to the lock the last of readers that took turns, it is kept from waiting for good by the last
// resort, whatever other readers do meanwhile. In the second row a busy thread logs every 100-200 ms
// throughout (for eight times the last resort at most), each of its sections let in by the fallback.
struct StuckRow {
  const char* name;
  ChannelLockTiming timing;
  bool busy;
};

void PrintTo(const StuckRow& row, std::ostream* out) { *out << row.name; }

class ChannelLockStuckReaderTest : public testing::TestWithParam<StuckRow> {};

TEST_P(ChannelLockStuckReaderTest, TheOtherThreadsLaterSectionsAreLetIn) {
  const StuckRow row = GetParam();
  using Clock = std::chrono::steady_clock;
  constexpr int later = 3;
  // Beyond the last resort, for a loaded machine and the sanitizers.
  constexpr auto Margin = std::chrono::seconds(2);
  ChannelLock lock(row.timing);
  Clock::duration longestWait{};  // of the other thread's later sections
  long busySections = 0;
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<int> step{0};
    std::atomic<int> sections{0};
    std::atomic<bool> granted{false};
    const auto await = [&](int value) {
      while (step.load() < value) std::this_thread::yield();
    };
    std::thread busy;
    if (row.busy) {
      busy = std::thread([&] {
        std::minstd_rand random(7);
        const auto until = Clock::now() + 8 * row.timing.stuck;
        while (!granted && Clock::now() < until) {
          lock.LockForReading();
          ++busySections;
          lock.UnlockAfterReading();
          std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 101));
        }
      });
    }
    // Inside before the writer waits; leaves once the reader waits for the other thread.
    std::thread first([&] {
      lock.LockForReading();
      step = 1;
      await(5);
      lock.UnlockAfterReading();
    });
    await(1);
    // Inside before the writer waits too; leaves after the other thread's first section, asks again
    // and, let in by the fallback, waits for the other thread's later sections.
    std::thread reader([&] {
      lock.LockForReading();
      step = 2;
      await(3);
      lock.UnlockAfterReading();
      lock.LockForReading();
      step = 4;
      while (sections.load() < 1 + later) std::this_thread::yield();
      lock.UnlockAfterReading();
    });
    await(2);
    std::thread writer([&] {
      lock.LockForWriting();
      granted = true;
      EXPECT_EQ(sections.load(), 1 + later);
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    std::thread other([&] {
      lock.LockForReading();
      ++sections;
      lock.UnlockAfterReading();
      step = 3;
      await(4);
      step = 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int section = 0; section < later; ++section) {
        const auto asked = Clock::now();
        lock.LockForReading();
        longestWait = std::max(longestWait, Clock::now() - asked);
        ++sections;
        lock.UnlockAfterReading();
      }
    });
    for (std::thread* thread : {&first, &reader, &writer, &other}) thread->join();
    if (busy.joinable()) busy.join();
  });
  const auto ms = [](Clock::duration taken) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(taken).count();
  };
  EXPECT_LE(ms(longestWait), ms(row.timing.stuck + Margin));
  if (row.busy) {
    EXPECT_GT(busySections, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChannelLockStuckReaderTest,
    testing::Values(StuckRow{"Alone", ChannelLockTiming(), false},
                    StuckRow{"BesideABusyThread",
                             ChannelLockTiming{std::chrono::milliseconds(10), std::chrono::milliseconds(1),
                                               std::chrono::milliseconds(100), std::chrono::milliseconds(1000)},
                             true}),
    [](const testing::TestParamInfo<StuckRow>& info) { return std::string(info.param.name); });

// Readers whose sections overlap, one of them always inside, each asking again as it leaves, every
// section shorter than the last resort: a waiting writer lets each thread in about once and then gets
// in. The readers stop after a while, which a lock that kept letting them in would wait for.
struct OverlapRow {
  int threads;
  std::chrono::milliseconds held;   // each section
  std::chrono::milliseconds apart;  // between the threads' first sections
};

void PrintTo(const OverlapRow& row, std::ostream* out) {
  *out << row.threads << " threads, " << row.held.count() << " ms sections " << row.apart.count() << " ms apart";
}

class ChannelLockOverlapTest : public testing::TestWithParam<OverlapRow> {};

TEST_P(ChannelLockOverlapTest, TheWriterGetsInBesideSectionsThatEndWithinTheLastResort) {
  using Clock = std::chrono::steady_clock;
  const OverlapRow row = GetParam();
  const ChannelLockTiming timing{std::chrono::milliseconds(10), std::chrono::milliseconds(1),
                                 std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
  constexpr auto ReadersStopAfter = std::chrono::seconds(5);
  ChannelLock lock(timing);
  long waited = 0;  // milliseconds
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<bool> stop{false};
    std::atomic<bool> firstIn{false};
    const auto start = Clock::now();
    std::vector<std::thread> readers;
    for (int r = 0; r < row.threads; ++r) {
      readers.emplace_back([&, r] {
        std::this_thread::sleep_until(start + r * row.apart);
        while (!stop && Clock::now() - start < ReadersStopAfter) {
          lock.LockForReading();
          firstIn = true;
          std::this_thread::sleep_for(row.held);
          lock.UnlockAfterReading();
        }
      });
    }
    while (!firstIn) std::this_thread::yield();
    std::this_thread::sleep_for(row.apart / 2);
    const auto asked = Clock::now();
    lock.LockForWriting();
    waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
    lock.UnlockAfterWriting();
    stop = true;
    for (auto& reader : readers) reader.join();
  });
  // Each thread in about once, and a margin for a loaded machine.
  EXPECT_LT(waited, 2000);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelLockOverlapTest,
                         testing::Values(OverlapRow{4, std::chrono::milliseconds(150), std::chrono::milliseconds(100)},
                                         OverlapRow{3, std::chrono::milliseconds(150), std::chrono::milliseconds(75)}),
                         [](const testing::TestParamInfo<OverlapRow>& info) {
                           return std::to_string(info.param.threads) + "Threads";
                         });

// A thread that takes sections of another lock between its sections of this one still counts, for this
// lock, as having left its section: while a writer waits and readers that were inside leave one by one,
// this lock lets it in once, as it does a thread that takes no other lock.
class ChannelLockSecondLockTest : public testing::TestWithParam<bool> {};

TEST_P(ChannelLockSecondLockTest, AThreadThatLeftIsLetInOnceWhileReadersLeave) {
  const bool secondLock = GetParam();
  constexpr int Inside = 12;  // readers inside when the writer begins to wait
  constexpr auto Apart = std::chrono::milliseconds(50);  // how far apart they leave
  ChannelLock lock;
  ChannelLock other;
  long during = 0;
  LoggingTest::RunWithWatchdog([&] {
    std::atomic<int> in{0};
    std::atomic<int> released{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < Inside; ++r) {
      readers.emplace_back([&, r] {
        lock.LockForReading();
        ++in;
        while (released.load() <= r) std::this_thread::yield();
        lock.UnlockAfterReading();
      });
    }
    while (in.load() < Inside) std::this_thread::yield();
    std::atomic<bool> granted{false};
    std::thread writer([&] {
      lock.LockForWriting();
      granted = true;
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    std::thread thread([&] {
      while (!granted) {
        lock.LockForReading();
        if (!granted) ++during;
        lock.UnlockAfterReading();
        if (secondLock) {
          other.LockForReading();
          other.UnlockAfterReading();
        }
      }
    });
    for (int r = 0; r < Inside; ++r) {
      std::this_thread::sleep_for(Apart);
      released = r + 1;
    }
    for (auto& reader : readers) reader.join();
    writer.join();
    thread.join();
  });
  EXPECT_EQ(during, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelLockSecondLockTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AndASecondLock" : "OneLock");
                         });

// A reader that writes while another thread waits to write, which waits for that very read section:
// the reader goes first.
TEST(ChannelLockTest, AReaderWritesWhileAWriterWaitsForItsSection) {
  ChannelLock lock;
  LoggingTest::RunWithWatchdog([&] {
    lock.LockForReading();
    std::thread writer([&] {
      lock.LockForWriting();
      lock.UnlockAfterWriting();
    });
    while (lock.WaitingWriters() == 0) std::this_thread::yield();
    lock.LockForWriting();
    EXPECT_EQ(lock.WaitingWriters(), 1);
    lock.UnlockAfterWriting();
    lock.UnlockAfterReading();
    writer.join();
  });
  EXPECT_EQ(lock.WaitingWriters(), 0);
}

}  // namespace
}  // namespace Logging
