/*
 * Sends IOCTL records to files and folders and compares the effect with what stat, findmnt and
 * filefrag report. The code field of a record selects the operation, and the remaining fields
 * carry its inputs and take its outputs. Outcomes go to LastError, except for DeviceControl, which
 * reports in the record alone. A file that already holds an error ignores its codes, while a
 * folder carries them out regardless, so some folder tests plant an error first. Some tests skip
 * themselves where the file system or the user's rights cannot support the operation.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>

#include "core/common/text_conversion.h"
#include "core/file/control_codes.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The format stands between single quotes, so it must not contain one itself. Error output is
// merged in, so a failing stat shows up in the compared text.
std::string Stat(const std::string& format, const std::string& path) {
  return Trimmed(RunCommand("stat -c '" + format + "' " + ShellQuote(path) + " 2>&1"));
}

// The last line of findmnt's answer: the mount on top when several are stacked.
std::string Findmnt(const std::string& column, const std::string& path) {
  const std::string out = Trimmed(RunCommand("findmnt -no " + column + " -T " + ShellQuote(path) + " | tail -n1"));
  // Columns can be padded on the left, so leading blanks go too. The npos test covers an empty
  // answer, for which substr would throw.
  const std::size_t start = out.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : out.substr(start);
}

std::unique_ptr<rio_file> OpenIO(posix_dir& folder, const char16_t* name) {
  return std::unique_ptr<rio_file>{folder.OpenIO(name, true)};
}

// Reaches the descriptor behind the interface; a file of another type makes the reference cast
// throw std::bad_cast.
posix_base_file& Posix(rio_file& file) { return dynamic_cast<posix_base_file&>(file); }

// --- file codes ---

TEST(FileControlCodes, SetFileTimesTakesMillisecondsAndIgnoresTheCreationTime) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "data");
  posix_dir folder(dir.path());
  struct Case {
    std::int64_t modification, creation, access;
    const char* expected;  // stat's "%.9X %.9Y": access, modification
  };
  // In a row modification comes first, in the expected text access does. -1500 ms has to be split
  // as -2 s plus 500000000 ns, because the nanosecond part of a timespec may not be negative; stat
  // shows the sum as -1.5. The creation values must leave no trace.
  const Case cases[] = {
      {1500, 99999999, 2500, "2.500000000 1.500000000"},
      {1700000000123, 0, 1600000000999, "1600000000.999000000 1700000000.123000000"},
      {-1500, 5, 0, "0.000000000 -1.500000000"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<rio_file> file = OpenIO(folder, u"f");
    ASSERT_TRUE(file);
    ioctl_file_times times{};
    times.code = ControlCode::SetFileTimes;
    times.modification = c.modification;
    times.creation = c.creation;
    times.access = c.access;
    file->IOCTL(times);
    EXPECT_FALSE(file->HasError()) << c.expected;
    EXPECT_EQ(Stat("%.9X %.9Y", dir / "f"), c.expected);
  }
}

TEST(FileControlCodes, AFileWithAnErrorDoesNothing) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "data");
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file = OpenIO(folder, u"f");
  ASSERT_TRUE(file);
  const std::string before = Stat("%.9X %.9Y", dir / "f");
  file->LastError = FileError::Make(COMMON_LINE_TAG, FileError::SeekError);
  ioctl_file_times times{};
  times.code = ControlCode::SetFileTimes;
  times.modification = times.access = 1000;
  file->IOCTL(times);
  ioctl_argument unknown{IoctlCode("XXXX")};
  // Even an unknown code leaves SeekError in place, so a held error takes precedence over the
  // check of the code.
  file->IOCTL(unknown);
  EXPECT_EQ(file->LastError.GetCode(), FileError::SeekError);
  EXPECT_EQ(Stat("%.9X %.9Y", dir / "f"), before);

  // Without an error, an unknown code is "not supported"; the whole 64-bit word counts.
  file->LastError = Common::Success;
  // Bit 32 lies outside the four characters, so a comparison cut to 32 bits would take this for
  // the plain code.
  ioctl_argument high{IoctlCode("MTFS") | (std::uint64_t{1} << 32)};
  file->IOCTL(high);
  EXPECT_EQ(file->LastError.GetCode(), FileError::Unsupported);
  EXPECT_EQ(Stat("%.9X %.9Y", dir / "f"), before);
}

TEST(FileControlCodes, AppendModeWritesAtTheEnd) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "abc");
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file = OpenIO(folder, u"f");
  ASSERT_TRUE(file);
  ioctl_argument append{ControlCode::AppendMode};
  file->IOCTL(append);
  ASSERT_FALSE(file->HasError());
  EXPECT_NE(::fcntl(Posix(*file).GetDescriptor(), F_GETFL) & O_APPEND, 0);
  // With O_APPEND the kernel puts a write at the end whatever the position is. Without the flag,
  // this seek would turn "abc" into "XYc".
  file->Seek(0);
  file->Write("XY", 2);
  EXPECT_FALSE(file->HasError());
  EXPECT_EQ(TestSupport::ReadFile(dir / "f"), "abcXY");
}

TEST(FileControlCodes, PunchHoleDeallocatesARangeAndKeepsTheSize) {
  TestSupport::TempDir dir;
  // Three stretches of 64 KiB, of which the middle one is punched. Only whole blocks can be given
  // back, while a partly covered block is just zeroed, so both ends of the hole lie on multiples
  // of 64 KiB.
  TestSupport::WriteFile(dir / "f", std::string(3 * 65536, 'x'));
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file = OpenIO(folder, u"f");
  ASSERT_TRUE(file);
  const int fd = Posix(*file).GetDescriptor();
  ASSERT_EQ(::fsync(fd), 0);
  ioctl_punch_hole hole{};
  hole.code = ControlCode::PunchHole;
  hole.offset = 65536;
  hole.length = 65536;
  file->IOCTL(hole);
  if (file->HasError() && file->LastError.GetReason().GetNumber("code") == static_cast<std::uint64_t>(EOPNOTSUPP))
    GTEST_SKIP() << "the test folder's file system cannot punch holes";
  ASSERT_FALSE(file->HasError());
  // The first hole at or after 0 starts at 65536 and the next data at 131072, which fixes both
  // ends of the hole.
  EXPECT_EQ(::lseek(fd, 0, SEEK_HOLE), 65536);
  EXPECT_EQ(::lseek(fd, 65536, SEEK_DATA), 2 * 65536);
  EXPECT_EQ(Stat("%s", dir / "f"), std::to_string(3 * 65536));
  const std::string content = TestSupport::ReadFile(dir / "f");
  EXPECT_EQ(content.substr(65536, 65536), std::string(65536, '\0'));
  EXPECT_EQ(content.substr(0, 65536), std::string(65536, 'x'));
}

TEST(FileControlCodes, PunchHoleOnAPipeFailsWithTheErrno) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  {
    posix_base_file file(pipe[1]);
    ioctl_punch_hole hole{};
    hole.code = ControlCode::PunchHole;
    // On Linux, fallocate answers a length of 0 with EINVAL and a descriptor not open for writing
    // with EBADF; a nonzero length on the write end gets as far as ESPIPE.
    hole.length = 10;
    file.IOCTL(hole);
    EXPECT_EQ(file.LastError.GetCode(), FileError::WriteError);
    EXPECT_TRUE(file.LastError.GetText().empty()) << "made without a message text";
    EXPECT_EQ(file.LastError.GetReason().GetNumber("code"), static_cast<std::uint64_t>(ESPIPE));
    EXPECT_STREQ(file.LastError.GetLocation().function, "IOCTL");
  }
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST(FileControlCodes, DeviceControlReportsOnlyInTheRecord) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "x");
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file = OpenIO(folder, u"f");
  ASSERT_TRUE(file);

  int blockSize = 0;
  ioctl_device_control control{};
  control.code = ControlCode::DeviceControl;
  control.request = FIGETBSZ;
  control.parameter = &blockSize;
  control.error = 12345;
  file->IOCTL(control);
  EXPECT_EQ(control.result, 0);
  EXPECT_EQ(control.error, 12345) << "written only on failure";
  EXPECT_EQ(std::to_string(blockSize), Trimmed(RunCommand("stat -f -c %S " + ShellQuote(dir / "f"))));

  // A terminal request on a regular file.
  struct winsize window;
  control.request = TIOCGWINSZ;
  control.parameter = &window;
  file->IOCTL(control);
  EXPECT_EQ(control.result, -1);
  EXPECT_EQ(control.error, ENOTTY);
  EXPECT_FALSE(file->HasError());
}

TEST(FileControlCodes, PhysicalSectorOfDataAndOfAHole) {
  if (::geteuid() != 0) GTEST_SKIP() << "the block map needs the raw-I/O capability";
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file{folder.Create(u"f", true, nullptr)};
  ASSERT_TRUE(file);
  const int fd = Posix(*file).GetDescriptor();
  // A hole of 64 KiB, then 16 KiB of data.
  file->Seek(65536);
  file->Write(std::string(16384, 'd').data(), 16384);
  // File systems may delay choosing blocks until data is written out; before that there might be
  // no physical place to report.
  ASSERT_EQ(::fsync(fd), 0);

  ioctl_physical_sector sector{};
  sector.code = ControlCode::PhysicalSector;
  sector.flag = 7;
  // The code works from the current position. Byte 1000 is in sector 1 of its block, so with
  // 4096-byte blocks 8 - 1 = 7 sectors are left, counting this one.
  file->Seek(1000);
  file->IOCTL(sector);
  if (file->HasError() && file->LastError.GetCode() == FileError::Unsupported)
    GTEST_SKIP() << "the test folder's file system has no block map";
  ASSERT_FALSE(file->HasError());
  const long long sectorsPerBlock = std::stoll(Trimmed(RunCommand("stat -f -c %S " + ShellQuote(dir / "f")))) / 512;
  EXPECT_EQ(sector.sector, -1) << "a hole";
  EXPECT_EQ(sector.count, static_cast<std::uint64_t>(sectorsPerBlock - 1));
  EXPECT_EQ(sector.flag, 0);

  // filefrag gives the extent in 512-byte units: "0: 128.. 159: 351771504.. 351771535: 32: ..."
  std::istringstream extents(RunCommand("filefrag -e -b512 " + ShellQuote(dir / "f")));
  std::string line;
  long long logical = -1, physical = -1;
  while (std::getline(extents, line)) {
    long long last = 0;
    // Matches the row of extent 0 and passes over the headings; physical stays -1 when no row
    // gives all three numbers.
    if (std::sscanf(line.c_str(), " 0: %lld.. %lld: %lld..", &logical, &last, &physical) == 3) break;
  }
  ASSERT_GE(physical, 0) << "no extent from filefrag";
  // 67172 lies 100 bytes into file sector 131. With the extent at logical 128 that is physical +
  // 3, and with 8 sectors per block 131 % 8 = 3 leaves a count of 5.
  const long long position = 65536 + 3 * 512 + 100;
  file->Seek(position);
  file->IOCTL(sector);
  ASSERT_FALSE(file->HasError());
  EXPECT_EQ(sector.sector, physical + position / 512 - logical);
  EXPECT_EQ(sector.count, static_cast<std::uint64_t>(sectorsPerBlock - (position / 512) % sectorsPerBlock));
}

TEST(FileControlCodes, PhysicalSectorWithoutABlockMapIsNotSupported) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  // Must come before dir, so that the temporary folder is made under /dev/shm; the findmnt check
  // then confirms the file system.
  TestSupport::ScopedVariable tmp("TMPDIR", "/dev/shm");
  TestSupport::TempDir dir;
  if (Findmnt("FSTYPE", dir.path()) != "tmpfs") GTEST_SKIP() << "/dev/shm is not a tmpfs";
  posix_dir folder(dir.path());
  std::unique_ptr<rio_file> file{folder.Create(u"f", true, nullptr)};
  ASSERT_TRUE(file);
  file->Write("x", 1);
  ioctl_physical_sector sector{};
  sector.code = ControlCode::PhysicalSector;
  sector.sector = 42;
  file->IOCTL(sector);
  EXPECT_EQ(file->LastError.GetCode(), FileError::Unsupported);
  EXPECT_STREQ(file->LastError.GetLocation().function, "IOCTL");
  EXPECT_EQ(sector.sector, 42) << "outputs are left unwritten";
}

// --- folder codes ---

ioctl_entry_times EntryTimes(const char16_t* name, std::int64_t modification, std::int64_t access) {
  ioctl_entry_times times{};
  times.code = ControlCode::SetEntryTimes;
  times.name = name;
  times.modification = modification;
  times.creation = 77;
  times.access = access;
  return times;
}

TEST(FolderControlCodes, SetEntryTimesOnFilesAndFolders) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "x");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  posix_dir folder(dir.path());
  // An earlier error does not stop a folder code, and success replaces it.
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  for (const char* name : {"f", "sub"}) {
    // Kept in a variable so that the pointer from c_str() stays valid until IOCTL has run.
    const std::u16string wide = Common::FromUtf8(name);
    ioctl_entry_times times = EntryTimes(wide.c_str(), 1500, 2500);
    folder.IOCTL(times);
    EXPECT_FALSE(folder.HasError()) << name;
    EXPECT_EQ(Stat("%.9X %.9Y", dir / name), "2.500000000 1.500000000") << name;
  }
}

TEST(FolderControlCodes, SetEntryTimesRefusesALinkAndAMissingEntry) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "target", "x");
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
  const std::string target = Stat("%.9X %.9Y", dir / "target");
  // Without -L, stat describes the link itself, so a change to either the link or its target would
  // be noticed.
  const std::string link = Stat("%.9X %.9Y", dir / "link");
  posix_dir folder(dir.path());
  ioctl_entry_times times = EntryTimes(u"link", 1500, 2500);
  folder.IOCTL(times);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::Unsupported);
  // No reason is attached, so this refusal comes without an errno, unlike the one for the missing
  // entry below.
  EXPECT_FALSE(folder.LastError.GetReason().IsError());
  EXPECT_STREQ(folder.LastError.GetLocation().function, "IOCTL");
  EXPECT_EQ(Stat("%.9X %.9Y", dir / "target"), target);
  EXPECT_EQ(Stat("%.9X %.9Y", dir / "link"), link);

  times = EntryTimes(u"missing", 1500, 2500);
  folder.IOCTL(times);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  EXPECT_STREQ(folder.LastError.GetAString("path"), (dir / "missing").c_str());
  EXPECT_EQ(folder.LastError.GetReason().GetNumber("code"), static_cast<std::uint64_t>(ENOENT));
}

TEST(FolderControlCodes, AnUnknownCodeOnAFolderIsAlwaysNotSupported) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  ioctl_argument unknown{ControlCode::SetFileTimes};  // a file code
  folder.IOCTL(unknown);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::Unsupported);
}

// The device that holds a path as major:minor, the way the volume code finds it: the node of a
// mount that comes from a block device, else the file system's own number.
std::string ExpectedVolumeDevice(const std::string& path) {
  const std::string source = Findmnt("SOURCE", path);
  // rfind with position 0 is a prefix test. A source such as "tmpfs", or one that is not a block
  // device node, falls through to the mount's own number.
  if (source.rfind("/dev/", 0) == 0 && Trimmed(RunCommand("test -b " + ShellQuote(source) + " && echo b")) == "b")
    return Stat("%Hr:%Lr", source);
  return Findmnt("MAJ:MIN", path);
}

TEST(FolderControlCodes, VolumeDeviceOfAFolderAndOfAMissingOne) {
  TestSupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  const std::string expected = ExpectedVolumeDevice(dir.path());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, Stat("%Hd:%Ld", dir.path())) << "this machine's test folder is on its block device";

  // The second path has three levels that do not exist; the device of the existing folder above
  // them is expected. "/" can be on another device, so it gets its own expected value.
  for (const std::string& path : {dir / "sub", dir / "gone/deeper/still", std::string("/")}) {
    posix_dir folder(path);
    ioctl_volume_device device{};
    device.code = ControlCode::VolumeDevice;
    device.reserved[0] = 11;
    device.reserved[1] = 22;
    folder.IOCTL(device);
    ASSERT_FALSE(folder.HasError()) << path;
    EXPECT_EQ(std::to_string(device.major) + ":" + std::to_string(device.minor),
              path == "/" ? ExpectedVolumeDevice("/") : expected)
        << path;
    EXPECT_EQ(device.path, folder.NativePath());
    EXPECT_EQ(device.reserved[0], 11u);
    EXPECT_EQ(device.reserved[1], 22u);
  }
}

TEST(FolderControlCodes, VolumeDeviceOfAMemoryFileSystemIsItsOwnNumber) {
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  TestSupport::ScopedVariable tmp("TMPDIR", "/dev/shm");
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  ioctl_volume_device device{};
  device.code = ControlCode::VolumeDevice;
  folder.IOCTL(device);
  ASSERT_FALSE(folder.HasError());
  EXPECT_EQ(std::to_string(device.major) + ":" + std::to_string(device.minor), Stat("%Hd:%Ld", dir.path()));
}

TEST(FolderControlCodes, LifsMountSourceNamesItsDeviceNode) {
  EXPECT_EQ(LifsDeviceNode("msdos://disk4s1/Untitled"), "/dev/disk4s1");
  // The device name ends at the first slash after "://", so a blank in the volume label does no
  // harm.
  EXPECT_EQ(LifsDeviceNode("exfat://disk2s3/Card Name"), "/dev/disk2s3");
  EXPECT_EQ(LifsDeviceNode("msdos://disk4s1"), "") << "no '/' after the device";
  EXPECT_EQ(LifsDeviceNode("plain"), "");
}

std::string FileSystemTypeOf(posix_dir& folder) {
  ioctl_file_system_type type{};
  type.code = ControlCode::FileSystemType;
  // Fills the field so that unwritten units can be told from written ones.
  for (char16_t& c : type.name) c = u'#';
  folder.IOCTL(type);
  std::u16string name;
  // Stops at a zero or at the end of the array, as an untouched field has no terminator and gives
  // 16 marks.
  for (char16_t c : type.name) {
    if (c == 0) break;
    name += c;
  }
  return Common::ToUtf8(name);
}

TEST(FolderControlCodes, FileSystemTypeIsTheUpperCaseName) {
  TestSupport::TempDir dir;
  std::string expected = Findmnt("FSTYPE", dir.path());
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  posix_dir folder(dir.path());
  // The code leaves an earlier error as it was.
  folder.LastError = FileError::Make(COMMON_LINE_TAG, FileError::ReadError);
  EXPECT_EQ(FileSystemTypeOf(folder), expected);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::ReadError);

  if (::access("/dev/shm", W_OK) == 0) {
    posix_dir shm("/dev/shm");
    if (Findmnt("FSTYPE", "/dev/shm") == "tmpfs") {
      EXPECT_EQ(FileSystemTypeOf(shm), "TMPFS");
    }
  }

  // Unlike the volume device code, this one does not fall back to an existing parent but fails
  // with NotFound. The path in the error names the folder itself and ends in a slash.
  posix_dir missing(dir / "missing");
  EXPECT_EQ(FileSystemTypeOf(missing), std::string(16, '#')) << "nothing written";
  EXPECT_EQ(missing.LastError.GetCode(), FileError::NotFound);
  EXPECT_STREQ(missing.LastError.GetAString("path"), (dir / "missing/").c_str());
  EXPECT_STREQ(missing.LastError.GetLocation().function, "IOCTL");
}

}  // namespace
