/*
 * Checks recursive folder creation and the reading and setting of file flags on real temporary
 * folders. Results on disk are read back through the stat command or access(), not through the
 * code under test. A failing call hands its error back as the return value, so the tests look at
 * that value and then at the folder object, which must be left without an error. Flag outputs
 * start from 99 or 77, so a written 0 can be told from an untouched variable.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/utils.h"
#include "tests/support/test_support.h"

namespace {

// Error output is joined to the normal output, so a path that cannot be examined gives a text that
// fails the comparison. The format goes between single quotes as it is and must not contain one.
std::string Stat(const std::string& format, const std::string& path) {
  std::string out = TestSupport::RunCommand("stat -c '" + format + "' " + TestSupport::ShellQuote(path) + " 2>&1");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CreateDirRecursive, MakesTheMissingFoldersFromTheTop) {
  TestSupport::TempDir dir;
  posix_dir target(dir / "a/b/c");
  // The mode 0700 must reach each level that is created, not just the last one.
  const file_access_internals mode = {0, 0700};
  EXPECT_TRUE(CreateDirRecursive(&target, &mode).IsSuccess());
  EXPECT_FALSE(target.HasError());
  for (const char* path : {"a", "a/b", "a/b/c"}) EXPECT_EQ(Stat("%F %a", dir / path), "directory 700") << path;

  // An existing folder: nothing is made or changed.
  ::chmod((dir / "a/b/c").c_str(), 0755);
  EXPECT_TRUE(CreateDirRecursive(&target, nullptr).IsSuccess());
  EXPECT_EQ(Stat("%a", dir / "a/b/c"), "755");

  // Without attributes: 0755 (less the umask).
  const mode_t old = ::umask(022);
  // The umask belongs to the whole process, so it is fixed at 022 for this call only and restored
  // before the checks; 0755 without the bits of 022 is still 0755.
  posix_dir plain(dir / "x/y");
  EXPECT_TRUE(CreateDirRecursive(&plain, nullptr).IsSuccess());
  ::umask(old);
  EXPECT_EQ(Stat("%a", dir / "x"), "755");
  EXPECT_EQ(Stat("%a", dir / "x/y"), "755");

  // A link that leads to a folder is a folder.
  ASSERT_EQ(::symlink("a", (dir / "link").c_str()), 0);
  posix_dir throughLink(dir / "link");
  EXPECT_TRUE(CreateDirRecursive(&throughLink, nullptr).IsSuccess());
}

TEST(CreateDirRecursive, AFileInThePlaceOfAFolderFails) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "file", "keep");
  posix_dir onFile(dir / "file");
  Common::Error e = CreateDirRecursive(&onFile, nullptr);
  EXPECT_TRUE(e.IsError());
  EXPECT_EQ(e.GetCode(), FileError::CreateError);
  // The outer error holds the general code and the path; the errno is in its reason.
  EXPECT_EQ(e.GetReason().GetNumber("code"), static_cast<std::uint64_t>(ENOTDIR));
  EXPECT_STREQ(e.GetAString("path"), (dir / "file").c_str());
  EXPECT_EQ(TestSupport::ReadFile(dir / "file"), "keep");

  posix_dir below(dir / "file/sub");
  EXPECT_TRUE(CreateDirRecursive(&below, nullptr).IsError());

  // The name is taken though its target does not exist. stat describes the link itself here, so
  // the check shows that it was not replaced.
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  posix_dir dangling(dir / "dangling");
  EXPECT_TRUE(CreateDirRecursive(&dangling, nullptr).IsError());
  EXPECT_EQ(Stat("%F", dir / "dangling"), "symbolic link");
}

// Root is not held back by permission bits, so the child becomes user 65534. It changes the group
// first, because after setuid it would no longer have the right to. Its exit code tells the cases
// apart: 0 for AccessDenied, 1 for another result, 2 when the switch failed.
TEST(CreateDirRecursive, ReadOnlyParentGivesTheAccessError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
  // The "fast" style forks and goes straight on in the child, which therefore sees the folders
  // made below.
  GTEST_FLAG_SET(death_test_style, "fast");
  TestSupport::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  ::mkdir((dir / "ro").c_str(), 0555);
  // As an unprivileged user, in a child of its own.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        posix_dir target(dir / "ro/a/b");
        Common::Error e = CreateDirRecursive(&target, nullptr);
        std::_Exit(e.GetCode() == FileError::AccessDenied ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_NE(::access((dir / "ro/a").c_str(), F_OK), 0);
}

TEST(GetExt2Flags, NoFileOfThisSystemAnswers) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "x");
  posix_dir folder(dir.path());
  unsigned flags = 99;
  Common::Error e = GetExt2Flags(&folder, u"f", flags);
  EXPECT_EQ(e.GetCode(), FileError::Unsupported);
  EXPECT_EQ(flags, 0u);
  flags = 99;
  e = GetExt2Flags(&folder, u"missing", flags);
  EXPECT_EQ(e.GetCode(), FileError::NotFound);
  EXPECT_EQ(flags, 99u) << "unchanged when the file cannot be opened";
  EXPECT_FALSE(folder.HasError());
}

}  // namespace

namespace {

TEST(MacFlags, ReadAsZeroAndOnlyZeroCanBeSet) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "x");
  ASSERT_EQ(::symlink("nowhere", (dir / "link").c_str()), 0);
  posix_dir folder(dir.path());
  // The link leads nowhere, so success on it shows that the entry itself is asked and not its
  // target.
  for (const char16_t* name : {u"f", u"link"}) {
    unsigned flags = 99;
    EXPECT_TRUE(GetMacFlags(&folder, name, flags).IsSuccess());
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(SetMacFlags(&folder, name, 0).IsSuccess());
  }
  Common::Error e = SetMacFlags(&folder, u"f", 0x8000);  // "hidden"
  EXPECT_EQ(e.GetCode(), FileError::Unsupported);
  EXPECT_EQ(e.GetReason().GetNumber("code"), static_cast<std::uint64_t>(ENOTSUP));
  EXPECT_STREQ(e.GetAString("path"), (dir / "f").c_str());
  EXPECT_STREQ(e.GetLocation().function, "IOCTL");
  unsigned flags = 99;
  // Unlike GetExt2Flags above, a failed call here still overwrites the output.
  e = GetMacFlags(&folder, u"missing", flags);
  EXPECT_EQ(e.GetCode(), FileError::NotFound);
  EXPECT_EQ(flags, 0u) << "the record's value, 0 on entry";
  EXPECT_FALSE(folder.HasError());

  // An open file.
  std::unique_ptr<rio_file> file{folder.OpenIO(u"f", true)};
  ASSERT_TRUE(file);
  EXPECT_TRUE(SetMacFlags(file.get(), 0).IsSuccess());
  EXPECT_EQ(SetMacFlags(file.get(), 1).GetCode(), FileError::Unsupported);
  ioctl_file_flags read{};
  read.code = ControlCode::GetFileFlags;
  read.flags = 77;
  file->IOCTL(read);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(read.flags, 0u);
  // A file with an error set does nothing.
  file->LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  read.flags = 77;
  file->IOCTL(read);
  EXPECT_EQ(read.flags, 77u);
  EXPECT_EQ(file->LastError.GetCode(), FileError::ReadError);
}

}  // namespace
