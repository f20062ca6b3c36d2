/*
 * Checks that one folder entry, be it a file, link, folder, FIFO or device, can be turned into
 * typed chunks and back through posix_dir's control codes. Restores are fed from stream files that
 * backup_chunks.py makes, or from chunks built in place, by way of MemorySource. Backups go into a
 * MemorySink, which is either saved and judged by the same script or handed straight to a
 * MemorySource for a round trip. Errors come back as a chain: the outer code says which operation
 * failed and its reason says why, so many tests look at both. Results are compared with what stat,
 * cmp and getfattr report, independently of the code under test.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/backup.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_dir.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

// Strips the whole run of trailing newlines, not just one, while newlines at the start or in the
// middle stay.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The format is put between single quotes as it is, so it must not contain one itself. Error
// output is merged into the result, so a missing file shows up as readable text in a failed
// comparison. The stat command does not follow links here, so a link is described as a link.
std::string Stat(const std::string& format, const std::string& path) {
  return Trimmed(RunCommand("stat -c '" + format + "' " + ShellQuote(path) + " 2>&1"));
}

// Uses lstat, so a dangling link counts as existing and a link is never taken for its target.
bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::string Script() { return TestSupport::Python() + " " + ShellQuote(TestSupport::SourcePath("tests/core/file/backup_chunks.py")); }

// The stream file of a case of backup_chunks.py; all cases are written at the first call.
std::string MakeCase(const std::string& name) {
  // Both statics are set up once, in this order, because the lambda below needs the folder. The
  // folder stays until the program ends, so returned paths remain usable in later tests.
  static TestSupport::TempDir cases;
  static const int status = [] {
    int result = -1;
    RunCommand(Script() + " make " + ShellQuote(cases.path()), &result);
    return result;
  }();
  // The status is remembered, so if the script failed, each test that asks for a case reports it
  // and not just the first.
  EXPECT_EQ(status, 0);
  const std::string path = cases / (name + ".chunks");
  EXPECT_TRUE(Exists(path)) << name;
  return path;
}

// --- chunk storage for the tests: u8 type, u64 length, payload ---

class TestBuffer : public backup_buffer {
 public:
  // A request for 100 bytes gets 103 bytes of storage with the payload at 3 to 102. Code that uses
  // data without adding offset would write or read three bytes too early, and the content
  // comparisons would show it.
  explicit TestBuffer(std::size_t size) : storage_(size + 3) {
    // Bytes begin a little into the storage, as a sink's own framing may want.
    data = storage_.data();
    offset = 3;
    length = size;
  }

 private:
  std::vector<unsigned char> storage_;
};

// Hands out heap buffers, and can be told to run out of memory at a chosen allocation.
class TestAllocator : public backup_buffer_allocator {
 public:
  backup_buffer* Allocate(std::size_t size) override {
    // Allocations are counted only while failAt is not negative. With failAt 2 the counts 0 and 1
    // pass, and the third request and all later ones get null.
    if (failAt >= 0 && allocations++ >= failAt) return nullptr;
    return new TestBuffer(size);
  }
  int failAt = -1;
  int allocations = 0;
};

// Collects a backup in memory as a list of chunk type and payload, in the order in which the
// streams were opened. The streams use the sink's allocator and append to its list, so the sink
// must outlive them.
class MemorySink : public file_backup_sink {
 public:
  class Stream : public file_backup_stream {
   public:
    // The stream remembers an index and not a reference to its chunk, because opening another
    // stream can make the vector move its elements.
    Stream(MemorySink& sink, std::size_t index) : file_backup_stream(sink.allocator), sink_(sink), index_(index) {}
    void Write(backup_buffer*& buffer) override {
      sink_.chunks[index_].second.append(reinterpret_cast<const char*>(buffer->data + buffer->offset), buffer->length);
      // Every other buffer is taken over.
      if (++sink_.writes % 2 == 0) {
        delete buffer;
        buffer = nullptr;
      }
    }

   private:
    MemorySink& sink_;
    std::size_t index_;
  };

  file_backup_stream* OpenStream(char type) override {
    // Null together with LastError is how a sink reports failure. The default of 0 for refuse lets
    // the chunk types used in these tests through.
    if (type == refuse) {
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::DiskFull);
      return nullptr;
    }
    chunks.emplace_back(type, std::string());
    return new Stream(*this, chunks.size() - 1);
  }

  // Writes each chunk as one type byte, eight length bytes with the lowest first, and the payload.
  // A payload of 300 bytes, 0x12C, gets the length bytes 2C 01 and six zeros. MemorySource's path
  // constructor and backup_chunks.py read this same layout, so the three must change together.
  void Save(const std::string& path) const {
    std::string out;
    for (const auto& chunk : chunks) {
      out += static_cast<char>(chunk.first);
      for (int i = 0; i < 8; ++i) out += static_cast<char>(static_cast<std::uint64_t>(chunk.second.size()) >> (8 * i));
      out += chunk.second;
    }
    TestSupport::WriteFile(path, out);
  }

  std::vector<char> Types() const {
    std::vector<char> types;
    for (const auto& chunk : chunks) types.push_back(chunk.first);
    return types;
  }

  TestAllocator allocator;
  std::vector<std::pair<char, std::string>> chunks;
  int writes = 0;
  char refuse = 0;
};

// Plays chunks back in order, from a list, from a saved stream file, or from nothing at all. It
// keeps its own copy of the payloads, so the sink they came from need not stay.
class MemorySource : public file_restore_source {
 public:
  MemorySource() = default;
  explicit MemorySource(const std::vector<std::pair<char, std::string>>& chunks) : chunks_(chunks) {}
  explicit MemorySource(const std::string& path) {
    const std::string data = TestSupport::ReadFile(path);
    std::size_t at = 0;
    // Nine bytes are the type and the length, so a tail shorter than that ends the reading. A
    // payload that is cut off is taken as far as it goes, since substr stops at the end of the
    // data.
    while (at + 9 <= data.size()) {
      std::uint64_t length = 0;
      // Goes from the highest byte down to undo Save's order: 01 then 2C gives 0x12C, which is
      // 300. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
      // upper bits.
      for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(data[at + 1 + i]);
      chunks_.emplace_back(data[at], data.substr(at + 9, length));
      at += 9 + length;
    }
  }

  i_file* NextChunk(char& type) override {
    // Null without an error marks the end of the chunks; type is left as it was.
    if (next_ == chunks_.size()) return nullptr;
    type = chunks_[next_].first;
    Common::MemoryFile* file = CreateMemoryFile();
    file->Write(chunks_[next_].second.data(), chunks_[next_].second.size());
    // Writing leaves the position at the end, so without the rewind the reader would find an empty
    // chunk.
    file->Rewind();
    ++next_;
    return file;
  }

 private:
  std::vector<std::pair<char, std::string>> chunks_;
  std::size_t next_ = 0;
};

// Records what the operation reports, and answers its questions from fields that a test sets
// beforehand.
class Callback : public backup_callback {
 public:
  void Progress(unsigned long long bytes) override { progress.push_back(bytes); }
  // Cancellation depends on how many Progress calls have arrived, not on bytes: 1 cancels once the
  // first block is reported, 0 would cancel from the start, and -1 never does.
  bool IsCanceled() override { return cancelAfter >= 0 && static_cast<int>(progress.size()) >= cancelAfter; }
  unsigned AskOnError(const Common::Error& error, const char16_t* path) override {
    asked.push_back(error);
    askedPaths.push_back(Common::ToUtf8(path));
    return answer;
  }

  std::vector<unsigned long long> progress;
  int cancelAfter = -1;
  unsigned answer = 0;
  std::vector<Common::Error> asked;
  std::vector<std::string> askedPaths;
};

// The restore of `name` in `folder` through the folder's control code; the folder's error, taken.
Common::Error Restore(posix_dir& folder, const char16_t* name, file_restore_source& source,
                      backup_callback* callback = nullptr, std::uint8_t flags = 0) {
  // The parameters carry raw pointers, so source, callback and name must live until IOCTL returns,
  // which they do because the call finishes here.
  ioctl_restore restore{};
  restore.code = ControlCode::Restore;
  restore.params = {&source, callback, flags};
  restore.name = name;
  folder.IOCTL(restore);
  // IOCTL has no return value and leaves its outcome in LastError. It is copied and then cleared
  // so that a folder used for several operations does not show an old error in the next one.
  Common::Error error = folder.LastError;
  folder.LastError = Common::Success;
  return error;
}

Common::Error RestoreCase(const TestSupport::TempDir& dir, const std::string& name, const std::string& streamPath,
                          backup_callback* callback = nullptr, std::uint8_t flags = 0) {
  posix_dir folder(dir.path());
  MemorySource source(streamPath);
  // The converted name is a temporary that lives until the end of this full expression, so its
  // pointer stays good for the whole restore. A new folder and source for each call keep one case
  // from affecting the next.
  return Restore(folder, Common::FromUtf8(name).c_str(), source, callback, flags);
}

// The backup of `name` of the folder (the folder itself when null) through the folder's control code.
Common::Error Backup(posix_dir& folder, const char16_t* name, MemorySink& sink, backup_callback* callback = nullptr,
                     std::uint32_t flags = 0) {
  // Declared outside the block because the control code gets only a raw pointer to it; the
  // identifier has to live until IOCTL is done.
  std::unique_ptr<file_identifier> id;
  if (name) {
    // The identifier comes from looking the name up, so a missing entry ends here with the
    // lookup's error and the backup code is never reached.
    std::unique_ptr<i_dir::iterator> it{folder.GetIterator(name)};
    if (!it) {
      Common::Error error = folder.LastError;
      folder.LastError = Common::Success;
      return error;
    }
    id.reset(it->GetIdentifier());
  }
  ioctl_backup backup{};
  backup.code = ControlCode::Backup;
  backup.params = {&sink, callback, flags};
  backup.entry = id.get();
  folder.IOCTL(backup);
  Common::Error error = folder.LastError;
  folder.LastError = Common::Success;
  return error;
}

// Adds the "user." prefix, so callers give the bare name. False is an expected answer on file
// systems without such attributes, and callers decide whether that matters.
bool SetUserAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return ::setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) == 0;
}

// A temporary folder on a memory file system, for attribute values larger than one disk block.
std::unique_ptr<TestSupport::TempDir> MemoryTempDir() {
  // The folder is created while TMPDIR points to /dev/shm, which is what places it there. Null
  // means there is no writable /dev/shm, and the caller then skips its test.
  if (::access("/dev/shm", W_OK) != 0) return nullptr;
  TestSupport::ScopedVariable tmp("TMPDIR", "/dev/shm");
  return std::make_unique<TestSupport::TempDir>();
}

// --- restore ---

TEST(Restore, SparseBlocksGiveTheDeclaredLength) {
  for (const char* name : {"sparse", "sparse_declared_length"}) {
    TestSupport::TempDir dir;
    Callback callback;
    const std::string stream = MakeCase(name);
    ASSERT_TRUE(RestoreCase(dir, "out", stream, &callback).IsSuccess()) << name;
    EXPECT_EQ(Stat("%s %F", dir / "out"), "65536 regular file") << name;
    int status = -1;
    RunCommand("cmp " + ShellQuote(dir / "out") + " " + ShellQuote(stream + ".expected"), &status);
    EXPECT_EQ(status, 0) << name;
    // One report of 100 for a file of 65536 bytes: the holes are not counted as progress.
    EXPECT_EQ(callback.progress, std::vector<unsigned long long>{100}) << name;
  }
}

TEST(Restore, DataRecordsSparseBlocksAndSkippedRecords) {
  for (const char* name : {"mixed_streams", "data_record"}) {
    TestSupport::TempDir dir;
    const std::string stream = MakeCase(name);
    ASSERT_TRUE(RestoreCase(dir, "out", stream).IsSuccess()) << name;
    EXPECT_EQ(TestSupport::ReadFile(dir / "out"), TestSupport::ReadFile(stream + ".expected")) << name;
  }
}

// The source returns null at its first call, and the entry must still be created, as an empty
// regular file.
TEST(Restore, AStreamWithoutChunksGivesAnEmptyFile) {
  TestSupport::TempDir dir;
  MemorySource source;
  posix_dir folder(dir.path());
  ASSERT_TRUE(Restore(folder, u"out", source).IsSuccess());
  EXPECT_EQ(Stat("%s %F", dir / "out"), "0 regular empty file");
}

TEST(Restore, AFileWithTimesPermissionsAndAttributes) {
  TestSupport::TempDir dir;
  const std::string stream = MakeCase("file_with_meta");
  Common::Error error = RestoreCase(dir, "out", stream);
  // The outer code says that the restore failed; only the reason tells a file system without user
  // attributes from a real fault. Just that one reason leads to a skip.
  if (error.IsError() && error.GetReason().GetCode() == FileError::Unsupported)
    GTEST_SKIP() << "the test folder's file system refuses user attributes";
  ASSERT_TRUE(error.IsSuccess()) << Common::ToUtf8(error.GetText());
  // The access time takes the modification time (looked at before anything reads the file).
  EXPECT_EQ(Stat("%a %.3Y %.3X", dir / "out"), "640 1600000000.123 1600000000.123");
  EXPECT_EQ(TestSupport::ReadFile(dir / "out"), "hello world");
  // The output of getfattr ends in a blank line, which sorting moves to the front; hence the
  // newline at the start of the expected text. Sorting also removes any dependence on the order in
  // which the system lists attributes.
  EXPECT_EQ(Trimmed(RunCommand("getfattr --absolute-names -d " + ShellQuote(dir / "out") + " | sort")),
            "\n# file: " + dir / "out" + "\nuser.comment=\"hello\"\nuser.empty=\"\"");
}

TEST(Restore, TimesAreIgnoredOnRequest) {
  TestSupport::TempDir dir;
  const std::string stream = MakeCase("file_with_meta");
  Common::Error error = RestoreCase(dir, "out", stream, nullptr, RestoreFlags::IgnoreTimes);
  if (error.IsError() && error.GetReason().GetCode() == FileError::Unsupported)
    GTEST_SKIP() << "the test folder's file system refuses user attributes";
  ASSERT_TRUE(error.IsSuccess());
  // Without the stored time the file has the time of its creation, which is not predictable, so
  // the test only rules out the stored one. The mode must still be applied.
  EXPECT_NE(Stat("%Y", dir / "out"), "1600000000");
  EXPECT_EQ(Stat("%a", dir / "out"), "640");
}

TEST(Restore, LinksFoldersAndNodes) {
  TestSupport::TempDir dir;
  struct Case {
    const char* name;
    const char* expected;  // stat's "%F %a"
  };
  std::vector<Case> cases = {{"link", "symbolic link 777"}, {"folder", "directory 750"}, {"fifo", "fifo 640"}};
  // Creating a character device needs privileges, so this case is added only for root.
  if (::geteuid() == 0) cases.push_back({"char_device", "character special file 600"});
  for (const Case& c : cases) {
    ASSERT_TRUE(RestoreCase(dir, c.name, MakeCase(c.name)).IsSuccess()) << c.name;
    EXPECT_EQ(Stat("%F %a", dir / c.name), c.expected) << c.name;
  }
  char target[64] = {0};
  // readlink writes no terminating zero. The zeroed array and the one byte held back supply it for
  // the comparison below.
  EXPECT_GT(::readlink((dir / "link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "some/target");
  if (::geteuid() == 0) {
    EXPECT_EQ(Stat("%Hr:%Lr", dir / "char_device"), "1:3");
  }
}

// The folder starts as 0700 and must end as 750 with its content untouched, so its metadata is
// applied to what is there. A link has no such merging: anything already under its name is an
// error.
TEST(Restore, AnExistingFolderIsReusedAndAnExistingEntryIsNotReplacedByALink) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  TestSupport::WriteFile(dir / "folder/inside", "kept");
  EXPECT_TRUE(RestoreCase(dir, "folder", MakeCase("folder")).IsSuccess());
  EXPECT_EQ(Stat("%a", dir / "folder"), "750");
  EXPECT_EQ(TestSupport::ReadFile(dir / "folder/inside"), "kept");

  TestSupport::WriteFile(dir / "link", "a file");
  Common::Error error = RestoreCase(dir, "link", MakeCase("link"));
  EXPECT_EQ(error.GetCode(), FileError::RestoreError);
  EXPECT_EQ(error.GetReason().GetCode(), FileError::AlreadyExists);
  EXPECT_EQ(TestSupport::ReadFile(dir / "link"), "a file") << "nothing was created, so nothing is removed";
}

// Three links stand where entries are to be restored: to a file, to nothing, and to a folder.
// Following them would overwrite the victim, create elsewhere/new, or change the mode of elsewhere
// from 700 to the stream's 750; each of these is checked.
TEST(Restore, NeverWritesThroughALinkInTheEntrysPlace) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
  TestSupport::WriteFile(dir / "elsewhere/victim", "keep");
  ASSERT_EQ(::symlink("elsewhere/victim", (dir / "file").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere/new", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (dir / "folder").c_str()), 0);

  for (const char* name : {"file", "dangling"}) {
    Common::Error error = RestoreCase(dir, name, MakeCase("file_with_meta"));
    EXPECT_EQ(error.GetCode(), FileError::RestoreError) << name;
    EXPECT_EQ(Stat("%F", dir / name), "symbolic link") << name;
  }
  EXPECT_EQ(TestSupport::ReadFile(dir / "elsewhere/victim"), "keep");
  EXPECT_FALSE(Exists(dir / "elsewhere/new"));

  Common::Error error = RestoreCase(dir, "folder", MakeCase("folder"));
  EXPECT_EQ(error.GetReason().GetCode(), FileError::AlreadyExists);
  EXPECT_EQ(Stat("%F", dir / "folder"), "symbolic link");
  EXPECT_EQ(Stat("%a", dir / "elsewhere"), "700");
}

TEST(Restore, DamagedStreamsFailAndLeaveNothingBehind) {
  TestSupport::TempDir dir;
  // The second value is the reason expected beneath RestoreError: EndOfFile where a record stops
  // too early, Corrupted where the content contradicts itself, Unsupported in one case.
  const std::pair<const char*, unsigned> cases[] = {
      {"out_of_order", FileError::Corrupted},           {"folder_after_file", FileError::Corrupted},
      {"chunk3_first", FileError::Unsupported},         {"device_without_rest", FileError::Corrupted},
      {"link_size_mismatch", FileError::Corrupted},     {"link_without_rest", FileError::Corrupted},
      {"huge_unix_record", FileError::Corrupted},       {"times_short", FileError::EndOfFile},
      {"stream_header_short", FileError::EndOfFile},    {"sparse_without_offset", FileError::Corrupted},
      {"attribute_header_short", FileError::EndOfFile}, {"attribute_value_huge", FileError::EndOfFile},
      {"attribute_name_short", FileError::EndOfFile},
      // Sparse blocks lie within the length the stream declares for the file.
      {"sparse_far", FileError::Corrupted},             {"sparse_undeclared", FileError::Corrupted},
      // A declared length beyond the data and the free space of the target's file system.
      {"declared_far", FileError::Corrupted},           {"final_block_far", FileError::Corrupted},
      {"tail_block_far", FileError::Corrupted},
      {"sparse_past_length", FileError::Corrupted},     {"final_block_past_length", FileError::Corrupted},
      {"length_declared_twice", FileError::Corrupted},  {"length_after_data", FileError::Corrupted},
      {"data_past_length", FileError::Corrupted},
      // A kind no backup writes is damage, not a reason to stop the program.
      {"unknown_kind", FileError::Corrupted},           {"unknown_kind_after_data", FileError::Corrupted},
  };
  // Few bytes are enough to name a far offset, so the size of a stream says nothing about the size
  // of the file it asks for.
  EXPECT_EQ(TestSupport::ReadFile(MakeCase("sparse_far")).size(), 37u);
  for (const auto& c : cases) {
    const std::string stream = MakeCase(c.first);
    Common::Error error = RestoreCase(dir, "out", stream);
    EXPECT_EQ(error.GetCode(), FileError::RestoreError) << c.first;
    EXPECT_STREQ(error.GetLocation().function, "PosixRestoreFile") << c.first;
    EXPECT_EQ(error.GetReason().GetCode(), c.second) << c.first << ": " << Common::ToUtf8(error.GetReason().GetText());
    // All cases share the folder and the name, so a file left behind would also disturb the next
    // case.
    EXPECT_FALSE(Exists(dir / "out")) << c.first;
  }
}

// Little-endian bytes of a number.
std::string Le(std::uint64_t value, int bytes) {
  // Lowest byte first: Le(300, 4) gives 2C 01 00 00.
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// Chunk 2 of a sparse file of `length` bytes with `data` at `offset`.
std::string SparseFile(std::uint64_t length, const std::string& data, std::uint64_t offset = 0) {
  // Two records, each with a header of 4 + 4 + 8 + 4 bytes. The first carries the declared length
  // as its size and has no data after it. The second holds the block, and its size includes the 8
  // bytes of the offset: 100 bytes of data give a size of 108 and a chunk of 20 + 20 + 8 + 100 =
  // 148 bytes.
  return Le(1, 4) + Le(8, 4) + Le(length, 8) + Le(0, 4) + Le(9, 4) + Le(0, 4) + Le(8 + data.size(), 8) + Le(0, 4) +
         Le(offset, 8) + data;
}

// On a file system of 1 MiB: a declared length that fits stays the file's length, one beyond the data
// and the free space is refused and its file removed, also where a block at its end reaches it.
std::string DeclaredLengthsOnASmallFileSystem() {
  // Faults are gathered as text and not asserted, so all four restores run and the text stays
  // empty when they behave.
  std::ostringstream wrong;
  // The process gets mounts of its own, and marking them private keeps the tmpfs below from
  // spreading back to the rest of the system. This changes the whole process, which is why the
  // test runs it in a fresh one.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("no mount namespace: ") + std::strerror(errno) + "\n";
  TestSupport::TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    return std::string("no tmpfs: ") + std::strerror(errno) + "\n";
  const std::string data(100, 'd');
  posix_dir folder(dir.path());
  {
    // 512 KiB is 524288 bytes, half of the file system, with only 100 bytes of real data at the
    // start. The rest must be there as length.
    MemorySource source({{2, SparseFile(512 * 1024, data)}});
    const Common::Error error = Restore(folder, u"fits", source);
    if (error.IsError()) wrong << "512 KiB: " << Common::ToUtf8(error.GetText()) << "\n";
    if (Stat("%s", dir / "fits") != "524288") wrong << "512 KiB: size " << Stat("%s", dir / "fits") << "\n";
    if (TestSupport::ReadFile(dir / "fits").substr(0, 100) != data) wrong << "512 KiB: data\n";
  }
  {
    // A block at the end of a length that fits is no fault: the bound is the free space, not the offset.
    const std::uint64_t length = 512 * 1024;
    // One byte at offset 524287 ends exactly at the declared length of 524288, the last position
    // that is allowed.
    MemorySource source({{2, SparseFile(length, "x", length - 1)}});
    const Common::Error error = Restore(folder, u"fits_tail", source);
    if (error.IsError()) wrong << "512 KiB tail: " << Common::ToUtf8(error.GetText()) << "\n";
    const std::string content = TestSupport::ReadFile(dir / "fits_tail");
    if (content.size() != length || content.back() != 'x') wrong << "512 KiB tail: size " << content.size() << "\n";
  }
  {
    // Only 100 bytes would be written, but the declared 2 MiB exceed what a 1 MiB file system can
    // ever hold, so the length alone must cause the refusal.
    MemorySource source({{2, SparseFile(2 * 1024 * 1024, data)}});
    const Common::Error error = Restore(folder, u"too_long", source);
    if (error.GetReason().GetCode() != FileError::Corrupted)
      wrong << "2 MiB: 0x" << std::hex << error.GetReason().GetCode() << std::dec << "\n";
    if (Exists(dir / "too_long")) wrong << "2 MiB: the file is left\n";
  }
  {
    // The single byte at 2^40 - 1 ends exactly at the declared length, so the stream agrees with
    // itself and only the free space speaks against it. A sparse file of that size could otherwise
    // be created with hardly any blocks.
    const std::uint64_t length = 1ULL << 40;
    MemorySource source({{2, SparseFile(length, "x", length - 1)}});
    const Common::Error error = Restore(folder, u"tail", source);
    if (error.GetReason().GetCode() != FileError::Corrupted)
      wrong << "1 TiB tail: 0x" << std::hex << error.GetReason().GetCode() << std::dec << "\n";
    if (Exists(dir / "tail")) wrong << "1 TiB tail: the file is left, size " << Stat("%s", dir / "tail") << "\n";
  }
  ::umount2(dir.path().c_str(), MNT_DETACH);
  return wrong.str();
}

TEST(Restore, ADeclaredLengthMustFitTheFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a file system of its own";
  EXPECT_NOTHING_WRONG_IN_A_FRESH_PROCESS(DeclaredLengthsOnASmallFileSystem);
}

// Follows the chain to its end: RestoreError, then WriteError with the file and the attribute's
// name without its "user." prefix, then the system's own error number E2BIG.
TEST(Restore, ARefusedAttributeFailsTheRestoreWithItsName) {
  TestSupport::TempDir dir;
  Common::Error error = RestoreCase(dir, "out", MakeCase("attribute_too_big"));
  EXPECT_EQ(error.GetCode(), FileError::RestoreError);
  const Common::Error reason = error.GetReason();
  EXPECT_EQ(reason.GetCode(), FileError::WriteError);
  EXPECT_STREQ(reason.GetAString("path1"), (dir / "out").c_str());
  EXPECT_STREQ(reason.GetAString("path2"), "big");
  EXPECT_EQ(reason.GetReason().GetNumber("code"), static_cast<std::uint64_t>(E2BIG));
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST(Restore, CancelingRemovesThePartialFile) {
  TestSupport::TempDir dir;
  Callback callback;
  callback.cancelAfter = 1;
  Common::Error error = RestoreCase(dir, "out", MakeCase("big_data"), &callback);
  EXPECT_EQ(error.GetReason().GetCode(), FileError::Canceled);
  // The single report shows that a first block of 16384 bytes was handled before the cancellation
  // took effect, so there was a partial file to remove.
  EXPECT_EQ(callback.progress, std::vector<unsigned long long>{16384});
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST(Restore, AResourceForkIsWrittenInBlocks) {
  std::unique_ptr<TestSupport::TempDir> dir = MemoryTempDir();
  // The probe sets a value of the needed size on the folder itself, since many file systems limit
  // attribute values to far less than 40000 bytes.
  if (!dir || !SetUserAttribute(dir->path(), "probe", std::string(40000, 'p')))
    GTEST_SKIP() << "no file system here takes attribute values of 40000 bytes";
  Callback callback;
  const std::string stream = MakeCase("fork");
  Common::Error error = RestoreCase(*dir, "out", stream, &callback);
  ASSERT_TRUE(error.IsSuccess()) << Common::ToUtf8(error.GetText());
  // The last three reports are amounts per block and add up to the value: 16384 + 16384 + 7232 =
  // 40000.
  EXPECT_EQ(callback.progress, (std::vector<unsigned long long>{1, 16384, 16384, 40000 - 2 * 16384}));
  std::string expected;
  for (int i = 0; i < 40000; ++i) expected += static_cast<char>((i * 7) & 0xFF);
  EXPECT_EQ(RunCommand("getfattr --only-values -n user.com.apple.ResourceFork " + ShellQuote(*dir / "out")), expected);
  EXPECT_EQ(RunCommand("getfattr --only-values -n user.after " + ShellQuote(*dir / "out")), "1");
}

// A folder where the owner cannot be set.
class NoOwnerFolder : public posix_dir {
 public:
  using posix_dir::posix_dir;
  // Fails in place of the real call, so the path for a refused owner is taken even when the tests
  // run as root.
  void SetUnixOwner(const char16_t*, unsigned, unsigned) override {
    LastError = FileError::Make(COMMON_LINE_TAG, FileError::AccessDenied);
  }
};

TEST(Restore, AFailedOwnerIsDecidedByTheCallback) {
  TestSupport::TempDir dir;
  const std::string stream = MakeCase("owner");
  struct Case {
    bool callback;
    unsigned answer;
    bool kept;
  };
  // Without a callback the failure is ignored and the file kept. With one, only the answer 2 goes
  // on; 0 stops, and so does 7, which shows that an unexpected answer counts as a refusal.
  for (const Case& c : {Case{false, 0, true}, Case{true, 2, true}, Case{true, 0, false}, Case{true, 7, false}}) {
    NoOwnerFolder folder(dir.path());
    MemorySource source(stream);
    Callback callback;
    callback.answer = c.answer;
    Common::Error error = Restore(folder, u"out", source, c.callback ? &callback : nullptr);
    const std::string label = "callback " + std::to_string(c.callback) + " answer " + std::to_string(c.answer);
    EXPECT_EQ(error.IsSuccess(), c.kept) << label;
    EXPECT_EQ(Exists(dir / "out"), c.kept) << label;
    // The callback sees the failure wrapped in SecurityWriteError, but the returned error has
    // AccessDenied directly as its reason.
    if (!c.kept) {
      EXPECT_EQ(error.GetReason().GetCode(), FileError::AccessDenied) << label;
    }
    if (c.callback) {
      ASSERT_EQ(callback.asked.size(), 1u);
      EXPECT_EQ(callback.asked[0].GetCode(), FileError::SecurityWriteError);
      EXPECT_EQ(callback.asked[0].GetReason().GetCode(), FileError::AccessDenied);
      EXPECT_EQ(callback.askedPaths[0], dir / "out");
    }
    ::unlink((dir / "out").c_str());
  }
}

// --- backup ---

// What backup_chunks.py finds wrong with each backup of a path: "ok" when nothing.
std::vector<std::string> Check(const TestSupport::TempDir& dir,
                               const std::vector<std::pair<const MemorySink*, std::string>>& backups,
                               bool dataOnly = false) {
  // Takes pairs of a backup and the path it was made from, and expects one output line for each,
  // in the same order. The sinks are saved into dir only now, after the backups, so those files
  // are in none of them, but they do change the modification time of dir itself.
  std::string command = Script() + " check" + (dataOnly ? " data-only" : "");
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const std::string stream = dir / ("backup" + std::to_string(i) + ".chunks");
    backups[i].first->Save(stream);
    command += " " + ShellQuote(stream) + " " + ShellQuote(backups[i].second);
  }
  std::vector<std::string> lines;
  std::istringstream out(RunCommand(command));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

TEST(Backup, EntriesOfEveryKindAgreeWithTheSystem) {
  TestSupport::TempDir dir;
  // 40003 bytes take two full blocks of 16384 and a rest of 7235, so the data crosses block
  // borders and ends in a partial one.
  TestSupport::WriteFile(dir / "file", std::string(40000, 'f') + "end");
  ::chmod((dir / "file").c_str(), 0640);
  // Where the file system refuses them, the entries have no attributes and the check expects none.
  SetUserAttribute(dir / "file", "comment", "hello");
  SetUserAttribute(dir / "file", "empty", "");
  TestSupport::WriteFile(dir / "empty", "");
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0751), 0);
  SetUserAttribute(dir / "sub", "on-folder", "yes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  posix_dir folder(dir.path());
  const std::vector<std::string> names = {"file", "empty", "link", "sub", "fifo"};
  // Sized in advance because backups keeps pointers to the elements, which would dangle if the
  // vector grew. The extra last sink is for the device.
  std::vector<MemorySink> sinks(names.size() + 1);
  std::vector<std::pair<const MemorySink*, std::string>> backups;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(Backup(folder, Common::FromUtf8(names[i]).c_str(), sinks[i]).IsSuccess()) << names[i];
    backups.emplace_back(&sinks[i], dir / names[i]);
  }
  posix_dir devices("/dev");
  ASSERT_TRUE(Backup(devices, u"null", sinks.back()).IsSuccess());
  backups.emplace_back(&sinks.back(), "/dev/null");
  EXPECT_EQ(Check(dir, backups), std::vector<std::string>(backups.size(), "ok"));
  EXPECT_EQ(sinks.back().Types(), (std::vector<char>{1, 5, 6, 7}));
  // Index 4 is the FIFO in names. Opening a FIFO for reading blocks until a writer appears, so a
  // backup that tried it would hang here.
  EXPECT_EQ(sinks[4].Types(), (std::vector<char>{1, 5, 6, 7})) << "a FIFO is not opened";
}

TEST(Backup, TheFolderItselfWithDataOnly) {
  TestSupport::TempDir dir;
  SetUserAttribute(dir.path(), "mark", "1");
  posix_dir folder(dir.path());
  MemorySink sink;
  // A null name leaves the entry null, which selects the folder itself. With DataOnly just chunk 7
  // remains, while the full backup further down is checked with its metadata.
  ASSERT_TRUE(Backup(folder, nullptr, sink, nullptr, BackupFlags::DataOnly).IsSuccess());
  EXPECT_EQ(sink.Types(), std::vector<char>{7});
  EXPECT_EQ(Check(dir, {{&sink, dir.path()}}, true), std::vector<std::string>{"ok"});

  MemorySink full;
  ASSERT_TRUE(Backup(folder, nullptr, full).IsSuccess());
  EXPECT_EQ(Check(dir, {{&full, dir.path()}}), std::vector<std::string>{"ok"});
}

TEST(Backup, ProgressAndNoData) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "file", std::string(40000, 'f'));
  posix_dir folder(dir.path());
  Callback callback;
  MemorySink sink;
  ASSERT_TRUE(Backup(folder, u"file", sink, &callback).IsSuccess());
  // A backup reports the running total, 16384, 32768 and 40000, unlike the restore, which reports
  // the amount of each block.
  EXPECT_EQ(callback.progress, (std::vector<unsigned long long>{16384, 32768, 40000}));

  MemorySink noData;
  // Leaving out the data gives the same chunk types as a FIFO or a device has.
  ASSERT_TRUE(Backup(folder, u"file", noData, nullptr, BackupFlags::NoData).IsSuccess());
  EXPECT_EQ(noData.Types(), (std::vector<char>{1, 5, 6, 7}));
}

TEST(Backup, FailuresNameTheEntry) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "file", std::string(40000, 'f'));
  posix_dir folder(dir.path());

  MemorySink refusing;
  // The failure comes when the data stream is opened. The error must carry folder and name
  // separately, with the folder's path ending in a slash, and give the sink's DiskFull as its
  // reason.
  refusing.refuse = BackupChunk::Data;
  Common::Error error = Backup(folder, u"file", refusing);
  EXPECT_EQ(error.GetCode(), FileError::BackupError);
  EXPECT_EQ(Common::ToUtf8(error.GetWString("path")), dir.path() + "/");
  EXPECT_EQ(Common::ToUtf8(error.GetWString("name")), "file");
  EXPECT_STREQ(error.GetLocation().function, "CommonBackupFile");
  EXPECT_EQ(error.GetReason().GetCode(), FileError::DiskFull);
  EXPECT_FALSE(refusing.HasError()) << "the sink's error is taken";

  MemorySink starved;
  // The first two allocations succeed, so memory runs out in the middle of the backup and not at
  // its start.
  starved.allocator.failAt = 2;
  error = Backup(folder, u"file", starved);
  EXPECT_EQ(error.GetCode(), FileError::BackupError);
  EXPECT_EQ(error.GetReason().GetCode(), FileError::OutOfMemory);

  Callback callback;
  callback.cancelAfter = 1;
  MemorySink canceled;
  error = Backup(folder, u"file", canceled, &callback);
  EXPECT_EQ(error.GetReason().GetCode(), FileError::Canceled);
  EXPECT_STREQ(error.GetReason().GetLocation().function, "BackupPlainStream");

  MemorySink unused;
  // The identifier is made by hand because the Backup helper would already stop at the lookup of a
  // missing name. The control code itself has to notice, and must do so before it opens a stream
  // in the sink.
  std::unique_ptr<file_identifier> missing{the_identifier::Make(u"missing", "missing", 8)};
  ioctl_backup backup{};
  backup.code = ControlCode::Backup;
  backup.params = {&unused, nullptr, 0};
  backup.entry = missing.get();
  folder.IOCTL(backup);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  EXPECT_TRUE(unused.chunks.empty());
}

// A folder whose entries carry BSD file flags, which this system's own folders never have.
class FlaggedFolder : public posix_dir {
 public:
  using posix_dir::posix_dir;
  void IOCTL(ioctl_argument& argument) override {
    // Only the question about flags is answered here, and everything else goes to the real folder.
    // The code tells which structure the argument is, which is what makes the cast below valid.
    if (argument.code != ControlCode::GetEntryFlags) return posix_dir::IOCTL(argument);
    static_cast<ioctl_entry_flags&>(argument).flags = 0x40;
    LastError = Common::Success;
  }
};

TEST(Backup, ARefusedFlagsChunkFailsTheBackup) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "file", "x");
  FlaggedFolder folder(dir.path());
  MemorySink full;
  ASSERT_TRUE(Backup(folder, u"file", full).IsSuccess());
  const std::vector<char> types = full.Types();
  // This first run proves that the flags chunk is really written; otherwise refusing it in the
  // second run would test nothing.
  ASSERT_NE(std::find(types.begin(), types.end(), BackupChunk::BsdFlags), types.end());

  MemorySink refusing;
  refusing.refuse = BackupChunk::BsdFlags;
  const Common::Error error = Backup(folder, u"file", refusing);
  ASSERT_TRUE(error.IsError());
  bool diskFull = false;
  // Walks down the reasons until one is no error, since the sink's DiskFull may lie at any depth
  // of the chain.
  for (Common::Error entry = error; entry.IsError(); entry = entry.GetReason())
    diskFull = diskFull || entry.GetCode() == FileError::DiskFull;
  EXPECT_TRUE(diskFull) << std::hex << error.GetCode();
}

// --- round trip ---

TEST(BackupAndRestore, RoundTripOfEntriesWithAttributes) {
  TestSupport::TempDir from, to;
  TestSupport::WriteFile(from / "file", std::string(50000, 'r') + "tail");
  ::chmod((from / "file").c_str(), 0604);
  // The explicit length keeps the zero byte at the start of the binary value, which a plain C
  // string would lose. The second attribute is tried only if the first was accepted.
  const bool attributes = SetUserAttribute(from / "file", "comment", "hello world") &&
                          SetUserAttribute(from / "file", "binary", std::string("\0\1\2", 3));
  TestSupport::WriteFile(from / "empty", "");
  ASSERT_EQ(::symlink("../somewhere", (from / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((from / "sub").c_str(), 0710), 0);
  ASSERT_EQ(::mkfifo((from / "fifo").c_str(), 0620), 0);

  posix_dir source(from.path());
  posix_dir target(to.path());
  std::string accessTime;
  for (const char* name : {"file", "empty", "link", "sub", "fifo"}) {
    const std::u16string wide = Common::FromUtf8(name);
    MemorySink sink;
    ASSERT_TRUE(Backup(source, wide.c_str(), sink).IsSuccess()) << name;
    // The payloads go over directly, without Save and its framing, so a failure here lies in the
    // backup or the restore.
    MemorySource chunks(sink.chunks);
    Common::Error error = Restore(target, wide.c_str(), chunks);
    ASSERT_TRUE(error.IsSuccess()) << name << ": " << Common::ToUtf8(error.GetText());
    // Times of folders are not carried; those of links cannot be set.
    const std::string format =
        std::string(name) == "sub" || std::string(name) == "link" ? "%F %a %u %g %s" : "%F %a %u %g %s %.3Y";
    EXPECT_EQ(Stat(format, to / name), Stat(format, from / name)) << name;
    // Before anything reads the file again.
    if (std::string(name) == "file") accessTime = Stat("%.3X", to / "file");
  }
  // Compares the value noted in the loop, because cmp and getfattr below, or any other reader,
  // could move the access time.
  EXPECT_EQ(accessTime, Stat("%.3Y", to / "file")) << "the access time is the modification time";
  int status = -1;
  RunCommand("cmp " + ShellQuote(from / "file") + " " + ShellQuote(to / "file"), &status);
  EXPECT_EQ(status, 0);
  char link[64] = {0};
  EXPECT_GT(::readlink((to / "link").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "../somewhere");

  if (!attributes) {
    GTEST_SKIP() << "the test folder's file system refuses user attributes: attributes not compared";
  }
  // Changes into the folder first so that getfattr's header names just "file"; with full paths the
  // two dumps would always differ.
  const auto dump = [](const std::string& path) {
    return RunCommand("cd " + ShellQuote(path) + " && getfattr -d -e hex file");
  };
  EXPECT_EQ(dump(to.path()), dump(from.path()));
  // The hex digits spell "hello world". Without this check two dumps that were both empty would
  // pass as equal.
  EXPECT_NE(dump(to.path()).find("user.comment=0x68656c6c6f20776f726c64"), std::string::npos);
}

}  // namespace
