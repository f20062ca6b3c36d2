/*
 * Wraps descriptors of pipes, files and devices in posix_base_file and checks how results of
 * system calls become byte counts and errors. The three-argument Read and Write report how much
 * was moved and treat an early end as normal; the two-argument forms report an error when the
 * request is not met in full. A held LastError stops transfers, Truncate and Flush but not seeks,
 * which is why tests put Success back between steps. Failures of system calls keep the errno as
 * the reason inside the error.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/file/file_errors.h"
#include "core/file/unix/posix_file.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

// A descriptor closed with the test.
class Fd {
 public:
  // Takes over the descriptor. The tests declare it before the posix_base_file that uses the
  // number, so the file object is gone before the close.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A failed open is recorded but does not end the test; the -1 goes back to the caller, and Fd
// leaves negative values unclosed. O_CLOEXEC keeps the descriptor out of commands started during a
// test.
int Open(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) ADD_FAILURE() << "open " << path << ": " << errno;
  return fd;
}

void ExpectErrnoReason(const Common::Error& e, int value) {
  EXPECT_EQ(e.GetReason().GetCode(), Common::PosixErrorCode);
  EXPECT_EQ(e.GetReason().GetNumber("code"), static_cast<std::uint64_t>(value));
}

TEST(PosixBaseFile, ReadLoopsUntilTheWholeRequestIsIn) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd reader(ends[0]);
  // The thread gets its own copy of the write end and closes it itself. Ten pieces of 10 bytes
  // make up the 100 asked for.
  std::thread writer([w = ends[1]] {
    // Pieces with pauses, so that single reads return early.
    for (int i = 0; i < 10; ++i) {
      std::string piece(10, static_cast<char>('a' + i));
      EXPECT_EQ(::write(w, piece.data(), piece.size()), 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(w);
  });
  posix_base_file file(reader.get());
  std::string buffer(120, '\0');
  std::size_t done = 0;
  file.Read(buffer.data(), 100, done);
  // After the join the write end is closed, so the next Read meets the end of the pipe instead of
  // waiting for data.
  writer.join();
  EXPECT_EQ(done, 100u);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(buffer.substr(0, 100), std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c') +
                                       std::string(10, 'd') + std::string(10, 'e') + std::string(10, 'f') +
                                       std::string(10, 'g') + std::string(10, 'h') + std::string(10, 'i') +
                                       std::string(10, 'j'));
  // At the end of the data: nothing more, no error.
  file.Read(buffer.data(), 10, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.HasError());
}

TEST(PosixBaseFile, ShortReadAtTheEndOfAFile) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "thirty", std::string(30, 'x'));
  Fd fd(Open(dir / "thirty", O_RDONLY));
  posix_base_file file(fd.get());
  char buffer[100];
  std::size_t done = 0;
  file.Read(buffer, 100, done);
  EXPECT_EQ(done, 30u);
  EXPECT_FALSE(file.HasError());

  // Back to the start, so that the exact form fails on a partial transfer, 30 of 100 bytes, and
  // not on an empty one.
  file.Seek(0);
  file.Read(buffer, 100);
  EXPECT_EQ(file.LastError.GetCode(), FileError::EndOfFile);
}

TEST(PosixBaseFile, FullDeviceGivesAShortWriteAndTheExactFormReportsIt) {
  // Linux lets this device be opened for writing, but a write to it gives ENOSPC.
  Fd fd(Open("/dev/full", O_WRONLY));
  posix_base_file file(fd.get());
  std::size_t done = 99;
  file.Write("abc", 3, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.HasError()) << "ENOSPC ends the loop without an error";

  file.Write("abc", 3);
  EXPECT_EQ(file.LastError.GetCode(), FileError::DiskFull);
  EXPECT_EQ(file.LastError.GetText(), u"The disk is full.");
  EXPECT_STREQ(file.LastError.GetLocation().function, "Write");
}

TEST(PosixBaseFile, FileSizeLimitGivesAShortWrite) {
  TestSupport::TempDir dir;
  Fd fd(Open(dir / "limited", O_WRONLY | O_CREAT | O_TRUNC));
  // Past the limit the kernel sends SIGXFSZ; ignored, the write fails with EFBIG instead.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  int status = -1;
  // The trailing colon sets the soft limit alone and leaves the hard limit as it is, so the saved
  // value can be restored without privileges.
  RunCommand("prlimit --pid " + std::to_string(::getpid()) + " --fsize=4096:", &status);
  ASSERT_EQ(status, 0);

  posix_base_file file(fd.get());
  const std::string data(10000, 'q');
  std::size_t done = 0;
  file.Write(data.data(), data.size(), done);
  // Results are held in variables until the limit is lifted, since it covers the whole process and
  // would also hit test output sent to a regular file.
  const bool noError = !file.HasError();
  // Starts at offset 4096, where the first call stopped, so not one byte fits.
  file.Write(data.data(), data.size());
  const Common::Error exact = file.LastError;

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(done, 4096u);
  EXPECT_TRUE(noError);
  EXPECT_EQ(exact.GetCode(), FileError::DiskFull);
  EXPECT_EQ(RunCommand("stat -c %s " + ShellQuote(dir / "limited")), "4096\n");
}

TEST(PosixBaseFile, FailedTransfersCarryTheErrno) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "content");
  {
    Fd fd(Open(dir / "f", O_RDONLY));
    posix_base_file file(fd.get());
    std::size_t done = 99;
    file.Write("x", 1, done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file.LastError.GetCode(), FileError::WriteError);
    EXPECT_EQ(file.LastError.GetText(), u"Error occurred while writing to the file.");
    EXPECT_STREQ(file.LastError.GetLocation().function, "Write");
    EXPECT_STREQ(file.LastError.GetLocation().file, "core/file/unix/posix_file.cpp");
    ExpectErrnoReason(file.LastError, EBADF);

    // Truncating a file open for reading only fails too.
    file.LastError = Common::Success;
    // With the earlier error still held, Truncate would do nothing and the location would go on
    // naming Write. The errno is left unchecked; POSIX allows EBADF or EINVAL here.
    file.Truncate(0);
    EXPECT_EQ(file.LastError.GetCode(), FileError::WriteError);
    EXPECT_STREQ(file.LastError.GetLocation().function, "Truncate");
  }
  {
    Fd fd(Open(dir / "f", O_WRONLY));
    posix_base_file file(fd.get());
    char buffer[4];
    std::size_t done = 99;
    file.Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file.LastError.GetCode(), FileError::ReadError);
    EXPECT_STREQ(file.LastError.GetLocation().function, "Read");
    ExpectErrnoReason(file.LastError, EBADF);
  }
  EXPECT_EQ(TestSupport::ReadFile(dir / "f"), "content");
}

TEST(PosixBaseFile, ErrorStopsTransfersButNotSeeks) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "0123456789");
  Fd fd(Open(dir / "f", O_RDWR));
  posix_base_file file(fd.get());
  file.LastError = Common::Error(COMMON_LINE_TAG, FileError::ReadError, u"earlier");
  char buffer[4] = {};
  std::size_t done = 9;
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  file.Write("zz", 2, done);
  EXPECT_EQ(done, 0u);
  file.Truncate(2);
  file.Flush();
  EXPECT_EQ(file.LastError.GetText(), u"earlier");
  EXPECT_EQ(file.Seek(6), 6);
  EXPECT_EQ(file.SeekRel(-2), 4);
  EXPECT_EQ(file.SeekEnd(-1), 9);
  EXPECT_EQ(file.LastError.GetText(), u"earlier");
  EXPECT_EQ(TestSupport::ReadFile(dir / "f"), "0123456789");

  file.LastError = Common::Success;
  file.Seek(4);
  // "0123456789" becomes "0123zz6789" with the position at 6, and the cut to 8 bytes leaves
  // "0123zz67".
  file.Write("zz", 2);
  file.Truncate(8);
  file.Flush();
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(file.SeekRel(0), 6) << "Truncate leaves the position";
  EXPECT_EQ(TestSupport::ReadFile(dir / "f"), "0123zz67");
}

TEST(PosixBaseFile, FailedSeekReplacesTheErrorAndGivesZero) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "0123456789");
  Fd fd(Open(dir / "f", O_RDONLY));
  posix_base_file file(fd.get());
  file.Seek(3);
  file.LastError = Common::Error(COMMON_LINE_TAG, FileError::ReadError, u"earlier");
  // A seek runs despite the held error, and its own failure overwrites that error. The returned 0
  // looks like a seek to the start, so LastError is what tells the two apart.
  EXPECT_EQ(file.Seek(-5), 0);
  EXPECT_EQ(file.LastError.GetCode(), FileError::SeekError);
  EXPECT_EQ(file.LastError.GetText(), u"Error occurred while searching in the file.");
  EXPECT_STREQ(file.LastError.GetLocation().function, "Seek");
  ExpectErrnoReason(file.LastError, EINVAL);

  file.LastError = Common::Success;
  file.Seek(7);
  EXPECT_EQ(file.Size(), 10);
  EXPECT_EQ(file.SeekRel(0), 7) << "Size leaves the position";
  file.Rewind();
  EXPECT_EQ(file.SeekRel(0), 0);
}

TEST(PosixBaseFile, PipesCannotSeekOrSync) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd reader(ends[0]), writer(ends[1]);
  posix_base_file file(writer.get());
  EXPECT_EQ(file.SeekEnd(0), 0);
  EXPECT_EQ(file.LastError.GetCode(), FileError::SeekError);
  ExpectErrnoReason(file.LastError, ESPIPE);

  file.LastError = Common::Success;
  file.Flush();
  EXPECT_EQ(file.LastError.GetCode(), FileError::WriteError);
  EXPECT_STREQ(file.LastError.GetLocation().function, "Flush");
}

TEST(PosixBaseFile, SeekEndOnADescriptorThatIsNotOpen) {
  // Descriptors are handed out lowest number first, so a high start makes it unlikely that the
  // number found gets taken before the seek.
  int unused = 900;
  while (::fcntl(unused, F_GETFD) != -1) ++unused;
  posix_base_file file(unused);
  EXPECT_EQ(file.SeekEnd(0), 0);
  EXPECT_EQ(file.LastError.GetCode(), FileError::SeekError);
  EXPECT_STREQ(file.LastError.GetLocation().function, "SeekEnd");
  ExpectErrnoReason(file.LastError, EBADF);
}

}  // namespace
