// Loading whole files of a module whose entries declare more than they hold: no allocation of the
// declared size, and no file delivered in part.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "core/common/resources/resource_api.h"
#include "core/common/text_conversion.h"
#include "tests/support/test_support.h"

namespace {

// The largest array allocated by this program since the last reset; every array allocation of the
// test program goes through the replacements below.
std::atomic<std::size_t> LargestArray{0};

void NoteArray(std::size_t size) {
  std::size_t seen = LargestArray.load();
  while (size > seen && !LargestArray.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace

// Array forms only, each passed on to the scalar form, so sanitizers see matching pairs.
void* operator new[](std::size_t size) {
  NoteArray(size);
  return ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  NoteArray(size);
  return ::operator new(size, tag);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

TEST(ResourceLoadFile, EntriesDeclaringMoreThanTheyHoldAreRefusedWithoutTheirSize) {
  TestSupport::TempDir dir;
  int status = 0;
  TestSupport::RunCommand(TestSupport::Python() + " " +
                              TestSupport::ShellQuote(TestSupport::SourcePath("tests/core/file/zip_maker.py")) +
                              " overclaimed " + TestSupport::ShellQuote(dir / "tool.dat"),
                          &status);
  ASSERT_EQ(status, 0);
  ASSERT_LT(TestSupport::ReadFile(dir / "tool.dat").size(), 300u);
  ResourceApi::ModuleHandle* module = ResourceApi::OpenModule(Common::FromUtf8(dir / "tool").c_str());
  ASSERT_TRUE(module);
  unsigned int size = 77;
  // Declares 0xFFFFFFF0 bytes and holds one.
  LargestArray = 0;
  EXPECT_EQ(ResourceApi::LoadFile(module, "declared.bin", nullptr, &size), nullptr);
  EXPECT_LT(LargestArray.load(), std::size_t{1} << 20);
  // Declares 4 GiB + 5 bytes (zip64) and holds 5: not handed out as a file of 5 bytes.
  EXPECT_EQ(ResourceApi::LoadFile(module, "wide.bin", nullptr, &size), nullptr);
  EXPECT_EQ(size, 77u);
  ResourceApi::CloseModule(module);
}

// A file larger than the first piece grows its buffer and comes back whole.
TEST(ResourceLoadFile, LargeFilesComeBackWhole) {
  TestSupport::TempDir dir;
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += std::to_string(i * 7919) + ',';
  TestSupport::WriteFile(dir / "big.txt", data);
  int status = 0;
  TestSupport::RunCommand("cd " + TestSupport::ShellQuote(dir.path()) + " && zip -q -9 tool.dat big.txt", &status);
  ASSERT_EQ(status, 0);
  ResourceApi::ModuleHandle* module = ResourceApi::OpenModule(Common::FromUtf8(dir / "tool").c_str());
  ASSERT_TRUE(module);
  unsigned int size = 0;
  std::unique_ptr<char[]> loaded(ResourceApi::LoadFile(module, "big.txt", nullptr, &size));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::string(loaded.get(), size), data);
  ResourceApi::CloseModule(module);
}

}  // namespace
