/*
 * Tests the resource API on archives made on the spot with zip: finding the archive for an
 * executable path, loading whole files, reading piece by piece and passing errors on. MakeModule
 * packs a temporary folder, Open wraps the opened module in an owning pointer, and Which reads the
 * entry that says which archive was found. Module and File close their handles through the API,
 * while the arrays from LoadFile and GetFileError belong to the caller, who frees them with
 * delete[]. A language switch acts on the whole process and outlasts the test that made it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/posixex.h"
#include "core/common/resources/language.h"
#include "core/common/resources/resource_api.h"
#include "core/common/resources/zipopen.h"
#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
// CloseModule.
struct ModuleDeleter {
  void operator()(ResourceApi::ModuleHandle* module) const { ResourceApi::CloseModule(module); }
};
using Module = std::unique_ptr<ResourceApi::ModuleHandle, ModuleDeleter>;
struct FileDeleter {
  void operator()(ResourceApi::FileHandle* file) const { ResourceApi::CloseFile(file); }
};
using File = std::unique_ptr<ResourceApi::FileHandle, FileDeleter>;

// Returns void because ASSERT_EQ leaves the function it stands in. A failure therefore ends Sh
// only, and the calling test runs on with the failure recorded.
void Sh(const std::string& command) {
  int status = 0;
  RunCommand(command, &status);
  ASSERT_EQ(status, 0) << command;
}

// A zip at `path` whose entry "which.txt" holds `which`, with any further "name=content" files.
void MakeModule(const std::string& path, const std::string& which,
                const std::vector<std::pair<std::string, std::string>>& files = {}, const char* level = "-9") {
  // Goes away on return, so `path` must lie outside it.
  TestSupport::TempDir staging;
  TestSupport::WriteFile(staging / "which.txt", which);
  for (const auto& [name, content] : files) {
    // Makes the subfolder that a name such as de/data.bin needs.
    Sh("mkdir -p " + ShellQuote((staging / name).substr(0, (staging / name).rfind('/'))));
    TestSupport::WriteFile(staging / name, content);
  }
  // zip runs after the cd, so `path` has to be absolute.
  Sh("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))) + " && cd " + ShellQuote(staging.path()) +
     " && zip -q -r " + level + " " + ShellQuote(path) + " .");
}

// Gives "none" both for a module that did not open and for one without the entry. The text is
// built with the reported size, so it does not depend on a closing NUL.
std::string Which(ResourceApi::ModuleHandle* module) {
  unsigned int size = 0;
  std::unique_ptr<char[]> data(ResourceApi::LoadFile(module, "which.txt", nullptr, &size));
  return data ? std::string(data.get(), size) : "none";
}

Module Open(const std::string& path) { return Module(ResourceApi::OpenModule(Common::FromUtf8(path).c_str())); }

TEST(ResourceModule, ExecutablePathComesFromTheKernel) {
  char real[4096];
  // Links in the build path are resolved first, because the path reported for the running program
  // is compared as a resolved one.
  ASSERT_TRUE(realpath(TestSupport::BinaryPath("tests/test_core_common_resources").c_str(), real));
  EXPECT_EQ(DoGetExeFullPath(), real);
  EXPECT_EQ(Common::GetModulePath(), Common::FromUtf8(real));
}

TEST(ResourceModule, ArchiveNamedAfterTheExecutable) {
  TestSupport::TempDir dir;
  // Each archive holds its own path, so the text shows which one was picked. For A/B.c/tool the
  // dot belongs to the folder; cutting at the last dot of the whole path would look for A/B.dat.
  MakeModule(dir / "A/B/tool.dat", "A/B/tool.dat");
  MakeModule(dir / "A/B.c/tool.dat", "A/B.c/tool.dat");
  MakeModule(dir / "A/tool.dat", "A/tool.dat");
  EXPECT_EQ(Which(Open(dir / "A/B/tool").get()), "A/B/tool.dat");
  EXPECT_EQ(Which(Open(dir / "A/B.c/tool").get()), "A/B.c/tool.dat");
  EXPECT_EQ(Which(Open(dir / "A/tool.bin").get()), "A/tool.dat");
  EXPECT_EQ(Which(Open(dir / "A/tool.x.y").get()), "none");  // looks for A/tool.x.dat
  EXPECT_EQ(Open(dir / "A/missing"), nullptr);
  EXPECT_EQ(ResourceApi::OpenModule(nullptr), nullptr);

  // Without a ".dat", the executable's own file is read as an archive.
  MakeModule(dir / "C/inner.zip", "appended");
  // The 13 bytes in front shift everything in the archive, so its stored offsets no longer count
  // from the start of the file and the reader has to allow for that.
  Sh("cd " + ShellQuote(dir / "C") + " && printf 'program bytes' > tool && cat inner.zip >> tool");
  EXPECT_EQ(Which(Open(dir / "C/tool").get()), "appended");
  // A file that is no archive.
  Sh("mkdir " + ShellQuote(dir / "D"));
  TestSupport::WriteFile(dir / "D/tool.dat", std::string(5000, 'x'));
  EXPECT_EQ(Open(dir / "D/tool"), nullptr);
}

class ResourceFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The tail "end" after 70000 equal bytes shows that a large entry arrives up to its last byte.
    MakeModule(dir_ / "tool.dat", "root",
               {{"empty.txt", ""}, {"data.bin", std::string(70000, 'd') + "end"}, {"de/data.bin", "german data"}});
    module_ = Open(dir_ / "tool");
    ASSERT_TRUE(module_);
  }

  TestSupport::TempDir dir_;
  Module module_;
};

TEST_F(ResourceFiles, LoadFile) {
  unsigned int size = 12345;
  // An empty entry gives null just like a missing one, and in both cases `size` keeps its old
  // value.
  EXPECT_EQ(ResourceApi::LoadFile(module_.get(), "empty.txt", nullptr, &size), nullptr);
  EXPECT_EQ(ResourceApi::LoadFile(module_.get(), "missing.txt", nullptr, &size), nullptr);
  EXPECT_EQ(size, 12345u);
  std::unique_ptr<char[]> data(ResourceApi::LoadFile(module_.get(), "data.bin", "en", &size));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), size), std::string(70000, 'd') + "end");
  data.reset(ResourceApi::LoadFile(module_.get(), "DATA.BIN", "de", &size));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), size), "german data");
  data.reset(ResourceApi::LoadFile(module_.get(), "data.bin", "de", nullptr));
  EXPECT_TRUE(data);
  // An explicit locale is not replaced by another: fr has no entry, so the result is null although
  // the root holds data.bin.
  EXPECT_EQ(ResourceApi::LoadFile(module_.get(), "data.bin", "fr", &size), nullptr);
  EXPECT_EQ(ResourceApi::LoadFile(module_.get(), nullptr, nullptr, &size), nullptr);
  EXPECT_EQ(ResourceApi::LoadFile(nullptr, "data.bin", nullptr, &size), nullptr);

  // With a null locale the current language list decides, so the switch to de leads to the German
  // entry.
  ASSERT_TRUE(ResourceApi::SwitchLanguage("de"));
  data.reset(ResourceApi::LoadFile(module_.get(), "data.bin", nullptr, &size));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data.get(), size), "german data");
}

TEST_F(ResourceFiles, FileFunctionsAndSerializedErrors) {
  File file(ResourceApi::OpenFile(module_.get(), "which.txt", "en"));
  ASSERT_TRUE(file);
  unsigned long long size = 0;
  EXPECT_TRUE(ResourceApi::GetFileSize(file.get(), &size));
  EXPECT_EQ(size, 4u);
  char buffer[16];
  unsigned int read = 99;
  EXPECT_TRUE(ResourceApi::ReadFile(file.get(), buffer, 3, &read));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "roo");

  // A file without error gives the serialized success, not null.
  unsigned int length = 0;
  std::unique_ptr<char[]> serialized(ResourceApi::GetFileError(file.get(), &length));
  ASSERT_TRUE(serialized);
  EXPECT_TRUE(Common::Error::Deserialize(serialized.get(), length).IsSuccess());

  // Entries cannot be rewound; the error is handed out once and then reset.
  EXPECT_FALSE(ResourceApi::RewindFile(file.get()));
  // The error left by RewindFile blocks reading until GetFileError has fetched and reset it.
  EXPECT_FALSE(ResourceApi::ReadFile(file.get(), buffer, 1, &read));
  serialized.reset(ResourceApi::GetFileError(file.get(), &length));
  ASSERT_TRUE(serialized);
  EXPECT_EQ(Common::Error::Deserialize(serialized.get(), length).GetCode(), FileError::Unsupported);
  // The refused calls consumed nothing: 3 of the 4 bytes of "root" were read before, so exactly 1
  // is left.
  EXPECT_TRUE(ResourceApi::ReadFile(file.get(), buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 1u);

  EXPECT_FALSE(ResourceApi::GetFileSize(nullptr, &size));
  EXPECT_FALSE(ResourceApi::RewindFile(nullptr));
  EXPECT_FALSE(ResourceApi::ReadFile(nullptr, buffer, 1, &read));
  EXPECT_EQ(ResourceApi::GetFileError(nullptr, &length), nullptr);
  EXPECT_EQ(ResourceApi::OpenFile(nullptr, "which.txt", nullptr), nullptr);
  // An empty locale is refused, unlike null, which means the language list.
  EXPECT_EQ(ResourceApi::OpenFile(module_.get(), "which.txt", ""), nullptr);
}

TEST(ResourceWrapper, ErrorsAreTheEntrysOwn) {
  TestSupport::TempDir dir;
  // Level -0 stores the content uncompressed, so it can be found and changed as plain bytes in the
  // archive.
  MakeModule(dir / "tool.dat", "root", {{"data.bin", std::string(3000, 'w')}}, "-0");
  // Damage the stored content: its CRC no longer matches.
  std::string bytes = TestSupport::ReadFile(dir / "tool.dat");
  const std::size_t at = bytes.find(std::string(3000, 'w'));
  ASSERT_NE(at, std::string::npos);
  // One byte is replaced by another, so sizes and offsets stay valid and the CRC alone disagrees.
  bytes[at + 10] = 'x';
  TestSupport::WriteFile(dir / "tool.dat", bytes);
  Module module = Open(dir / "tool");
  ASSERT_TRUE(module);

  SIFileWrapper wrapper(ResourceApi::OpenFile(module.get(), "data.bin", nullptr));
  EXPECT_EQ(wrapper.Size(), 3000);
  std::string buffer(4000, '\0');
  std::size_t done = 0;
  // The buffer is larger than the entry, so this read reaches its end, where the CRC can be
  // compared. All 3000 bytes are delivered along with the error, so the count alone does not show
  // that the data is good.
  wrapper.Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(done, 3000u);
  EXPECT_EQ(wrapper.LastError.GetCode(), FileError::Corrupted);
  wrapper.Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(wrapper.Size(), 0);  // refused while the error is set

  // The same module still serves other entries, since the damage of data.bin is recorded in its
  // own wrapper.
  SIFileWrapper fresh(ResourceApi::OpenFile(module.get(), "which.txt", nullptr));
  fresh.Rewind();
  EXPECT_EQ(fresh.LastError.GetCode(), FileError::Unsupported);
  // Clearing LastError makes the wrapper usable again; nothing had been read yet, so the whole
  // "root" follows.
  fresh.LastError = Common::Success;
  fresh.Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(buffer.substr(0, done), "root");
  EXPECT_FALSE(fresh.HasError());

  // Without an inner file the wrapper's own error stands.
  SIFileWrapper empty(nullptr);
  empty.Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(empty.LastError.GetCode(), FileError::ReadError);
}

}  // namespace
