/*
 * Checks the in-memory file against the kernel and against fixed expectations. The first test
 * sends one random script to a memory file and to a posix_base_file, then compares counts,
 * positions, sizes and bytes. The later tests cover what the script avoids, such as negative
 * positions, the size limit and a held error. LastError is the shared state: once set, it stops
 * transfers until a test puts Success back, so the order of calls and resets matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_file.h"
#include "tests/support/test_support.h"

namespace {

// Copies by length, so embedded zeros survive. The null pointer that GetData gives for a new file
// becomes an empty string.
std::string Content(const Common::MemoryFile& file) {
  const Common::MemoryFile::View view = file.GetData();
  return view.data ? std::string(reinterpret_cast<const char*>(view.data), view.size) : std::string();
}

// One script of random writes, reads, seeks and truncates, run on a memory file and on a real file:
// every result and the final content must be what the kernel gave.
TEST(MemoryFile, ScriptAgreesWithTheKernel) {
  TestSupport::TempDir dir;
  const std::string path = dir / "truth";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  posix_base_file real(fd);
  std::unique_ptr<Common::MemoryFile> memory{CreateMemoryFile()};
  ASSERT_TRUE(memory);

  // The fixed seed replays the same script on a rerun, so a failing step number can be reproduced.
  std::mt19937 random(20240611);
  // Gives 0 to n - 1. As a modulo it needs n above zero, which the added constants below ensure
  // even for an empty file.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int size = static_cast<int>(real.Size());
    switch (below(7)) {
      case 0:
      case 1: {
        std::string data(below(300), '\0');
        for (char& c : data) c = static_cast<char>('a' + below(26));
        std::size_t doneReal = 0, doneMemory = 0;
        real.Write(data.data(), data.size(), doneReal);
        memory->Write(data.data(), data.size(), doneMemory);
        EXPECT_EQ(doneMemory, doneReal);
        break;
      }
      case 2: {
        const std::size_t want = below(200);
        std::string a(want, '\0'), b(want, '\0');
        std::size_t doneReal = 0, doneMemory = 0;
        real.Read(a.data(), want, doneReal);
        memory->Read(b.data(), want, doneMemory);
        ASSERT_EQ(doneMemory, doneReal);
        EXPECT_EQ(b.substr(0, doneMemory), a.substr(0, doneReal));
        break;
      }
      case 3: {
        const long long to = below(size + 400);  // also past the end
        EXPECT_EQ(memory->Seek(to), real.Seek(to));
        break;
      }
      case 4: {
        const long long position = real.SeekRel(0);
        // Keeps the target at zero or above, because the real file reports an error for a negative
        // one and the check after the switch would end the test. At position 40 the step is -40 to
        // 259; at 500 it is -150 to 149.
        const long long by = below(300) - std::min<long long>(position, 150);
        EXPECT_EQ(memory->SeekRel(by), real.SeekRel(by));
        break;
      }
      case 5: {
        const long long by = below(200) - std::min(size, 100);
        EXPECT_EQ(memory->SeekEnd(by), real.SeekEnd(by));
        break;
      }
      case 6: {
        const long long to = below(size + 300);
        real.Truncate(to);
        memory->Truncate(to);
        break;
      }
    }
    ASSERT_FALSE(real.HasError());
    ASSERT_FALSE(memory->HasError());
    // A relative seek of zero reads the position without moving it. Compared here, a drift shows
    // at the step that caused it.
    ASSERT_EQ(memory->SeekRel(0), real.SeekRel(0));
    ASSERT_EQ(memory->Size(), real.Size());
  }
  EXPECT_EQ(Content(*memory), TestSupport::ReadFile(path));
  ::close(fd);
}

TEST(MemoryFile, WritePastTheEndFillsTheGapWithZeros) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  EXPECT_EQ(file->GetData().data, nullptr);
  EXPECT_EQ(file->GetData().size, 0u);
  file->Seek(10);
  std::size_t done = 0;
  file->Write("hello", 5, done);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(Content(*file), std::string(10, '\0') + "hello");
  EXPECT_EQ(file->SeekRel(0), 15);
  // Bytes of any value, zero included, are kept.
  file->Seek(2);
  // Overwrites bytes 2 and 3 inside the gap: 2 zeros, this pair, 6 zeros and "hello" still make 15
  // bytes.
  file->Write("\0\xff", 2);
  EXPECT_EQ(Content(*file), std::string(2, '\0') + std::string("\0\xff", 2) + std::string(6, '\0') + "hello");
}

TEST(MemoryFile, ReadAtTheEndGivesNothingAndTheExactFormReportsIt) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  file->Write("abc", 3);
  char buffer[8];
  std::size_t done = 9;
  EXPECT_EQ(file->SeekEnd(0), 3);
  file->Read(buffer, sizeof buffer, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->HasError());
  file->Read(buffer, 1);
  EXPECT_EQ(file->LastError.GetCode(), FileError::EndOfFile);

  // A position before the start reads nothing either.
  file->LastError = Common::Success;
  // Unlike posix_base_file, the memory file accepts a negative position and returns it, so the
  // random script has to stay clear of such targets.
  EXPECT_EQ(file->Seek(-1), -1);
  file->Read(buffer, sizeof buffer, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->HasError());
}

TEST(MemoryFile, WritesOutsideTheLimitMoveNothing) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  // The middle value is the limit itself: one byte written there would end at 0x40000001. At the
  // last one, position plus length no longer fits in a signed 64-bit number.
  for (long long position : {-1LL, 0x40000000LL, 0x7fffffffffffffffLL}) {
    SCOPED_TRACE(position);
    // The exact write of the previous pass leaves DiskFull behind, which would stop the transfers
    // of this one.
    file->LastError = Common::Success;
    file->Seek(position);
    std::size_t done = 9;
    file->Write("x", 1, done);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(file->HasError());
    file->Write("x", 1);
    EXPECT_EQ(file->LastError.GetCode(), FileError::DiskFull);
    EXPECT_EQ(file->Size(), 0);
  }
}

TEST(MemoryFile, TruncateCutsAndExtendsWithinTheLimit) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  file->Write("0123456789", 10);
  file->Truncate(4);
  EXPECT_EQ(Content(*file), "0123");
  EXPECT_EQ(file->SeekRel(0), 10) << "the position is not moved";
  // Growing again does not bring back the cut "45"; the two new bytes are zeros.
  file->Truncate(6);
  EXPECT_EQ(Content(*file), std::string("0123\0\0", 6));
  EXPECT_FALSE(file->HasError());

  for (long long size : {-1LL, 0x40000001LL}) {
    SCOPED_TRACE(size);
    file->Truncate(size);
    EXPECT_EQ(file->LastError.GetCode(), FileError::WriteError);
    EXPECT_EQ(file->LastError.GetText(), u"Error occurred while writing to the file.");
    EXPECT_STREQ(file->LastError.GetLocation().function, "Truncate");
    EXPECT_STREQ(file->LastError.GetLocation().file, "core/file/memfile.cpp");
    file->LastError = Common::Success;
  }
  EXPECT_EQ(file->Size(), 6);
}

TEST(MemoryFile, AnErrorStopsTransfersButNotSeeks) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  file->Write("abcdef", 6);
  file->LastError = Common::Error(COMMON_LINE_TAG, FileError::ReadError, u"earlier");
  std::size_t done = 9;
  char buffer[4];
  file->Seek(0);
  file->Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  file->Write("zz", 2, done);
  EXPECT_EQ(done, 0u);
  file->Truncate(1);
  EXPECT_EQ(file->SeekEnd(-2), 4);
  EXPECT_EQ(file->SeekRel(1), 5);
  EXPECT_EQ(file->LastError.GetText(), u"earlier");
  EXPECT_EQ(Content(*file), "abcdef");

  // What the interfaces leave to their defaults.
  file->LastError = Common::Success;
  file->Flush();
  EXPECT_FALSE(file->HasError());
  file->LockShared(0, 1, false);
  EXPECT_EQ(file->LastError.GetCode(), FileError::Unsupported);
  // Moves from 5 to 0 although the Unsupported error is still held.
  file->Rewind();
  EXPECT_EQ(file->SeekRel(0), 0);
}

}  // namespace
