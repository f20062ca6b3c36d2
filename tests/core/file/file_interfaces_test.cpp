/*
 * Exercises the default behavior of the file and folder interfaces through small in-memory
 * implementations that supply little more than the required overrides. ChunkFile limits how much
 * one call can move, which lets short transfers and a full disk be produced at will, while TestDir
 * counts its live objects to reveal leaks and double deletes. Failures are not returned but left
 * in LastError, which the base interfaces of one object share, so the tests read it after a call.
 * The last tests cover the lifetimes of identifiers and notification receivers, which depend on
 * shared blocks and reference counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/file/dir.h"
#include "core/file/file.h"
#include "core/file/file_errors.h"

namespace {

// A file in memory that moves at most `chunk` bytes per call and holds at most `capacity` bytes,
// so the exact-count forms meet short transfers; everything else is the interfaces' defaults.
class ChunkFile : public rio_file {
 public:
  using i_file::Read;
  using o_file::Write;

  // The default of 3 bytes per call is small on purpose; a test that needs a transfer to complete
  // in one call passes a larger chunk.
  explicit ChunkFile(std::string data = "", std::size_t chunk = 3, std::size_t capacity = 1 << 20)
      : data_(std::move(data)), chunk_(chunk), capacity_(capacity) {}

  // Overriding this form would hide the inherited two-argument Read if the using declaration above
  // did not bring it back; the same holds for Write.
  void Read(void* buffer, std::size_t size, std::size_t& done) override {
    done = 0;
    if (HasError()) return;
    // The smallest of the request, the chunk and the bytes left wins. With 14 bytes of data,
    // position 10 and a request for 10, that is min(10, 3, 4) = 3. The inner min keeps the
    // unsigned subtraction from wrapping when the position lies past the end.
    done = std::min({size, chunk_, data_.size() - std::min(data_.size(), position_)});
    std::memcpy(buffer, data_.data() + position_, done);
    position_ += done;
  }
  void Write(const void* data, std::size_t size, std::size_t& done) override {
    done = 0;
    if (HasError()) return;
    done = std::min({size, chunk_, capacity_ - std::min(capacity_, position_)});
    // Grows the data but never shrinks it, so overwriting the middle keeps the tail. After a seek
    // past the end, the gap is filled with zero bytes.
    if (data_.size() < position_ + done) data_.resize(position_ + done);
    std::memcpy(data_.data() + position_, data, done);
    position_ += done;
  }
  // A position past the end is accepted and leaves the data alone; a later read there moves 0
  // bytes. The other two seeks go through this one, so the position is set in one place.
  long long Seek(long long position) override { return static_cast<long long>(position_ = position); }
  long long SeekRel(long long offset) override { return Seek(static_cast<long long>(position_) + offset); }
  long long SeekEnd(long long offset) override { return Seek(static_cast<long long>(data_.size()) + offset); }
  // Leaves position_ where it was, even if that is now past the end.
  void Truncate(long long size) override { data_.resize(size); }

  std::string data_;
  std::size_t position_ = 0, chunk_, capacity_;
};

// Differs in both code and text from what the defaults record, so a test can tell whether an
// earlier error was kept or replaced.
Common::Error SomeEarlierError() { return Common::Error(COMMON_LINE_TAG, FileError::ReadError, u"earlier"); }

// The function name in the location tells which default recorded the error, so one default
// answering for another is noticed.
void ExpectUnsupported(const file_object& object, const char* function) {
  EXPECT_EQ(object.LastError.GetCode(), FileError::Unsupported);
  EXPECT_EQ(object.LastError.GetText(), u"The operation is not supported.");
  EXPECT_STREQ(object.LastError.GetLocation().function, function);
}

TEST(FileInterfaces, EveryViewOfAFileReachesOneLastError) {
  ChunkFile file;
  rio_file* whole = &file;
  i_file* in = whole;
  o_file* out = whole;
  sized_file* sized = whole;
  raccess_file* random = whole;
  file_object* root = whole;
  // Equal addresses prove that there is one file_object inside the file, however many interfaces
  // lead to it. With separate copies, a failed write would go unnoticed by code holding the input
  // view.
  EXPECT_EQ(&in->LastError, &root->LastError);
  EXPECT_EQ(&out->LastError, &root->LastError);
  EXPECT_EQ(&sized->LastError, &root->LastError);
  EXPECT_EQ(&random->LastError, &root->LastError);
  out->LastError = SomeEarlierError();
  EXPECT_TRUE(in->HasError());
}

// On a file, a default that finds an earlier error leaves it alone, so the first cause is what the
// caller sees. The folder defaults do the opposite and replace it.
TEST(FileInterfaces, NotSupportedDefaultsKeepAFirstFailure) {
  const struct {
    const char* function;
    void (*call)(ChunkFile&);
  } cases[] = {
      {"IOCTL",
       [](ChunkFile& f) {
         ioctl_argument argument{IoctlCode("LFUG")};
         static_cast<file_object&>(f).IOCTL(argument);
       }},
      {"LockShared", [](ChunkFile& f) { f.LockShared(0, 10, false); }},
      {"LockExclusive", [](ChunkFile& f) { f.LockExclusive(0, 10, true); }},
      {"Unlock", [](ChunkFile& f) { f.Unlock(0, 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    ChunkFile fresh;
    c.call(fresh);
    ExpectUnsupported(fresh, c.function);

    ChunkFile failed;
    failed.LastError = SomeEarlierError();
    // Comparing the data pointer is stricter than comparing codes: an equal error built anew would
    // fail as well.
    Common::Error::ErrorData* before = failed.LastError.GetData();
    c.call(failed);
    EXPECT_EQ(failed.LastError.GetData(), before);
  }
  // The first character lands in the highest byte: P, U, K, B are 0x50, 0x55, 0x4B, 0x42.
  EXPECT_EQ(IoctlCode("PUKB"), 0x50554B42u);
}

TEST(FileInterfaces, ExactReadReportsTheEndOfTheFile) {
  ChunkFile file("0123456789abcd");  // 3 bytes per call: the exact form does not loop
  char buffer[16] = {};
  file.Seek(10);
  // One call delivers 3 of the 10 bytes asked for, and any shortfall counts as the end of the
  // file, even though "d" is still unread. The bytes that did arrive stay in the buffer.
  file.Read(buffer, 10);
  EXPECT_EQ(file.LastError.GetCode(), FileError::EndOfFile);
  EXPECT_EQ(file.LastError.GetText(), u"The end of the file has been reached.");
  EXPECT_STREQ(file.LastError.GetLocation().function, "Read");
  EXPECT_EQ(std::string(buffer, 3), "abc");

  ChunkFile whole("abc");
  // The request equals both the chunk and the data, so a single call satisfies it.
  whole.Read(buffer, 3);
  EXPECT_FALSE(whole.HasError());
  whole.Read(buffer, 0);  // nothing asked at the end: nothing to report
  EXPECT_FALSE(whole.HasError());
}

TEST(FileInterfaces, ExactWriteReportsAFullDisk) {
  ChunkFile file("", 100, 5);
  // Capacity 5 cuts the transfer to min(10, 100, 5) = 5 bytes. The shortfall is reported as a full
  // disk, and the part already written is not taken back.
  file.Write("0123456789", 10);
  EXPECT_EQ(file.LastError.GetCode(), FileError::DiskFull);
  EXPECT_EQ(file.LastError.GetText(), u"The disk is full.");
  EXPECT_STREQ(file.LastError.GetLocation().function, "Write");
  EXPECT_EQ(file.data_, "01234");

  ChunkFile roomy("", 100);
  roomy.Write("0123456789", 10);
  EXPECT_FALSE(roomy.HasError());
}

TEST(FileInterfaces, AFileWithAnErrorMovesNoBytesUntilReset) {
  ChunkFile file("abcdef", 100);
  file.LastError = SomeEarlierError();
  Common::Error::ErrorData* before = file.LastError.GetData();
  char buffer[8] = {};
  // Starts at a value no call here would give, to show that the count is set to 0 even when
  // nothing is moved.
  std::size_t done = 99;
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  file.Read(buffer, 4);  // the exact form adds no end-of-file error on top
  file.Write("xy", 2, done);
  EXPECT_EQ(done, 0u);
  file.Write("xy", 2);
  EXPECT_EQ(file.LastError.GetData(), before);
  EXPECT_EQ(file.data_, "abcdef");

  // Assigning Success is the reset. The refused calls did not move the position, so the next read
  // starts at the first byte.
  file.LastError = Common::Success;
  file.Read(buffer, 4);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(FileInterfaces, DefaultSizeAndRewindUseTheSeeks) {
  ChunkFile file("0123456789");
  file.Seek(4);
  // Finding the size must not disturb the position: the SeekRel(0) that follows, which only asks
  // where the file stands, still answers 4 and not 10.
  EXPECT_EQ(file.Size(), 10);
  EXPECT_EQ(file.SeekRel(0), 4);
  file.Rewind();
  EXPECT_EQ(file.SeekRel(0), 0);
}

// A folder with the least an implementation must give; counts its live objects.
class TestDir : public rio_dir {
 public:
  TestDir() { ++live; }
  ~TestDir() override { --live; }
  static int live;

  ri_file* OpenI(const char16_t*, bool) override { return nullptr; }
  ri_file* OpenI(iterator*, bool) override { return nullptr; }
  ri_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  // Only "." opens, and it gives a new object that the caller must delete. Other names give null,
  // which stands for a folder that cannot be opened.
  rio_dir* OpenDir(const char16_t* name) override { return std::u16string(name) == u"." ? new TestDir : nullptr; }
  rio_dir* OpenDir(iterator*) override { return nullptr; }
  rio_dir* OpenDir(const file_identifier*) override { return nullptr; }
  // Moves the caller's pointer to the last component, so "one/two/three" becomes "three". A path
  // without a separator is left as it is. The pointer still refers to the caller's string, so that
  // string must outlive it.
  rio_dir* OpenDirOfFile(const char16_t*& path) override {
    const char16_t* last = path;
    for (const char16_t* p = path; *p; ++p)
      if (IsPathSeparator(*p)) last = p + 1;
    path = last;
    return new TestDir;
  }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int CompareDir(i_dir* other) override { return other == this ? 0 : 2; }
  int CompareIDs(const file_identifier* a, const file_identifier* b) override { return a == b ? 0 : 1; }
  o_file* OpenO(const char16_t*, bool) override { return nullptr; }
  o_file* OpenO(iterator*, bool) override { return nullptr; }
  o_file* OpenO(const file_identifier*, bool) override { return nullptr; }
  rio_file* OpenIO(const char16_t*, bool) override { return nullptr; }
  rio_file* OpenIO(iterator*, bool) override { return nullptr; }
  rio_file* OpenIO(const file_identifier*, bool) override { return nullptr; }
  // Gives a real file rather than null so that the output-only form of creation has something to
  // hand on.
  rio_file* Create(const char16_t*, bool, const file_access_internals*) override { return new ChunkFile; }
  void Remove(const char16_t*) override {}
  void Rename(const char16_t*, const char16_t*) override {}
  void CreateDir(const char16_t*, const file_access_internals*) override {}
  void RemoveDir(const char16_t*) override {}
};
int TestDir::live = 0;

// A folder that can only be read.
class ReadOnlyDir : public ri_dir {
 public:
  ri_file* OpenI(const char16_t*, bool) override { return nullptr; }
  ri_file* OpenI(iterator*, bool) override { return nullptr; }
  ri_file* OpenI(const file_identifier*, bool) override { return nullptr; }
  // Opens successfully, so a null from OpenRIODir cannot be put down to a folder that failed to
  // open.
  ri_dir* OpenDir(const char16_t*) override { return new ReadOnlyDir; }
  ri_dir* OpenDir(iterator*) override { return nullptr; }
  ri_dir* OpenDir(const file_identifier*) override { return nullptr; }
  ri_dir* OpenDirOfFile(const char16_t*&) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  int CompareDir(i_dir*) override { return 2; }
  int CompareIDs(const file_identifier*, const file_identifier*) override { return 1; }
};

TEST(FolderInterfaces, NotSupportedDefaultsAlwaysRecordTheirAnswer) {
  TestDir dir;
  // The error is read through this view although the calls go through others, which also checks
  // that the folder's interfaces share one LastError.
  o_dir& out = dir;
  // The same method is called through several base interfaces on purpose. A class that joins them
  // could leave one view with a different answer, and a row for each view would show it.
  const struct {
    const char* function;
    void (*call)(TestDir&);
  } cases[] = {
      {"OpenSpecialDir", [](TestDir& d) { EXPECT_EQ(static_cast<i_dir&>(d).OpenSpecialDir(FT_TEMP_DIR), nullptr); }},
      {"OpenSpecialDir", [](TestDir& d) { EXPECT_EQ(static_cast<si_dir&>(d).OpenSpecialDir(FT_LOG_DIR), nullptr); }},
      {"OpenSpecialDir", [](TestDir& d) { EXPECT_EQ(static_cast<ri_dir&>(d).OpenSpecialDir(FT_HOME_DIR), nullptr); }},
      {"OpenSpecialDir", [](TestDir& d) { EXPECT_EQ(d.OpenSpecialDir(FT_APP_SUPPORT_DIR), nullptr); }},
      {"EnableNotification", [](TestDir& d) { d.EnableNotification(nullptr); }},
      {"IOCTL",
       [](TestDir& d) {
         ioctl_argument a{IoctlCode("TSFG")};
         static_cast<i_dir&>(d).IOCTL(a);
       }},
      {"IOCTL",
       [](TestDir& d) {
         ioctl_argument a{IoctlCode("TSFG")};
         static_cast<o_dir&>(d).IOCTL(a);
       }},
      {"IOCTL",
       [](TestDir& d) {
         ioctl_argument a{IoctlCode("TSFG")};
         static_cast<file_object&>(static_cast<ro_dir&>(d)).IOCTL(a);
       }},
      {"GetDriveSize",
       [](TestDir& d) {
         // The outputs start nonzero, so a sum of 0 shows that they were cleared and that a caller
         // ignoring the error does not read leftovers.
         long long total = 1, free = 2, available = 3;
         d.GetDriveSize(total, free, available);
         EXPECT_EQ(total + free + available, 0);
       }},
      {"GetVolumeLabel",
       [](TestDir& d) {
         // Starts with text in it, to show that the default leaves an empty string behind.
         char16_t label[4] = {u'x', u'y', 0, 0};
         d.GetVolumeLabel(label, 4);
         EXPECT_EQ(label[0], 0);
         // With size 0 there is no room even for the terminator, so the null buffer must not be
         // written to.
         d.GetVolumeLabel(nullptr, 0);
       }},
      {"CreateHardLink", [](TestDir& d) { d.CreateHardLink(u"a", u"b"); }},
      {"CreateSymLink", [](TestDir& d) { d.CreateSymLink(u"a", u"b", FT_REGULAR, nullptr); }},
      {"SetAccessRights", [](TestDir& d) { d.SetAccessRights(u"a", nullptr); }},
      {"SetDOSAttributes", [](TestDir& d) { d.SetDOSAttributes(u"a", 1); }},
      {"SetUnixPermissions", [](TestDir& d) { d.SetUnixPermissions(u"a", 0644); }},
      {"SetUnixOwner", [](TestDir& d) { d.SetUnixOwner(u"a", 0, 0); }},
      {"CreateDeviceNode", [](TestDir& d) { d.CreateDeviceNode(u"a", FT_CHAR_DEVICE, 0600, 1, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // Set again for each row; otherwise the Unsupported left by the previous row would let a
    // default that records nothing pass.
    dir.LastError = SomeEarlierError();
    c.call(dir);
    ExpectUnsupported(out, c.function);
  }
}

TEST(FolderInterfaces, PlainDefaults) {
  TestDir dir;
  EXPECT_EQ(dir.FullPath(), nullptr);
  EXPECT_EQ(dir.DriveType(), 137u);
  EXPECT_TRUE(dir.IsPathSeparator(u'\\'));
  EXPECT_TRUE(dir.IsPathSeparator(u'/'));
  EXPECT_FALSE(dir.IsPathSeparator(u':'));
  // Both slashes are accepted as separators, but the backslash is the one given out by default.
  EXPECT_EQ(dir.PathSeparator(), u'\\');
  EXPECT_FALSE(dir.IsNativePath());
  EXPECT_EQ(dir.GetShellIDLIST(nullptr, true), nullptr);
  EXPECT_EQ(dir.GetShellObject(), nullptr);
  i_dir::resolved_entry shell = dir.ResolveShellIDLIST(nullptr);
  EXPECT_EQ(shell.first, nullptr);
  EXPECT_EQ(shell.second, nullptr);
  // Does nothing without complaint, unlike EnableNotification, which records Unsupported. The
  // check below also covers the calls above: their null answers are not errors.
  dir.ResumeNotification();
  EXPECT_FALSE(dir.HasError());
}

TEST(FolderInterfaces, OpenRIODirOnlyForChangeableFolders) {
  ReadOnlyDir readOnly;
  // Null without an error is the normal answer for a folder that cannot be changed, so a caller
  // has to test the pointer and not LastError.
  EXPECT_EQ(readOnly.OpenRIODir(), nullptr);
  EXPECT_FALSE(readOnly.HasError());

  TestDir dir;
  // Called through i_dir, as code that knows only the reading side would do. The result is a
  // separate object owned by the caller, not the same folder under another type.
  std::unique_ptr<rio_dir> again(static_cast<i_dir&>(dir).OpenRIODir());
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again.get(), &dir);
}

TEST(FolderInterfaces, OutputViewsOfCreateAndOpenDir) {
  TestDir dir;
  o_dir& out = dir;
  std::unique_ptr<o_file> file(out.CreateO(u"new", false, nullptr));
  ASSERT_NE(file, nullptr);
  // Three bytes is the most a default ChunkFile takes in one call; a fourth would turn this into a
  // full-disk error.
  file->Write("abc", 3);
  // The cast to a reference throws if the file is of another type, so this also shows that CreateO
  // passed on the very object Create made.
  EXPECT_EQ(dynamic_cast<ChunkFile&>(*file).data_, "abc");

  // Taken as a difference because dir itself is counted too.
  const int before = TestDir::live;
  { std::unique_ptr<o_dir> view(out.OpenDirO(u".")); }
  EXPECT_EQ(TestDir::live, before) << "deleting the view deletes the whole folder";
  EXPECT_EQ(out.OpenDirO(u"missing"), nullptr);

  const char16_t* path = u"one/two/three";
  // Passes on the change to the path as well as the folder: the pointer is advanced to the file's
  // own name.
  std::unique_ptr<o_dir> parent(out.OpenDirOfFileO(path));
  EXPECT_NE(parent, nullptr);
  EXPECT_EQ(std::u16string(path), u"three");
}

class CountedId : public file_identifier {
 public:
  explicit CountedId(bool cloneable) : cloneable_(cloneable) {}
  // Returning null plays the part of a clone that ran out of memory. A successful clone can be
  // cloned again.
  file_identifier* Clone() const override { return cloneable_ ? new CountedId(true) : nullptr; }
  bool cloneable_;
};

TEST(FolderInterfaces, ResolveSymLinksFollowsNothing) {
  TestDir dir;
  const int before = TestDir::live;
  CountedId id(true);
  // The result is a newly opened folder together with a copy of the identifier. The caller owns
  // both and has to delete them, while id still belongs to the test.
  i_dir::resolved_entry r = dir.ResolveSymLinks(&id, 0xFFFF);
  ASSERT_NE(r.first, nullptr);
  ASSERT_NE(r.second, nullptr);
  EXPECT_NE(r.second, &id);
  delete r.first;
  delete r.second;

  // Without an identifier there is nothing to clone, so a null second member is not a failure
  // here. The first member tells the two cases apart.
  r = dir.ResolveSymLinks(nullptr, 0);
  EXPECT_NE(r.first, nullptr);
  EXPECT_EQ(r.second, nullptr);
  delete r.first;

  CountedId stuck(false);
  // The clone fails, and the result is all or nothing: a folder without its identifier would look
  // like the valid answer to a null identifier.
  r = dir.ResolveSymLinks(&stuck, 0);
  EXPECT_EQ(r.first, nullptr);
  EXPECT_EQ(r.second, nullptr);
  EXPECT_EQ(TestDir::live, before) << "the folder opened for the result is deleted again";
  EXPECT_EQ(dir.LastError.GetCode(), FileError::OutOfMemory);
  EXPECT_EQ(dir.LastError.GetText(), u"Not enough memory to complete the operation.");
  EXPECT_STREQ(dir.LastError.GetLocation().function, "ResolveSymLinks");
}

TEST(Identifiers, ClonesShareOneBlock) {
  // Passing sizeof counts the terminating zero: 3 letters, 2 bytes for the accented one and the
  // zero make 6. Without that zero, the string comparison at the end could run past the bytes.
  const char native[] = "caf\xc3\xa9";
  auto* first = new the_identifier(u"caf\u00e9", native, sizeof native);
  ASSERT_TRUE(first->IsValid());
  EXPECT_NE(first->Native(), native) << "the native bytes are copied";
  std::unique_ptr<the_identifier> clone(first->Clone());
  ASSERT_NE(clone, nullptr);
  // The same address means that cloning shares the block instead of copying it again.
  EXPECT_EQ(clone->Native(), first->Native());
  // The original goes first, so the checks after this show that the block lives on while a clone
  // still uses it.
  delete first;
  EXPECT_EQ(std::u16string(clone->Name()), u"caf\u00e9");
  EXPECT_EQ(clone->NativeLength(), sizeof native);
  EXPECT_STREQ(clone->Native(), native);
}

TEST(Identifiers, EmptyIdentifiersShareOneBlockThatIsNeverFreed) {
  std::unique_ptr<the_identifier> a(the_identifier::Make(nullptr, nullptr, 0));
  // A length of 0 decides: the bytes passed with it are ignored, and Native gives null.
  std::unique_ptr<the_identifier> b(the_identifier::Make(u"", "ignored", 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::u16string(a->Name()), u"");
  EXPECT_EQ(a->Native(), nullptr);
  EXPECT_EQ(b->Native(), nullptr);
  a.reset();
  b.reset();
  // Made after both earlier users are gone. Had the last release freed the shared block, this
  // identifier and its clone would refer to freed memory.
  std::unique_ptr<the_identifier> c(the_identifier::Make(nullptr, nullptr, 0));
  std::unique_ptr<file_identifier> d(c->Clone());
  EXPECT_EQ(std::u16string(c->Name()), u"");

  // A name without native bytes, and native bytes without a name.
  std::unique_ptr<the_identifier> named(the_identifier::Make(u"x", nullptr, 0));
  EXPECT_EQ(std::u16string(named->Name()), u"x");
  EXPECT_EQ(named->Native(), nullptr);
  // Length 3 takes in the terminating zero of "ab", which the comparison below needs.
  std::unique_ptr<the_identifier> raw(the_identifier::Make(nullptr, "ab", 3));
  EXPECT_STREQ(raw->Native(), "ab");
}

class Receiver : public i_dir::notification {
 public:
  explicit Receiver(bool& deleted) : deleted_(deleted) {}
  void OnChange(i_dir*) override {}

 private:
  // Private, so a plain delete or a receiver on the stack does not compile and the object can go
  // only through Release. It writes to the test's flag, which therefore has to outlive it.
  ~Receiver() override { deleted_ = true; }
  bool& deleted_;
};

TEST(Notification, TheLastReleaseDeletesTheReceiver) {
  bool deleted = false;
  // A new receiver already holds one reference, that of its creator. AddRef makes it 2, the first
  // Release brings it back to 1, and the second reaches 0 and deletes it; the pointer must not be
  // used after that.
  auto* receiver = new Receiver(deleted);
  receiver->AddRef();
  receiver->Release();
  EXPECT_FALSE(deleted);
  receiver->Release();
  EXPECT_TRUE(deleted);
}

}  // namespace
