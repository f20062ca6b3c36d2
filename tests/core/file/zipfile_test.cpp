/*
 * Checks the reading of zip archives, mostly by comparing names, sizes and contents with what
 * unzip reports for the same archive. Archives come from the zip command, from zip_maker.py or
 * from patched bytes in memory, and go through OpenArchive or OpenBytes to OpenZipFile. Failures
 * show up at different levels: an archive refused as a whole gives null, a damaged directory ends
 * an iterator with an error, and a bad entry usually opens but carries its error in LastError. The
 * tests need zip, unzip and Python on the machine.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "core/file/memfile.h"
#include "core/file/unix/posix_file.h"
#include "core/file/zipfile.h"
#include "tests/rigs/zero_span_file.h"
#include "tests/support/posix_files.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

using TestSupport::OwnedFile;

// A file that cannot be opened becomes null, which OpenZipFile answers with null, so OpenArchive
// needs no check of its own.
ri_file* OpenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? nullptr : new OwnedFile(fd);
}

std::unique_ptr<si_dir> OpenArchive(const std::string& path) {
  return std::unique_ptr<si_dir>(OpenZipFile(OpenFile(path)));
}

std::unique_ptr<si_dir> OpenBytes(const std::string& bytes) {
  Common::MemoryFile* file = CreateMemoryFile();
  file->Write(bytes.data(), bytes.size());
  // Writing leaves the position at the end, so it is put back to the start before the archive code
  // gets the file.
  file->Seek(0);
  return std::unique_ptr<si_dir>(OpenZipFile(file));
}

// Runs zip_maker.py to make an archive of the given kind.
void MakeArchive(const std::string& kind, const std::string& out) {
  // The kind goes into the command unquoted and has to be a plain word.
  int status = 0;
  RunCommand(TestSupport::Python() + " " + ShellQuote(TestSupport::SourcePath("tests/core/file/zip_maker.py")) + " " +
                 kind + " " + ShellQuote(out),
             &status);
  // ASSERT leaves only this helper, not the calling test, which carries on and has to check the
  // archive itself.
  ASSERT_EQ(status, 0) << kind;
}

std::string Shell(const std::string& command) {
  int status = 0;
  std::string out = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// unzip's output; its status 1 is a warning (for example about data before the archive).
std::string Unzip(const std::string& arguments) {
  int status = 0;
  std::string out = RunCommand("unzip " + arguments + " 2>/dev/null", &status);
  EXPECT_LE(status, 1) << arguments;
  return out;
}

// The whole content, read in chunks of `chunk` bytes; `error` gets the entry's last error.
std::string ReadAll(si_file* file, unsigned& error, std::size_t chunk = 7001) {
  // Only a read of 0 bytes ends the loop; a short read does not. The error is fetched after that
  // last read, so damage noticed at the very end is included, and bytes that came before an error
  // are kept. A chunk of 0 would end the loop at once.
  std::string out, buffer(chunk, '\0');
  for (;;) {
    std::size_t done = 0;
    file->Read(buffer.data(), buffer.size(), done);
    out.append(buffer.data(), done);
    if (done == 0) break;
  }
  error = file->LastError.GetCode();
  return out;
}

std::string ReadEntry(si_dir* dir, const std::string& name, unsigned& error) {
  std::unique_ptr<si_file> file(dir->OpenI(Common::FromUtf8(name).c_str(), false));
  // An entry that cannot be opened leaves its error on the folder; once there is an entry object,
  // the error is read from that object instead.
  if (!file) {
    error = dir->LastError.GetCode();
    return {};
  }
  return ReadAll(file.get(), error);
}

// The entry reads whole and without error.
void ExpectEntry(si_dir* dir, const std::string& name, const std::string& content) {
  unsigned error = 0;
  EXPECT_EQ(ReadEntry(dir, name, error), content) << name;
  EXPECT_EQ(error, 0u) << name;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // About one byte in seven is arbitrary and the others are letters from a to d, so the data can
  // be compressed but not down to almost nothing. The same seed gives the same bytes in each run.
  for (char& c : out) c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 4);
  return out;
}

// A folder of sample files: empty, text, compressible and random data, and a translation folder.
void MakeSamples(const TestSupport::TempDir& dir) {
  Shell("mkdir -p " + ShellQuote(dir / "src/de"));
  TestSupport::WriteFile(dir / "src/empty.txt", "");
  TestSupport::WriteFile(dir / "src/hello.txt", "Hello, world\n");
  // Both larger samples exceed 65536 bytes, so even the largest chunk of ExpectSameAsUnzip needs
  // more than one read.
  TestSupport::WriteFile(dir / "src/pattern.bin", RandomBytes(300000, 1));
  TestSupport::WriteFile(dir / "src/de/texts.msg", RandomBytes(70000, 2));
}

std::vector<std::string> Listing(si_dir* dir) {
  std::vector<std::string> names;
  std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
  // The iterator has no separate end test: running past the last entry sets EndOfFile as its
  // error. Another code means the directory was damaged, which the check below reports. A null
  // iterator gives an empty list.
  for (; it && !it->HasError(); it->Next()) names.push_back(Common::ToUtf8(it->FileName()));
  if (it) {
    EXPECT_EQ(it->LastError.GetCode(), FileError::EndOfFile);
  }
  return names;
}

// Every entry agrees with `unzip -p` in name, size and content, read in several chunk sizes.
void ExpectSameAsUnzip(si_dir* dir, const std::string& archive) {
  std::vector<std::string> expected;
  // -Z1 prints the bare names, one to a line, in directory order, so the comparison covers the
  // order as well.
  std::string listed = Unzip("-Z1 " + ShellQuote(archive));
  for (std::size_t at = 0, next; at < listed.size(); at = next + 1) {
    next = listed.find('\n', at);
    expected.push_back(listed.substr(at, next - at));
  }
  EXPECT_EQ(Listing(dir), expected);
  std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
  for (; it && !it->HasError(); it->Next()) {
    const std::string name = Common::ToUtf8(it->FileName());
    // Folder entries end with a slash and have no content; for them the name check above is
    // enough.
    if (!name.empty() && name.back() == '/') continue;
    SCOPED_TRACE(name);
    const std::string truth = Unzip("-p " + ShellQuote(archive) + " " + ShellQuote(name));
    EXPECT_EQ(it->Size(), static_cast<long long>(truth.size()));
    EXPECT_EQ(it->FileType(), FT_REGULAR);
    for (std::size_t chunk : {1u, 4096u, 65536u}) {
      // An entry cannot be rewound, so each chunk size needs a freshly opened one.
      std::unique_ptr<si_file> file(dir->OpenI(it.get(), false));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->Size(), static_cast<long long>(truth.size()));
      unsigned error = 0;
      // Reading byte by byte is left to small entries, here the empty file and the 13 bytes of
      // hello.txt. The size of the larger ones has been compared by now.
      if (chunk == 1 && truth.size() > 20000) continue;
      EXPECT_EQ(ReadAll(file.get(), error, chunk), truth);
      EXPECT_EQ(error, 0u);
    }
  }
}

struct ArchiveCase {
  const char* name;
  const char* make;  // run in the folder of the sample files; writes ../a.zip
};

// GoogleTest finds this function by the type's namespace and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

class ZipArchives : public testing::TestWithParam<ArchiveCase> {};

TEST_P(ZipArchives, EntriesAgreeWithUnzip) {
  TestSupport::TempDir dir;
  MakeSamples(dir);
  Shell("cd " + ShellQuote(dir / "src") + " && " + GetParam().make);
  const std::string archive = dir / "a.zip";
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  ExpectSameAsUnzip(zip.get(), archive);
}

// Each command is one way to write an archive of the same samples, except the last, which packs
// pattern.bin from a pipe. "comment" puts 60000 bytes behind the end record, so it must be
// searched for. In "prefix_adjusted" zip -A corrects the offsets for the data in front; in
// "prefix_raw" they stay 12 too small, the length of the text before the archive, and the reader
// has to make up for it. The case names become part of the test names, so they may contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Made, ZipArchives,
    testing::Values(ArchiveCase{"stored", "zip -q -0 -r ../a.zip ."},
                    ArchiveCase{"deflated", "zip -q -9 -r ../a.zip ."},
                    ArchiveCase{"comment",
                                "head -c 60000 /dev/zero | tr '\\0' c > ../c && zip -q -9 -r ../a.zip . && "
                                "zip -q -z ../a.zip < ../c"},
                    ArchiveCase{"prefix_adjusted",
                                "head -c 100000 /dev/urandom > ../p && zip -q -9 -r ../z.zip . && "
                                "cat ../p ../z.zip > ../a.zip && zip -q -A ../a.zip"},
                    ArchiveCase{"prefix_raw",
                                "printf 'MZ-not-a-zip' > ../p && zip -q -0 -r ../z.zip . && "
                                "cat ../p ../z.zip > ../a.zip"},
                    ArchiveCase{"streamed", "zip -q -9 -r -fd - . > ../a.zip"},
                    // Zip64: extra fields in the local and central records, zip64 end records.
                    ArchiveCase{"forced_zip64", "zip -q -9 -fz -r ../a.zip ."},
                    ArchiveCase{"forced_zip64_streamed", "zip -q -9 -fz -r - . > ../a.zip"},
                    ArchiveCase{"standard_input", "cat pattern.bin | zip -q -9 ../a.zip -"}),
    [](const testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.name); });

TEST(ZipFile, DataDescriptorEntriesOpenAndRead) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "d.zip";
  MakeArchive("descriptor", archive);
  const std::string bytes = TestSupport::ReadFile(archive);
  // The first local header has bit 3 and zeros in its CRC and sizes.
  ASSERT_GT(bytes.size(), 30u);
  EXPECT_EQ(bytes[6] & 8, 8);
  // Bytes 14 to 25 are the CRC, the compressed and the uncompressed size, 4 bytes each. With zeros
  // there, the reader has to rely on the central directory.
  EXPECT_EQ(bytes.substr(14, 12), std::string(12, '\0'));
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  ExpectSameAsUnzip(zip.get(), archive);
}

TEST(ZipFile, FlippedByteGivesCorruptedLikeUnzipTest) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "data.bin", RandomBytes(5000, 3));
  for (const char* level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    const std::string archive = dir / (std::string("f") + level + ".zip");
    Shell("cd " + ShellQuote(dir.path()) + " && zip -q " + level + " " + ShellQuote(archive) + " data.bin");
    std::string bytes = TestSupport::ReadFile(archive);
    // The local header has 30 fixed bytes and the name data.bin takes 8, so byte 138 is changed.
    // In the stored archive the length stays right and only the CRC can tell; in the deflated one
    // the data stream itself may break too.
    bytes[30 + 8 + 100] ^= 0x20;  // inside the data of the only entry
    TestSupport::WriteFile(archive, bytes);
    int status = 0;
    // Shows that unzip rejects the archive as well, so the change did hit something that counts.
    RunCommand("unzip -tq " + ShellQuote(archive) + " >/dev/null 2>&1", &status);
    EXPECT_NE(status, 0);

    std::unique_ptr<si_dir> zip = OpenArchive(archive);
    ASSERT_TRUE(zip);
    unsigned error = 0;
    ReadEntry(zip.get(), "data.bin", error);
    EXPECT_EQ(error, FileError::Corrupted);

    // A reader that asks for exactly the size sees the damage with the last byte.
    std::unique_ptr<si_file> file(zip->OpenI(u"data.bin", false));
    ASSERT_TRUE(file);
    // Such a reader never makes the further read of 0 bytes with which ReadAll ends.
    std::string buffer(5000, '\0');
    std::size_t done = 0;
    file->Read(buffer.data(), buffer.size(), done);
    EXPECT_EQ(file->LastError.GetCode(), FileError::Corrupted);
  }
}

TEST(ZipFile, ExactSizeReadOfAGoodEntryLeavesNoError) {
  TestSupport::TempDir dir;
  const std::string data = RandomBytes(40000, 4);
  TestSupport::WriteFile(dir / "data.bin", data);
  Shell("cd " + ShellQuote(dir.path()) + " && zip -q -9 g.zip data.bin");
  std::unique_ptr<si_dir> zip = OpenArchive(dir / "g.zip");
  ASSERT_TRUE(zip);
  std::unique_ptr<si_file> file(zip->OpenI(u"data.bin", false));
  ASSERT_TRUE(file);
  std::string buffer(data.size(), '\0');
  std::size_t done = 0;
  file->Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(buffer, data);
  EXPECT_FALSE(file->HasError());
  // Reading on after the end gives 0 bytes and no error, unlike an iterator, which reports its end
  // as EndOfFile.
  file->Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file->HasError());
}

// Zip64 of other writers: sizes in the local headers' extra fields (one entry streamed with a data
// descriptor), and an archive behind other data whose central record takes its sizes, offset and
// disk from the extra field and whose counts are in the zip64 end record.
TEST(ZipFile, Zip64ArchivesOfOtherWritersAgreeWithUnzip) {
  TestSupport::TempDir dir;
  // This one run writes two archives, z.zip and z.zip.streamed.
  MakeArchive("zip64", dir / "z.zip");
  MakeArchive("central64", dir / "c.zip");
  for (const char* name : {"z.zip", "z.zip.streamed", "c.zip"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<si_dir> zip = OpenArchive(dir / name);
    ASSERT_TRUE(zip);
    ExpectSameAsUnzip(zip.get(), dir / name);
  }
}

// More entries than the end record can count: all of them are listed in order, and the last ones
// read like the first.
TEST(ZipFile, ArchiveOfMoreThan65535Entries) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "m.zip";
  MakeArchive("many", archive);
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  const std::vector<std::string> names = Listing(zip.get());
  std::vector<std::string> expected;
  std::istringstream listed(Unzip("-Z1 " + ShellQuote(archive)));
  for (std::string line; std::getline(listed, line);) expected.push_back(line);
  // The end record counts in 16 bits, with 65535 as its highest value. There are two entries more
  // than that, and a count cut to 16 bits would come out as 1.
  ASSERT_EQ(expected.size(), 65537u);
  // Compared as a bool, so that a failure prints the number of names and not two lists of 65537.
  EXPECT_TRUE(names == expected) << names.size();
  // The names lie on both sides of the 16-bit limit, together with the very first entry.
  for (const char* name : {"e00000", "e65534", "e65535", "e65536"}) {
    ExpectEntry(zip.get(), name, Unzip("-p " + ShellQuote(archive) + " " + name));
  }
}

// An entry of more than 4 GiB (stored zeros, in a file that only stands in for one of that size) is
// delivered whole and its CRC-32 matches.
TEST(ZipFile, EntryOfMoreThanFourGiBIsDeliveredWhole) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "h.zip";
  MakeArchive("huge", archive);
  // 4097 MiB is 2^32 bytes plus 1 MiB, so a size cut to 32 bits would appear as 1 MiB. The zeros
  // are not on disk: ZeroSpanFile gets the bytes before them, their number and the bytes after
  // them.
  const long long size = 4097LL << 20;
  std::unique_ptr<si_dir> zip(OpenZipFile(new TestRigs::ZeroSpanFile(TestSupport::ReadFile(archive + ".head"),
                                                                     static_cast<unsigned long long>(size),
                                                                     TestSupport::ReadFile(archive + ".tail"))));
  ASSERT_TRUE(zip);
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator(u"zeros.bin"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->Size(), size);
  EXPECT_EQ(it->SizeOnDisk(), size);
  std::unique_ptr<si_file> file(zip->OpenI(it.get(), false));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), size);
  std::vector<char> buffer(64 << 20);
  long long total = 0;
  // done starts at 1 just to enter the loop. The last read adds 0 to the total and ends it.
  for (std::size_t done = 1; done != 0; total += static_cast<long long>(done))
    file->Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(total, size);
  // The CRC is checked with the end of the data, so the lack of an error here means that it
  // matched over the whole length.
  EXPECT_FALSE(file->HasError());
}

// Names flagged as UTF-8 are decoded and found by their characters; names without the flag (Info-ZIP
// stores the bytes of the file name without it) keep one character per byte.
TEST(ZipFile, NamesFlaggedAsUtf8AreDecoded) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "u.zip";
  MakeArchive("utf8", archive);
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  ExpectSameAsUnzip(zip.get(), archive);
  unsigned error = 0;
  // ReadEntry turns the UTF-8 argument into UTF-16, so the search compares characters; the bytes
  // C3 BC, for example, are the single character U+00FC.
  EXPECT_EQ(ReadEntry(zip.get(),
                      "GR\xC3\xBC\xC3\x9F"
                      "E.txt",
                      error),
            "utf-8 name");
  EXPECT_EQ(error, 0u);
  // U+1F600 takes two char16_t units, so the decoder has to produce a surrogate pair for this name
  // to be found.
  std::unique_ptr<si_file> wide(zip->OpenI(u"\u65E5\u672C\\\U0001F600.TXT", false));
  ASSERT_TRUE(wide);
  EXPECT_EQ(ReadAll(wide.get(), error), "wide name");

  const std::string name = "gr\xC3\xBC.txt";
  TestSupport::WriteFile(dir / name, "bytes");
  Shell("cd " + ShellQuote(dir.path()) + " && zip -q i.zip " + ShellQuote(name));
  // The flags are the two bytes at offset 6, low byte first, so bit 11 is bit 3 of byte 7, which
  // has the value 8.
  ASSERT_EQ(TestSupport::ReadFile(dir / "i.zip")[7] & 8, 0);  // bit 11 not set
  zip = OpenArchive(dir / "i.zip");
  ASSERT_TRUE(zip);
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  ASSERT_TRUE(it);
  // The bytes C3 and BC stay two characters, U+00C3 and U+00BC, instead of becoming one.
  EXPECT_EQ(std::u16string(it->FileName()), u"gr\u00C3\u00BC.txt");
}

TEST(ZipFile, LookupIgnoresCaseAndTakesBackslashForSlash) {
  TestSupport::TempDir dir;
  Shell("mkdir -p " + ShellQuote(dir / "s/DE"));
  TestSupport::WriteFile(dir / "s/DE/TEXTS.MSG", "german");
  TestSupport::WriteFile(dir / "s/root.txt", "root");
  Shell("cd " + ShellQuote(dir / "s") + " && zip -q -0 -r ../l.zip DE/TEXTS.MSG root.txt");
  std::unique_ptr<si_dir> zip = OpenArchive(dir / "l.zip");
  ASSERT_TRUE(zip);
  ExpectEntry(zip.get(), "de\\texts.msg", "german");

  // A failed search ends like a listing: it runs past the last entry and leaves EndOfFile on the
  // folder.
  EXPECT_EQ(zip->GetIterator(u"missing.txt"), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::EndOfFile);
  std::unique_ptr<i_dir::iterator> found(zip->GetIterator(u"ROOT.TXT"));
  ASSERT_TRUE(found);
  // The successful search has cleared the EndOfFile left by the one before.
  EXPECT_FALSE(zip->HasError());
  // The iterator gives the stored spelling, not the one that was searched for.
  EXPECT_EQ(Common::ToUtf8(found->FileName()), "root.txt");
}

TEST(ZipFile, StoredBackslashNameIsListedButNeverFound) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "b.zip";
  MakeArchive("backslash", archive);
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  EXPECT_EQ(Listing(zip.get()), (std::vector<std::string>{"dir\\name.txt", "dir/name.txt"}));
  unsigned error = 0;
  // The searched name has its backslashes turned into slashes, while stored names are compared as
  // they are. Both spellings therefore lead to dir/name.txt, and the entry stored with a backslash
  // can be reached only through the listing.
  EXPECT_EQ(ReadEntry(zip.get(), "dir\\name.txt", error), "slash");
  EXPECT_EQ(ReadEntry(zip.get(), "DIR/NAME.TXT", error), "slash");
}

// Entries of another compression method (bzip2) and encrypted entries (zip -P): the entry opens with
// the error "unsupported" and delivers nothing, neither garbage nor ciphertext; the other entries read.
TEST(ZipFile, EntriesOfOtherMethodsAndEncryptedEntriesAreUnsupported) {
  TestSupport::TempDir dir;
  MakeArchive("bzip2", dir / "m.zip");
  TestSupport::WriteFile(dir / "secret.txt", RandomBytes(3000, 7));
  TestSupport::WriteFile(dir / "plain.txt", "plain");
  // The password applies to the first run only, so p.zip holds an encrypted entry and a plain one.
  Shell("cd " + ShellQuote(dir.path()) + " && zip -q -P password p.zip secret.txt && zip -q p.zip plain.txt");
  for (const auto& [archive, entry] : {std::pair<const char*, const char16_t*>{"m.zip", u"packed.bin"},
                                       std::pair<const char*, const char16_t*>{"p.zip", u"secret.txt"}}) {
    SCOPED_TRACE(archive);
    std::unique_ptr<si_dir> zip = OpenArchive(dir / archive);
    ASSERT_TRUE(zip);
    std::unique_ptr<si_file> file(zip->OpenI(entry, false));
    ASSERT_TRUE(file);
    // The folder returns an object and not null, so a caller must look at the entry's error before
    // using it.
    EXPECT_EQ(file->LastError.GetCode(), FileError::Unsupported);
    char buffer[16];
    // Starting from 1 shows that Read sets the count to 0 itself.
    std::size_t done = 1;
    file->Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 0u);
    ExpectEntry(zip.get(), "plain.txt", "plain");
  }
}

TEST(ZipFile, StoredEntryCutOffByTheEndOfTheArchive) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "o.zip";
  MakeArchive("oversized", archive);
  const std::string bytes = TestSupport::ReadFile(archive);
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  std::unique_ptr<si_file> file(zip->OpenI(u"big.bin", false));
  ASSERT_TRUE(file);
  // The buffer must be larger than what is left of the file, so that the first read reaches the
  // end of the archive.
  std::string buffer(1 << 20, '\0');
  std::size_t done = 0;
  file->Read(buffer.data(), buffer.size(), done);
  // 30 bytes of fixed header and 7 for the name big.bin. The entry claims more than the file
  // holds, so everything from byte 37 on counts as its data, even the directory records at the
  // end.
  const std::size_t dataStart = 30 + 7;
  EXPECT_EQ(done, bytes.size() - dataStart);
  EXPECT_EQ(buffer.substr(0, done), bytes.substr(dataStart));
  // The first read hands over what there is without complaint; only the next one, with 0 bytes,
  // reports the damage. A caller that stops after a short read would miss it.
  EXPECT_FALSE(file->HasError());
  file->Read(buffer.data(), buffer.size(), done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->LastError.GetCode(), FileError::Corrupted);
}

// The bytes of a small stored archive with one entry "a.txt" of content "abc".
std::string SmallArchive(const TestSupport::TempDir& dir) {
  TestSupport::WriteFile(dir / "a.txt", "abc");
  // -X leaves out extra fields, which the fixed offsets in the tests below depend on: 30 + 5 bytes
  // of local header and name, 3 of content, 46 + 5 of directory record and 22 of end record, 111
  // in all.
  Shell("cd " + ShellQuote(dir.path()) + " && zip -q -0 -X small.zip a.txt");
  return TestSupport::ReadFile(dir / "small.zip");
}

// Zip numbers are stored with the low byte first: 0x04034b51 is written as 51 4b 03 04, which
// spoils the first byte of a signature that begins with 50.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

TEST(ZipFile, DamagedArchivesAreRefused) {
  TestSupport::TempDir dir;
  const std::string good = SmallArchive(dir);
  const std::size_t end = good.size() - 22;
  // The unchanged archive has to open, otherwise the refusals below would prove nothing about the
  // patches.
  ASSERT_TRUE(OpenBytes(good));

  struct Case {
    const char* what;
    std::string bytes;
  };
  // 21 bytes are one too few for an end record. With 65536 bytes behind it, the record starts
  // 65558 bytes from the end, one further than a comment of the greatest length can push it.
  std::vector<Case> cases = {
      {"nothing", ""},
      {"shorter than an end record", good.substr(good.size() - 21)},
      {"no signature", std::string(good.size(), 'x')},
      // Further back than the longest comment (65535 bytes) can put it.
      {"end record beyond reach", good + std::string(65536, '\0')},
  };
  // Works on a copy of the good archive, so each case contains exactly one damage.
  auto patched = [&](const char* what, auto change) {
    std::string bytes = good;
    change(bytes);
    cases.push_back({what, bytes});
  };
  patched("disk number", [&](std::string& b) { Put16(b, end + 4, 1); });
  patched("directory disk", [&](std::string& b) { Put16(b, end + 6, 1); });
  // Only the count for this disk becomes 2; the total at offset 10 stays 1, and the two must
  // agree.
  patched("entries on disk", [&](std::string& b) { Put16(b, end + 8, 2); });
  // The directory has to fit in front of the end record, which an offset or a size of 0x7fffffff
  // makes impossible in a file of 111 bytes.
  patched("directory before start", [&](std::string& b) { Put32(b, end + 16, 0x7fffffff); });
  patched("directory larger than the file", [&](std::string& b) { Put32(b, end + 12, 0x7fffffff); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(OpenBytes(c.bytes));
  }
  // A comment of the longest length there is puts the record 65557 bytes from the end.
  std::string commented = good;
  // The length field has to match the bytes added behind the record.
  Put16(commented, end + 20, 65535);
  commented += std::string(65535, 'c');
  std::unique_ptr<si_dir> zip = OpenBytes(commented);
  ASSERT_TRUE(zip);
  ExpectEntry(zip.get(), "a.txt", "abc");
}

TEST(ZipFile, LongestCommentOfAnotherWriter) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "c.zip";
  MakeArchive("comment", archive);
  // Makes sure that the archive is the borderline case it should be: the last end record signature
  // is followed by exactly the record and 65535 bytes of comment.
  ASSERT_EQ(TestSupport::ReadFile(archive).size() - 65535 - 22, TestSupport::ReadFile(archive).rfind("PK\5\6"));
  std::unique_ptr<si_dir> zip = OpenArchive(archive);
  ASSERT_TRUE(zip);
  ExpectSameAsUnzip(zip.get(), archive);
}

// An archive without entries is an empty folder: the end record alone, also with bytes behind it.
TEST(ZipFile, ArchiveWithoutEntriesIsAnEmptyFolder) {
  TestSupport::TempDir dir;
  const std::string archive = dir / "e.zip";
  MakeArchive("empty", archive);
  const std::string bytes = TestSupport::ReadFile(archive);
  ASSERT_EQ(bytes.size(), 22u);
  // The variants are 22, 23 and 35 bytes long: the bare record, one byte behind it, and 13 bytes
  // in front. The size in the message below tells which one failed.
  for (const std::string& variant : {bytes, bytes + "x", std::string("data in front") + bytes}) {
    std::unique_ptr<si_dir> zip = OpenBytes(variant);
    ASSERT_TRUE(zip) << variant.size();
    EXPECT_TRUE(Listing(zip.get()).empty());
    EXPECT_FALSE(zip->HasError());
    EXPECT_EQ(zip->GetIterator(u"a.txt"), nullptr);
    EXPECT_EQ(zip->LastError.GetCode(), FileError::EndOfFile);
    EXPECT_EQ(zip->OpenI(u"a.txt", false), nullptr);
  }
  EXPECT_TRUE(OpenArchive(archive));
}

TEST(ZipFile, DamagedDirectoryRecordsEndTheListing) {
  TestSupport::TempDir dir;
  const std::string good = SmallArchive(dir);
  const std::size_t end = good.size() - 22;
  // The only directory record has 46 fixed bytes and the 5 of the name a.txt, and lies directly
  // before the end record.
  const std::size_t central = good.size() - 22 - (46 + 5);

  std::string moreEntries = good;
  // Both counts are raised together, because an archive whose counts differ is refused on opening
  // and would never reach the listing.
  Put16(moreEntries, end + 8, 3);
  Put16(moreEntries, end + 10, 3);
  std::unique_ptr<si_dir> zip = OpenBytes(moreEntries);
  ASSERT_TRUE(zip);
  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(Common::ToUtf8(it->FileName()), "a.txt");
  // The first entry is still good. Where the second should begin there is the end record, so the
  // step fails.
  it->Next();
  EXPECT_EQ(it->LastError.GetCode(), FileError::Corrupted);
  // A search that meets damage reports Corrupted instead of EndOfFile, so a caller can tell "not
  // there" from "could not look further".
  EXPECT_EQ(zip->GetIterator(u"b.txt"), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::Corrupted);

  // A record without its signature is not taken for one.
  std::string unsigned_ = good;
  Put32(unsigned_, central, 0x02014b51);
  zip = OpenBytes(unsigned_);
  // Opening does not examine the directory records; the bad signature, 51 in place of 50, comes to
  // light with the iterator.
  ASSERT_TRUE(zip);
  it.reset(zip->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->LastError.GetCode(), FileError::Corrupted);
  EXPECT_EQ(zip->GetIterator(u"a.txt"), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::Corrupted);

  std::string longName = good;
  // Offset 28 holds the length of the name; 60000 bytes would reach far beyond the end of the
  // file.
  Put16(longName, central + 28, 60000);
  zip = OpenBytes(longName);
  ASSERT_TRUE(zip);
  it.reset(zip->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->LastError.GetCode(), FileError::Corrupted);
  // An iterator in an error state names no entry, so opening through it fails with an error on the
  // folder.
  EXPECT_EQ(zip->OpenI(it.get(), false), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::OpenError);
}

TEST(ZipFile, LocalHeaderProblems) {
  TestSupport::TempDir dir;
  const std::string good = SmallArchive(dir);
  const std::size_t central = good.size() - 22 - (46 + 5);
  // One change and its result: value is written at offset at, as 32 bits if wide is set and
  // otherwise as 16. open is the code expected on the entry and read the code of that error's
  // reason, 0 when there is none.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    bool wide;
    unsigned open, read;
  };
  // The first four cases change the local header, so it no longer has its signature or no longer
  // agrees with the directory: method 8 for a stored entry, another CRC, a size of 4 instead of 3.
  // The last one changes the header's offset in the directory record to 65536, far behind the 111
  // bytes of the file, and so fails as a read error.
  const Case cases[] = {
      {"signature", 0, 0x04034b51, true, FileError::Corrupted, 0},
      {"method", 8, 8, false, FileError::Corrupted, 0},
      {"crc", 14, 1, true, FileError::Corrupted, 0},
      {"size", 22, 4, true, FileError::Corrupted, 0},
      {"header past the end", central + 42, 0x10000, true, FileError::ReadError, FileError::EndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    if (c.wide)
      Put32(bytes, c.at, c.value);
    else
      Put16(bytes, c.at, static_cast<std::uint16_t>(c.value));
    std::unique_ptr<si_dir> zip = OpenBytes(bytes);
    ASSERT_TRUE(zip);
    std::unique_ptr<si_file> file(zip->OpenI(u"a.txt", false));
    ASSERT_TRUE(file);  // the entry comes back; its error tells
    EXPECT_EQ(file->LastError.GetCode(), c.open);
    EXPECT_EQ(file->LastError.GetReason().GetCode(), c.read);
    char buffer[8];
    std::size_t done = 1;
    file->Read(buffer, sizeof buffer, done);
    EXPECT_EQ(done, 0u);
  }
}

TEST(ZipFile, FolderOperations) {
  TestSupport::TempDir dir;
  std::unique_ptr<si_dir> zip = OpenBytes(SmallArchive(dir));
  ASSERT_TRUE(zip);

  EXPECT_EQ(zip->OpenDir(u"sub"), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::Unsupported);
  // "." copies the folder's last error.
  std::unique_ptr<si_dir> same(zip->OpenDir(u"."));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->LastError.GetCode(), FileError::Unsupported);
  // The copy took over the error, and the successful call then cleared it on the folder itself.
  EXPECT_FALSE(zip->HasError());
  const char16_t* path = u"x/y";
  std::unique_ptr<si_dir> ofFile(zip->OpenDirOfFile(path));
  ASSERT_TRUE(ofFile);
  // The path comes back whole: the folder returned is the archive itself, in which entries are
  // named by their full path.
  EXPECT_EQ(std::u16string(path), u"x/y");
  EXPECT_EQ(zip->CompareDir(zip.get()), 0);
  // A copy does not count as the same folder, although both show the same archive.
  EXPECT_EQ(zip->CompareDir(same.get()), 2);

  EXPECT_EQ(zip->GetSelfIterator(), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::Unsupported);
  // The cast picks the overload for identifiers, since a bare nullptr would fit several.
  EXPECT_EQ(zip->GetIterator(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::NotFound);
  EXPECT_EQ(zip->OpenI(static_cast<const file_identifier*>(nullptr), false), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::OpenError);

  std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->Size(), 3);
  EXPECT_EQ(it->SizeOnDisk(), 3);
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  std::unique_ptr<file_identifier> clone(id->Clone());
  EXPECT_EQ(zip->CompareIDs(id.get(), clone.get()), 0);
  std::unique_ptr<i_dir::iterator> again(zip->GetIterator(clone.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(Common::ToUtf8(again->FileName()), "a.txt");
  again->Next();
  EXPECT_EQ(again->LastError.GetCode(), FileError::EndOfFile);
  again->Next();  // stays put
  // Past the end the iterator keeps the name of its last entry, so its error and not its name
  // shows that the listing is over. Opening through it is refused below for the same reason.
  EXPECT_EQ(Common::ToUtf8(again->FileName()), "a.txt");
  EXPECT_EQ(zip->OpenI(again.get(), false), nullptr);
  EXPECT_EQ(zip->LastError.GetCode(), FileError::OpenError);

  // An entry outlives the folder, and cannot be rewound.
  std::unique_ptr<si_file> file(zip->OpenI(id.get(), false));
  ASSERT_TRUE(file);
  // The folder and both objects obtained from it are released, so the entry must keep everything
  // it still needs for reading.
  zip.reset();
  same.reset();
  ofFile.reset();
  file->Rewind();
  EXPECT_EQ(file->LastError.GetCode(), FileError::Unsupported);
  EXPECT_EQ(file->Size(), 3);
  // The refused Rewind leaves its error on the entry. It is removed here so that ReadAll reports
  // only what happens while reading; the content still comes from the first byte.
  file->LastError = Common::Success;
  unsigned error = 0;
  EXPECT_EQ(ReadAll(file.get(), error), "abc");
  EXPECT_EQ(error, 0u);
}

TEST(ZipFile, EntriesReadFromSeveralThreads) {
  TestSupport::TempDir dir;
  MakeSamples(dir);
  Shell("cd " + ShellQuote(dir / "src") + " && zip -q -6 -r ../t.zip .");
  std::unique_ptr<si_dir> zip = OpenArchive(dir / "t.zip");
  ASSERT_TRUE(zip);
  const std::string a = TestSupport::ReadFile(dir / "src/pattern.bin");
  const std::string b = TestSupport::ReadFile(dir / "src/de/texts.msg");
  std::vector<std::unique_ptr<si_file>> files;
  // All entries are opened on this thread and depend on the same archive file. Two threads read
  // each sample, so a position shared between entries would mix up their data.
  for (int i = 0; i < 4; ++i) files.emplace_back(zip->OpenI(i % 2 ? u"pattern.bin" : u"de/texts.msg", false));
  std::vector<std::string> results(files.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread uses only its own entry and its own slot in results, so no lock is needed
      // here. A failure is noted as text and checked after the join.
      unsigned error = 0;
      // Chunks of 1000, 1999, 2998 and 3997 bytes make the reads fall on different positions.
      results[i] = ReadAll(files[i].get(), error, 1000 + 999 * i);
      if (error) results[i] = "error";
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(results[i] == (i % 2 ? a : b)) << i;
}

// Every cut and many single-byte changes of real archives, one of them zip64: opening and reading all
// entries either works or fails with an error; AddressSanitizer watches that nothing is read outside
// the buffers.
TEST(ZipFile, TruncatedAndCorruptedArchivesAreHandled) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "one.txt", std::string(3000, 'x'));
  TestSupport::WriteFile(dir / "two.bin", RandomBytes(2000, 5));
  Shell("cd " + ShellQuote(dir.path()) +
        " && zip -q -9 c.zip one.txt two.bin && zip -q -9 -fz c64.zip one.txt two.bin");
  // Takes any outcome that ends in order: no archive, no entry, or an entry with an error. The one
  // demand is that an entry read without error has the size announced in the directory.
  auto exercise = [](const std::string& bytes) {
    std::unique_ptr<si_dir> zip = OpenBytes(bytes);
    if (!zip) return;
    std::unique_ptr<i_dir::iterator> it(zip->GetIterator());
    // A damaged count can promise a huge number of entries, so the listing stops after 100.
    for (int guard = 0; it && !it->HasError() && guard < 100; ++guard, it->Next()) {
      std::unique_ptr<si_file> file(zip->OpenI(it.get(), false));
      if (!file) continue;
      unsigned error = 0;
      const std::string content = ReadAll(file.get(), error, 4096);
      if (error == 0) {
        EXPECT_EQ(static_cast<long long>(content.size()), it->Size());
      }
    }
  };
  for (const char* name : {"c.zip", "c64.zip"}) {
    SCOPED_TRACE(name);
    const std::string good = TestSupport::ReadFile(dir / name);
    // Tries each shorter length, from the empty file to one byte less than the whole.
    for (std::size_t cut = 0; cut < good.size(); ++cut) exercise(good.substr(0, cut));
    // The fixed seed repeats the same changes in each run and for both archives, so a failure can
    // be reproduced.
    std::mt19937 random(6);
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = good;
      // One to three bytes are replaced. They may hit the same position or get the value they
      // already had, so a round can also leave the archive intact.
      const int changes = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < changes; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
      exercise(bytes);
    }
  }
}

// OpenArchive relies on this when the file itself cannot be opened.
TEST(ZipFile, NullFileGivesNull) { EXPECT_EQ(OpenZipFile(nullptr), nullptr); }

}  // namespace
