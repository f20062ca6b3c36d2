/*
 * Checks that file error codes, their English texts and the errno translation agree, and that
 * errors built for one or two paths keep their own copies of them. Two tables drive the first two
 * tests: one pairs codes with texts, the other pairs an errno and a caller's code with the code
 * expected back. The conversion takes errno as a hidden input, so errno has to be set right before
 * the call. The remaining tests cover the edges: a second path without a first, path buffers
 * overwritten after the call, and code 0.
 */
#include "core/file/file_errors.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "core/common/text_conversion.h"
#include "core/file/unix/posix_file.h"

namespace {

using namespace FileError;

TEST(FileErrors, CodesCarryTheirEnglishTexts) {
  const struct {
    unsigned code;
    const char* text;
  } cases[] = {
      {ReadError, "Error occurred while reading the file."},
      {EndOfFile, "The end of the file has been reached."},
      {WriteError, "Error occurred while writing to the file."},
      {DiskFull, "The disk is full."},
      {SeekError, "Error occurred while searching in the file."},
      {OutOfMemory, "Not enough memory to complete the operation."},
      {OpenError, "Error occurred while opening the file."},
      {RemoveError, "Error occurred while deleting the file."},
      {RenameError, "Error occurred while renaming the file."},
      {CreateError, "Error occurred while creating the file."},
      {NotReady, "The drive is not ready."},
      {ReadOnly, "The file is read-only."},
      {Corrupted, "The file is corrupted."},
      {Unsupported, "The operation is not supported."},
      {Canceled, "Canceled."},
      {NotFound, "The specified file does not exist."},
      {AlreadyExists, "The file (folder) already exists."},
      {AccessDenied, "Access to the file is denied."},
      {LockError, "Failed to lock the file."},
      {BackupError, "Error occurred while backing up."},
      {RestoreError, "Error occurred while recovering."},
      {SecurityWriteError, "Security error occurred while opening the file for writing."},
  };
  for (const auto& c : cases) {
    // Make is given a code and no text, so the text compared below can come only from the code's
    // own entry. A new code needs a row here as well.
    Common::Error e = Make(COMMON_LINE_TAG, c.code);
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(Common::ToUtf8(e.GetText()), c.text) << std::hex << c.code;
  }
  // Numbers without an entry must give null rather than an empty string, so a caller has to check
  // the result of Text before using it.
  for (unsigned unused : {0x40010u, 0x40012u, 0x40015u, 0x40016u, 0x40018u, 0x4001Bu, 0x40022u})
    EXPECT_EQ(Text(unused), nullptr) << std::hex << unused;
}

// errno × the caller's code × 0, 1 or 2 paths.
TEST(FileErrors, ConvertErrorCodeTranslatesErrnoAndAttachesPaths) {
  // Permission errnos (EPERM, EACCES, ETXTBSY) become AccessDenied unless the caller was locking;
  // then LockError stays. That exception is limited to them: ENOENT while locking still becomes
  // NotFound. EIO, EBADF, EINVAL and 0 have no translation, so the caller's code comes back.
  // ENOTSUP and EOPNOTSUPP are one number on some systems and two on others, so both have a row.
  const struct {
    int errnoValue;
    unsigned callerCode;
    unsigned expected;
  } cases[] = {
      {EPERM, ReadError, AccessDenied},     {EACCES, OpenError, AccessDenied},
      {ETXTBSY, WriteError, AccessDenied},  {EPERM, LockError, LockError},
      {EACCES, LockError, LockError},       {ETXTBSY, LockError, LockError},
      {ENOENT, OpenError, NotFound},        {ENOENT, LockError, NotFound},
      {ENOMEM, ReadError, OutOfMemory},     {EBUSY, RemoveError, NotReady},
      {ENODEV, OpenError, NotReady},        {EEXIST, CreateError, AlreadyExists},
      {ENOSPC, WriteError, DiskFull},       {EROFS, WriteError, ReadOnly},
      {ENOTSUP, SeekError, Unsupported},    {EOPNOTSUPP, ReadError, Unsupported},
      {EIO, ReadError, ReadError},          {EBADF, SeekError, SeekError},
      {EINVAL, LockError, LockError},       {0, RenameError, RenameError},
  };
  const char16_t* callerText = u"the caller's own text";
  for (const auto& c : cases) {
    for (int paths = 0; paths <= 2; ++paths) {
      SCOPED_TRACE("errno " + std::to_string(c.errnoValue) + ", code " + std::to_string(c.callerCode) + ", " +
                   std::to_string(paths) + " paths");
      // Set after the trace text is built, because string allocation or other library calls in
      // between could change errno.
      errno = c.errnoValue;
      Common::Error e = posix_base_file::ConvertErrorCode(COMMON_LINE_TAG, c.callerCode, callerText,
                                                          paths >= 1 ? "/a/first" : nullptr,
                                                          paths >= 2 ? "/b/second" : nullptr);
      // Checked before the other expectations so that nothing they call can disturb errno first.
      EXPECT_EQ(errno, c.errnoValue) << "errno is left as it was";
      EXPECT_EQ(e.GetCode(), c.expected);
      // The caller's text survives only together with the caller's code. EPERM with LockError
      // keeps "the caller's own text", while EPERM with ReadError becomes AccessDenied and takes
      // that code's standard text.
      if (c.expected == c.callerCode)
        EXPECT_EQ(e.GetText(), callerText);
      else
        EXPECT_EQ(e.GetText(), Text(c.expected));
      // TestBody is the method GoogleTest generates for a TEST, so the location must be the place
      // where COMMON_LINE_TAG was expanded, not the inside of the converter.
      EXPECT_STREQ(e.GetLocation().function, "TestBody");

      // Indexed by the number of paths. A single path is stored as "path", but two are stored as
      // "path1" and "path2", so the plain "path" field is absent in the two-path case.
      const char* fieldList[] = {"$module", "path,$module", "path1,path2,$module"};
      EXPECT_STREQ(e.GetFieldList(), fieldList[paths]);
      // An absent field reads as null, and a std::string must not be built from null, hence the
      // test before each conversion.
      EXPECT_EQ(e.GetAString("path") ? std::string(e.GetAString("path")) : "", paths == 1 ? "/a/first" : "");
      EXPECT_EQ(e.GetAString("path1") ? std::string(e.GetAString("path1")) : "", paths == 2 ? "/a/first" : "");
      EXPECT_EQ(e.GetAString("path2") ? std::string(e.GetAString("path2")) : "", paths == 2 ? "/b/second" : "");
      EXPECT_STREQ(e.GetAString("$module"), "onramp_macia64_43461");

      // The untranslated errno is kept one level down, so the original cause is still available
      // after a translation. It is there even for errno 0, and the chain ends after it.
      Common::Error reason = e.GetReason();
      EXPECT_EQ(reason.GetCode(), Common::PosixErrorCode);
      EXPECT_EQ(reason.GetNumber("code"), static_cast<std::uint64_t>(c.errnoValue));
      EXPECT_TRUE(reason.GetReason().IsSuccess());
    }
  }
}

// The second path is dropped rather than stored alone, yet the errno translation still applies:
// OpenError with ENOENT gives NotFound.
TEST(FileErrors, ASecondPathWithoutAFirstGivesAPlainError) {
  errno = ENOENT;
  Common::Error e = posix_base_file::ConvertErrorCode(COMMON_LINE_TAG, OpenError, u"x", nullptr, "/only/second");
  EXPECT_EQ(e.GetCode(), NotFound);
  EXPECT_STREQ(e.GetFieldList(), "$module");
  EXPECT_EQ(e.GetAString("path2"), nullptr);
}

TEST(FileErrors, PathsAreCopiedAndSurviveTheCallersBuffers) {
  std::string first = "/tmp/some file", second = "/tmp/other";
  Common::Error one = PosixFileError(COMMON_LINE_TAG, RemoveError, Text(RemoveError), first.c_str());
  Common::Error two = PosixTwoFilesError(COMMON_LINE_TAG, RenameError, Text(RenameError), first.c_str(),
                                         second.c_str());
  // Assigning the same number of characters overwrites the text in place, so an error that had
  // kept the caller's pointer would now show a run of x or y.
  first.assign(first.size(), 'x');
  second.assign(second.size(), 'y');
  EXPECT_STREQ(one.GetAString("path"), "/tmp/some file");
  EXPECT_EQ(two.GetAString("path"), nullptr);
  EXPECT_STREQ(two.GetAString("path1"), "/tmp/some file");
  EXPECT_STREQ(two.GetAString("path2"), "/tmp/other");
  // The getters do not convert between types: a path stored as a narrow string reads as 0 through
  // the number getter and as null through the wide one.
  EXPECT_EQ(two.GetNumber("path1"), 0u);
  EXPECT_EQ(two.GetWString("path1"), nullptr);
  EXPECT_EQ(two.GetText(), u"Error occurred while renaming the file.");
  // Code 0 builds a success.
  EXPECT_TRUE(PosixFileError(COMMON_LINE_TAG, 0, u"x", "/p").IsSuccess());
  EXPECT_TRUE(PosixTwoFilesError(COMMON_LINE_TAG, 0, u"x", "/p", "/q").IsSuccess());
}

}  // namespace
