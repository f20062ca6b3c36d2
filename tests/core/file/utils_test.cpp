/*
 * Checks stream copying, the flag calls on folders and files, and the clock. CountingInput serves
 * bytes from a string and logs the requested sizes, which shows when SimpleCopyFile stops reading;
 * FlagFolder logs the control codes and names that GetMacFlags and SetMacFlags send. Kernel
 * failures come from real descriptors. Errors must end up in the return value and be gone from the
 * stream or folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_file.h"
#include "core/file/utils.h"
#include "tests/support/test_support.h"

namespace {

// An input that records the size of every read it is asked for.
class CountingInput : public i_file {
 public:
  explicit CountingInput(std::string data) : data_(std::move(data)) {}
  // The end of the data is reported as done == 0 without an error. position_ never passes the
  // size, so the subtraction cannot wrap. A request made while an error is set is still logged but
  // delivers nothing.
  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    asked.push_back(size);
    done = 0;
    if (HasError()) return;
    done = std::min(size, data_.size() - position_);
    std::copy_n(data_.data() + position_, done, static_cast<char*>(buffer));
    position_ += done;
  }
  std::vector<std::size_t> asked;

 private:
  std::string data_;
  std::size_t position_ = 0;
};

std::string Content(const Common::MemoryFile& file) {
  const auto view = file.GetData();
  // A file without data may give a null pointer, which must not reach the string constructor.
  return view.data ? std::string(reinterpret_cast<const char*>(view.data), view.size) : std::string();
}

TEST(SimpleCopyFile, CopiesUntilAShortRead) {
  std::string data(100000, '\0');
  // i * 7 alone repeats every 256 bytes, so both copy chunks would begin alike. The second term
  // shifts them: byte 0 is 0, byte 65536 is 261 mod 256 = 5, and a chunk written twice or out of
  // place is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  CountingInput in(data);
  std::unique_ptr<Common::MemoryFile> out{CreateMemoryFile()};
  long long copied = -1;
  EXPECT_TRUE(SimpleCopyFile(&in, out.get(), copied, 0x10000).IsSuccess());
  EXPECT_EQ(copied, 100000);
  EXPECT_EQ(Content(*out), data);
  // 65 536, then 34 464 bytes, and no third read.
  EXPECT_EQ(in.asked, (std::vector<std::size_t>{0x10000, 0x10000}));

  CountingInput empty("");
  std::unique_ptr<Common::MemoryFile> none{CreateMemoryFile()};
  EXPECT_TRUE(SimpleCopyFile(&empty, none.get(), copied, 16).IsSuccess());
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(none->Size(), 0);

  // A whole buffer is followed by one more read, which finds the end.
  CountingInput exact(std::string(32, 'e'));
  EXPECT_TRUE(SimpleCopyFile(&exact, none.get(), 16).IsSuccess());
  // The three reads deliver 16, 16 and 0 bytes.
  EXPECT_EQ(exact.asked.size(), 3u);
  EXPECT_EQ(Content(*none), std::string(32, 'e'));
}

TEST(SimpleCopyFile, FailuresAreReturnedAndResetOnTheStream) {
  long long copied = -1;
  std::unique_ptr<Common::MemoryFile> out{CreateMemoryFile()};
  // copied starts at -1, so the 0 below shows that the count is set even when the copy fails at
  // once.
  Common::Error e = SimpleCopyFile(nullptr, out.get(), copied, 16);
  EXPECT_EQ(e.GetCode(), FileError::ReadError);
  EXPECT_EQ(e.GetText(), u"Error occurred while reading the file.");
  EXPECT_STREQ(e.GetLocation().function, "SimpleCopyFile");
  EXPECT_STREQ(e.GetLocation().file, "core/file/utils.cpp");
  EXPECT_EQ(copied, 0);
  CountingInput in("abc");
  e = SimpleCopyFile(&in, nullptr, 16);
  EXPECT_EQ(e.GetCode(), FileError::WriteError);
  EXPECT_EQ(e.GetText(), u"Error occurred while writing to the file.");

  // The kernel refuses: reading a folder, writing to a full device.
  TestSupport::TempDir dir;
  // A folder can be opened for reading, but read() on it fails, so the error arises inside the
  // copy.
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  posix_base_file source(folder);
  e = SimpleCopyFile(&source, out.get(), copied, 16);
  EXPECT_EQ(e.GetCode(), FileError::ReadError);
  EXPECT_FALSE(source.HasError());
  ::close(folder);

  // /dev/full opens normally and refuses each write with ENOSPC, which must arrive as DiskFull.
  // The count stays 0 although input was read, since only written bytes count.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  posix_base_file sink(full);
  CountingInput some(std::string(40, 's'));
  e = SimpleCopyFile(&some, &sink, copied, 16);
  EXPECT_EQ(e.GetCode(), FileError::DiskFull);
  EXPECT_EQ(copied, 0);
  EXPECT_FALSE(sink.HasError());
  ::close(full);
}

// A folder that answers the entry-flag codes the way a BSD system would.
class FlagFolder : public o_dir {
 public:
  o_file* OpenO(const char16_t*, bool) override { return nullptr; }
  void Remove(const char16_t*) override {}
  void Rename(const char16_t*, const char16_t*) override {}
  void CreateDir(const char16_t*, const file_access_internals*) override {}
  void RemoveDir(const char16_t*) override {}
  o_file* CreateO(const char16_t*, bool, const file_access_internals*) override { return nullptr; }
  o_dir* OpenDirO(const char16_t*) override { return nullptr; }
  o_dir* OpenDirOfFileO(const char16_t*&) override { return nullptr; }

  // The code and the name are logged before anything is decided, so refused calls appear in the
  // lists too. Bit 31 in the flags triggers the refusal: 0x8002 is stored, while 0x80000000 sets
  // an error and leaves stored as it was.
  void IOCTL(ioctl_argument& argument) override {
    codes.push_back(argument.code);
    auto& record = static_cast<ioctl_entry_flags&>(argument);
    names.push_back(record.name);
    if (argument.code == ControlCode::GetEntryFlags) {
      EXPECT_EQ(record.flags, 0u) << "0 on entry";
      record.flags = stored;
      LastError = Common::Success;
    } else if (argument.code == ControlCode::SetEntryFlags) {
      if (record.flags & 0x80000000u)
        LastError = FileError::Make(COMMON_LINE_TAG, FileError::RestoreError);
      else
        stored = record.flags, LastError = Common::Success;
    } else {
      o_dir::IOCTL(argument);
    }
  }

  std::vector<std::uint64_t> codes;
  std::vector<std::u16string> names;
  std::uint32_t stored = 0x20;
};

TEST(FileFlags, FolderCodesCarryTheNameAndTheFlags) {
  FlagFolder folder;
  unsigned flags = 77;
  EXPECT_TRUE(GetMacFlags(&folder, u"entry", flags).IsSuccess());
  EXPECT_EQ(flags, 0x20u);
  EXPECT_TRUE(SetMacFlags(&folder, u"other", 0x8002u).IsSuccess());
  EXPECT_EQ(folder.stored, 0x8002u);
  Common::Error e = SetMacFlags(&folder, u"x", 0x80000000u);
  EXPECT_EQ(e.GetCode(), FileError::RestoreError);
  EXPECT_FALSE(folder.HasError()) << "the error is taken from the folder";
  // The codes are written out as numbers, so a change of the constants in ControlCode fails here.
  // The order is one get, then two sets, the refused one included.
  EXPECT_EQ(folder.codes, (std::vector<std::uint64_t>{0x4E464D47, 0x4E464D53, 0x4E464D53}));
  EXPECT_EQ(folder.names, (std::vector<std::u16string>{u"entry", u"other", u"x"}));
}

TEST(FileFlags, AnObjectWithoutTheCodeAnswersNotSupported) {
  std::unique_ptr<Common::MemoryFile> file{CreateMemoryFile()};
  // Even setting 0 fails when the object does not know the code.
  Common::Error e = SetMacFlags(file.get(), 0);
  EXPECT_EQ(e.GetCode(), FileError::Unsupported);
  EXPECT_FALSE(file->HasError());
}

TEST(CurrentTime, FollowsTheWallClock) {
  const long long before = CurrentTime();
  // Seconds followed by three digits of the nanoseconds give milliseconds since 1970, the unit
  // expected of CurrentTime. The date is taken between two calls, so it must lie between their
  // results; a clock set back in the meantime would break this.
  const long long date = std::stoll(TestSupport::RunCommand("date +%s%3N"));
  const long long after = CurrentTime();
  EXPECT_LE(before, date);
  EXPECT_LE(date, after);
  EXPECT_LE(before, after);
}

}  // namespace
