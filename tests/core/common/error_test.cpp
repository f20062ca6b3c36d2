/*
 * Checks how Error values store, share and release their data. An error is a counted reference to
 * a heap block, and a success holds no block at all, so the tests compare GetData() pointers and
 * reference counts to see when a block is shared, changed in place or copied. Further tests cover
 * where message texts live, what platform errors and kind fields answer, and how errors behave
 * when allocation fails. The allocation test replaces a global hook, which must be restored before
 * other errors are built.
 */
#include "core/common/error.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "core/common/error_kind.h"
#include "core/common/message_texts.h"
#include "core/common/messages/core_texts.h"

// A kind with one field of each width, declared the way subsystems declare theirs.
COMMON_ERROR_KIND(SampleTestError, "path,name,count,$module", {"path", Common::ErrorField::AString},
                  {"name", Common::ErrorField::WString}, {"count", Common::ErrorField::Number});

// Runs after the static destructors of every test process: threads still running while a process exits
// may copy the success value then (caught by the sanitizer build if it was destroyed).
__attribute__((destructor)) static void CopySuccessAfterStaticDestructors() {
  Common::Error copy = Common::Success;
  // The test framework has finished by this point, so aborting is what makes the process fail.
  if (!copy.IsSuccess()) std::abort();
}

namespace {

Common::Error SampleTestErrorBuilder(Common::LineTag tag, unsigned code, const char16_t* text, const char* path,
                                     const char16_t* name, unsigned count) {
  return Common::MakeError(tag, code, _ErrorMetaclass_SampleTestError, text, path, name, count);
}

// Only for errors that hold a block: on a success GetData() is null and this would dereference it.
std::uint64_t Count(const Common::Error& e) { return e.GetData()->refCount.load(); }

TEST(Error, CodeZeroIsSuccessAndOwnsNothing) {
  Common::Error e(COMMON_LINE_TAG, 0, u"ignored");
  EXPECT_TRUE(e.IsSuccess());
  EXPECT_EQ(e.GetData(), nullptr);
  EXPECT_TRUE(Common::Success.IsSuccess());
  EXPECT_EQ(e.GetText(), u"");
  EXPECT_EQ(e.GetLocation().tag, 0u);
}

TEST(Error, LocationTagsShareAPerFileConstant) {
  // Keep these two declarations on adjacent lines: the checks below expect the line numbers, and
  // with them the tags, to differ by exactly one.
  Common::LineTag a = COMMON_LINE_TAG;
  Common::LineTag b = COMMON_LINE_TAG;
  EXPECT_EQ(b.line, a.line + 1);
  EXPECT_EQ(b.tag - a.tag, 1u);
  EXPECT_EQ(a.tag - a.line, COMMON_FILE_TAG);
  EXPECT_STREQ(a.file, "tests/core/common/error_test.cpp");
  // gtest places the body of a TEST in a method called TestBody, which is the name the macro picks
  // up.
  EXPECT_STREQ(a.function, "TestBody");
}

TEST(Error, CopiesShareTheChainAndChangingOneCopiesTheHead) {
  Common::Error first(COMMON_LINE_TAG, 0x40011, u"outer");
  first.SetReason(Common::Error(COMMON_LINE_TAG, 7, u"old reason"));
  Common::Error second = first;
  EXPECT_EQ(second.GetData(), first.GetData());
  EXPECT_EQ(Count(first), 2u);

  // The head has a count of 2 here, so it cannot be changed without altering first. SetReason
  // gives second its own copy of the head, and both counts end at 1.
  second.SetReason(Common::Error(COMMON_LINE_TAG, 8, u"new reason"));
  EXPECT_NE(second.GetData(), first.GetData());
  EXPECT_EQ(first.GetReason().GetText(), u"old reason");
  EXPECT_EQ(second.GetReason().GetText(), u"new reason");
  EXPECT_EQ(second.GetText(), u"outer");
  EXPECT_EQ(second.GetCode(), 0x40011u);
  EXPECT_EQ(Count(first), 1u);
  EXPECT_EQ(Count(second), 1u);
}

TEST(Error, SetReasonOnAnUnsharedHeadDropsEarlierReasons) {
  Common::Error e(COMMON_LINE_TAG, 1, u"head");
  Common::Error r1(COMMON_LINE_TAG, 2, u"r1");
  r1.SetReason(Common::Error(COMMON_LINE_TAG, 3, u"r1's reason"));
  e.SetReason(r1);
  // Kept as a raw pointer only to compare identity; a second Error would raise the count and force
  // the copy this test rules out.
  Common::Error::ErrorData* head = e.GetData();
  e.SetReason(Common::Error(COMMON_LINE_TAG, 4, u"r2"));
  EXPECT_EQ(e.GetData(), head) << "an unshared head changes in place";
  EXPECT_EQ(e.GetReason().GetCode(), 4u);
  EXPECT_TRUE(e.GetReason().GetReason().IsSuccess());
  // r1's chain is still whole: it is held by r1.
  EXPECT_EQ(r1.GetReason().GetCode(), 3u);

  Common::Error success;
  // A success has no head to hang a reason on, so it takes over a reference to r1's block instead
  // of building a new entry.
  success.SetReason(r1);
  EXPECT_EQ(success.GetData(), r1.GetData()) << "on a success the reason becomes the error";
}

TEST(Error, ReleasingAChainKeepsASharedReason) {
  Common::Error reason(COMMON_LINE_TAG, 9, u"shared");
  {
    Common::Error a(COMMON_LINE_TAG, 1, u"a");
    a.SetReason(reason);
    Common::Error b(COMMON_LINE_TAG, 2, u"b");
    b.SetReason(reason);
    // One reference each from reason, a and b. When a and b go, releasing their chains only lowers
    // this count, which leaves 1.
    EXPECT_EQ(Count(reason), 3u);
  }
  EXPECT_EQ(Count(reason), 1u);
  EXPECT_EQ(reason.GetText(), u"shared");
}

TEST(Error, TextsFromTheMessageTableAreKeptByAddress) {
  const char16_t* tableText = GetTextFromMessageFile(TEXT_COMMON_ERROR_MESSAGE_ERROR);
  Common::Error fromTable(COMMON_LINE_TAG, 5, tableText);
  // The block holds a single 8-byte cell with the address of the table text. This works because
  // table texts outlive the errors that point to them.
  EXPECT_EQ(fromTable.GetData()->size, Common::Error::CellsOffset + 8) << "no copy of a table text";
  EXPECT_EQ(Common::Detail::CellText(fromTable.GetData(), 0), tableText);

  std::u16string local = u"local buffer";
  Common::Error copied(COMMON_LINE_TAG, 5, local.c_str());
  // Both strings have 12 characters, so the assign can write over the same storage. An error that
  // had kept the pointer would now read the new text.
  local.assign(u"overwritten!");
  EXPECT_EQ(copied.GetText(), u"local buffer");

  // A copied block stays valid when duplicated byte for byte.
  Common::Error shared = copied;
  shared.SetReason(fromTable);
  EXPECT_EQ(shared.GetText(), u"local buffer");
}

TEST(Error, NarrowMessagesWidenByteForByte) {
  Common::Error e(COMMON_LINE_TAG, 3, "caf\xC3\xA9");
  EXPECT_EQ(e.GetText(), (std::u16string{u'c', u'a', u'f', 0xC3, 0xA9}));
  // The cast selects the constructor for narrow messages. A null message and no message both read
  // as empty text, not as a null pointer.
  EXPECT_EQ(Common::Error(COMMON_LINE_TAG, 3, static_cast<const char*>(nullptr)).GetText(), u"");
  EXPECT_EQ(Common::Error(COMMON_LINE_TAG, 3).GetText(), u"");
}

TEST(Error, PlatformErrors) {
  Common::Error success;
  // On a success the platform entry becomes the error itself. The errno goes into the numeric
  // field "code", while GetCode() answers the fixed 0xFFF1 for platform errors.
  success.AddPosixError(ENOENT);
  EXPECT_EQ(success.GetCode(), 0xFFF1u);
  EXPECT_EQ(success.GetNumber("code"), static_cast<std::uint64_t>(ENOENT));
  EXPECT_STREQ(success.GetFieldList(), "code,$module");
  EXPECT_STREQ(success.GetAString("$module"), "onramp_macia64_43461");
  EXPECT_EQ(success.GetAString("code"), nullptr);
  // Without a tag argument the recorded place lies inside AddPosixError, not at the call above.
  EXPECT_EQ(success.GetLocation().line, 346u);
  EXPECT_STREQ(success.GetLocation().function, "AddPosixError");
  char buffer[128];
  // This is the strerror_r that returns a pointer; the text may lie outside buffer, so the
  // returned pointer is what gets read.
  std::string expected = strerror_r(ENOENT, buffer, sizeof buffer);
  EXPECT_EQ(success.GetText(), std::u16string(expected.begin(), expected.end()));

  Common::Error e(COMMON_LINE_TAG, 0x40011, u"open failed");
  e.SetReason(Common::Error(COMMON_LINE_TAG, 1, u"dropped"));
  Common::Error copy = e;
  // Replaces the reason that was there instead of adding below it. copy was taken before, so the
  // head is shared and copied first, and copy keeps "dropped".
  e.AddPosixError(COMMON_LINE_TAG, EACCES);
  EXPECT_EQ(e.GetReason().GetCode(), 0xFFF1u);
  EXPECT_EQ(e.GetReason().GetNumber("code"), static_cast<std::uint64_t>(EACCES));
  EXPECT_TRUE(e.GetReason().GetReason().IsSuccess());
  EXPECT_EQ(copy.GetReason().GetText(), u"dropped");

  // A platform entry copied because it is shared keeps its errno.
  Common::Error platform = e.GetReason();
  Common::Error holder = platform;
  platform.SetReason(Common::Error(COMMON_LINE_TAG, 2, u"x"));
  EXPECT_EQ(platform.GetNumber("code"), static_cast<std::uint64_t>(EACCES));
  EXPECT_EQ(platform.GetReason().GetCode(), 2u);
}

TEST(Error, KindsAnswerTheirFieldsAndDefaultTheRest) {
  char path[] = "/tmp/some path";
  Common::Error e = SampleTestErrorBuilder(COMMON_LINE_TAG, 0x40002, u"not found", path, u"n\u00E4me", 42);
  // The caller's array changes after the error is built, so the checks below pass only if the path
  // was copied.
  path[0] = 'X';
  EXPECT_EQ(e.GetText(), u"not found");
  EXPECT_STREQ(e.GetAString("path"), "/tmp/some path");
  EXPECT_EQ(std::u16string(e.GetWString("name")), u"n\u00E4me");
  EXPECT_EQ(e.GetNumber("count"), 42u);
  EXPECT_STREQ(e.GetFieldList(), "path,name,count,$module");
  EXPECT_STREQ(e.GetAString("$module"), "onramp_macia64_43461");
  // A field asked with the wrong width, or an unknown name, gives the default.
  EXPECT_EQ(e.GetWString("path"), nullptr);
  EXPECT_EQ(e.GetNumber("path"), 0u);
  // Field names match by case: "Path" is unknown although "path" exists.
  EXPECT_EQ(e.GetAString("Path"), nullptr);
  EXPECT_EQ(e.GetNumber("unknown"), 0u);

  Common::Error nulls = SampleTestErrorBuilder(COMMON_LINE_TAG, 1, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(nulls.GetText(), u"");
  // A null field stays null, unlike the null message above, which reads as empty.
  EXPECT_EQ(nulls.GetAString("path"), nullptr);

  // Copies made for a new reason keep every field.
  Common::Error holder = e;
  // holder shares the block, so the head is copied here, and its text fields must still resolve in
  // the new block.
  e.SetReason(Common::Error(COMMON_LINE_TAG, 2));
  EXPECT_STREQ(e.GetAString("path"), "/tmp/some path");
  EXPECT_EQ(std::u16string(e.GetWString("name")), u"n\u00E4me");
}

void* FailingAllocate(std::size_t) { return nullptr; }

TEST(Error, OutOfMemoryUsesTheSharedEntry) {
  Common::Error shared(COMMON_LINE_TAG, 1, u"shared head");
  // Makes the head shared while allocation still works, so that the SetReason below needs a new
  // block and runs into the failing hook.
  Common::Error holder = shared;
  auto* saved = Common::Detail::ErrorBlockAllocate;
  Common::Detail::ErrorBlockAllocate = FailingAllocate;
  Common::Error a(COMMON_LINE_TAG, 0x40011, u"text");
  Common::Error b(COMMON_LINE_TAG, 2);
  Common::Error platform;
  platform.AddPosixError(EIO);
  shared.SetReason(Common::Error(COMMON_LINE_TAG, 3));
  // Restored before the first check, so nothing after this point builds errors with the failing
  // hook.
  Common::Detail::ErrorBlockAllocate = saved;

  // All three failures yield the same preallocated entry, so reporting lack of memory needs no
  // memory. It has its own code and no text; the code and message passed in are lost.
  EXPECT_EQ(a.GetData(), _ErrorOutOfMemory());
  EXPECT_EQ(b.GetData(), _ErrorOutOfMemory());
  EXPECT_EQ(platform.GetData(), _ErrorOutOfMemory());
  EXPECT_EQ(a.GetCode(), 0xFFF2u);
  EXPECT_EQ(a.GetText(), u"");
  // The shared head could not be copied: the error stays as it was.
  EXPECT_EQ(shared.GetData(), holder.GetData());
  EXPECT_TRUE(shared.GetReason().IsSuccess());
  { Common::Error more = a; }
  // a, b and platform account for three references. Asking for at least 4 demands one that belongs
  // to none of them and keeps the count from reaching zero.
  EXPECT_GE(_ErrorOutOfMemory()->refCount.load(), 4u) << "never freed";
}

}  // namespace
