/*
 * Runs folder objects, their iterators and path joining against the real file system, and takes
 * many expected values from outside tools such as stat, readlink, cmp and flock. Most tests make a
 * temporary folder, open a posix_dir on its path and work with names relative to it. Objects
 * returned by the calls belong to the caller, so they go straight into a unique_ptr. A failure
 * shows as a null result or an error in LastError of the object that was called, with the system's
 * reason nested inside. Several tests go on to a successful call right after a failed one, so a
 * folder's call must clear the error left by the previous one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/file/file_errors.h"
#include "core/file/unix/posix_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::RunCommand;
using TestSupport::ShellQuote;

// Runs stat without -L, so a symbolic link is described itself and not its target. The newline
// that ends the output is cut off so that results compare directly with literals.
std::string Stat(const std::string& format, const std::string& path) {
  std::string out = RunCommand("stat -c " + ShellQuote(format) + " " + ShellQuote(path));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A null text becomes "(null)", so a missing name fails its comparison with a readable message;
// building a std::string from a null pointer would be undefined.
std::string Utf8(const char16_t* text) { return text ? Common::ToUtf8(text) : std::string("(null)"); }

// The errno is not in the error itself but one level down: the reason has the code PosixErrorCode
// and keeps the errno as its number "code".
void ExpectErrnoReason(const Common::Error& e, int value) {
  EXPECT_EQ(e.GetReason().GetCode(), Common::PosixErrorCode);
  EXPECT_EQ(e.GetReason().GetNumber("code"), static_cast<std::uint64_t>(value));
}

using TestSupport::ScopedVariable;

// Joins a relative path to a base and tidies the result as pure text. For "/p/q" and "../../../r",
// two steps up reach "/", the third stays there, and "r" gives "/r". An absolute second path
// replaces the base, "..." is an ordinary name, and the byte 0xff passes through although it is
// not valid UTF-8.
TEST(GetPosixPath, Normalises) {
  const struct {
    const char* path;
    const char* relative;
    const char* expected;
  } cases[] = {
      {"/p/q", "../../../r", "/r"},
      {"/p/q", "./x//y/", "/p/q/x/y"},
      {"/p/q", "/etc", "/etc"},
      {"/", "..", "/"},
      {"/", "a", "/a"},
      {"/a", "b/../c", "/a/c"},
      {"/a", "", "/a"},
      {"/a", "//", "/"},
      {"/a/b", "..", "/a"},
      {"/a", "...", "/a/..."},
      {"/a", "sp ace/\xff", "/a/sp ace/\xff"},
  };
  for (const auto& c : cases) {
    // GetPosixPath changes its first argument in place, so it gets a copy and the case's own path
    // stays intact for the failure message.
    std::string path = c.path;
    GetPosixPath(path, c.relative);
    EXPECT_EQ(path, c.expected) << c.path << " + " << c.relative;
  }
}

TEST(PosixDir, OpenOSFilesIsTheWorkingFolder) {
  std::unique_ptr<rio_dir> dir{OpenOSFiles()};
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->HasError());
  // The returned text is allocated with malloc, which is why it goes back through free.
  char* cwd = ::get_current_dir_name();
  EXPECT_EQ(static_cast<posix_dir*>(dir.get())->Path(), cwd);
  std::free(cwd);
}

// In a process whose working folder was removed: what the working-folder object does, one line per
// check that went wrong (none when all is well).
std::string WithoutAWorkingFolder() {
  std::ostringstream wrong;
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "file", "content");
  const std::string gone = dir / "gone";
  // The order matters: the process must already stand in the folder when it is removed. Linux
  // allows that, and from then on relative names fail with ENOENT.
  if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return "setup\n";
  std::unique_ptr<rio_dir> files{OpenOSFiles()};
  if (!files) return "no folder object\n";
  if (files->HasError()) wrong << "error at start\n";
  // Absolute paths work.
  std::unique_ptr<ri_file> file{files->OpenI(Common::FromUtf8(dir / "file").c_str(), true)};
  // 7 is the length of "content", so the size shows that the right file was opened.
  if (!file || file->Size() != 7) wrong << "absolute open\n";
  // Each step hands a null on to the next, so a failure at any point of the chain ends in the one
  // message below. As "gone" has been removed, "file" is the single entry left to list.
  std::unique_ptr<rio_dir> root{files->OpenDir(u"/")};
  std::unique_ptr<rio_dir> folder{root ? root->OpenDir(Common::FromUtf8(dir.path()).c_str()) : nullptr};
  std::unique_ptr<i_dir::iterator> listing{folder ? folder->GetIterator() : nullptr};
  if (!listing || Utf8(listing->FileName()) != "file") wrong << "absolute folder\n";
  // Relative names and the object itself fail with the system's reason; nothing stands in for them.
  const auto refused = [&](bool failed, const char* what) {
    // The checked call runs while the argument is evaluated, before this body, so LastError is
    // that call's own. It is cleared here so that the next check cannot pass on an old error.
    const Common::Error error = files->LastError;
    files->LastError = Common::Success;
    if (!failed || error.GetCode() != FileError::CreateError || error.GetReason().GetCode() != Common::PosixErrorCode ||
        error.GetReason().GetNumber("code") != ENOENT)
      wrong << what << " not refused as 0x4000A/ENOENT (0x" << std::hex << error.GetCode() << ")\n";
  };
  // The temporary unique_ptr frees the object should the call succeed against expectation.
  refused(!std::unique_ptr<ri_file>(files->OpenI(u"file", true)), "relative open");
  refused(!std::unique_ptr<rio_dir>(files->OpenDir(u"tmp")), "relative folder");
  refused(!std::unique_ptr<rio_file>(files->Create(u"made", true, nullptr)), "relative create");
  // Remove returns nothing, so the check below passes true for the failure and relies on LastError
  // alone.
  files->Remove(u"file");
  refused(true, "relative remove");
  refused(!std::unique_ptr<i_dir::iterator>(files->GetIterator()), "listing");
  if (files->FullPath() != nullptr) wrong << "a path for no folder\n";
  // Both names lie in the parent of the removed folder. Had a relative name been resolved there,
  // "file" would be gone or "made" would exist.
  if (::access((dir / "file").c_str(), F_OK) != 0 || ::access((dir / "made").c_str(), F_OK) == 0)
    wrong << "folder changed\n";
  return wrong.str();
}

TEST(PosixDir, WithoutAWorkingFolderOnlyRelativeNamesFail) {
  // A fresh process (the working folder is taken once per process) whose working folder was removed.
  EXPECT_NOTHING_WRONG_IN_A_FRESH_PROCESS(WithoutAWorkingFolder);
}

// A folder with one entry of each kind, compared attribute by attribute with GNU stat.
TEST(PosixIterators, AttributesAgreeWithStat) {
  TestSupport::TempDir dir;
  // 5000 is no multiple of the usual 512-byte block unit, so a size on disk that merely repeated
  // the file size would not match stat.
  TestSupport::WriteFile(dir / "file", std::string(5000, 'f'));
  // The commands are joined by &&, so "ok" appears only if every step worked. The three links
  // point to a file, to a folder and to nothing, and are to be listed as links alike. "folderlink"
  // is made before its folder, which ln allows.
  ASSERT_EQ(
      RunCommand("touch -d @1500000000.25 " + ShellQuote(dir / "file") + " && mkfifo " + ShellQuote(dir / "fifo") +
                 " && ln -s file " + ShellQuote(dir / "link") + " && ln -s " + ShellQuote(dir / "folder") + " " +
                 ShellQuote(dir / "folderlink") + " && mkdir " + ShellQuote(dir / "folder") + " && ln -s nowhere " +
                 ShellQuote(dir / "dangling") + " && echo x > " + ShellQuote(dir / ".hidden") + " && echo ok"),
      "ok\n");
  posix_dir folder(dir.path());
  std::unique_ptr<i_dir::iterator> it{folder.GetIterator()};
  ASSERT_TRUE(it);
  EXPECT_FALSE(folder.HasError());

  // Maps the kind names that stat prints to file types. Both regular files need content, because
  // GNU stat calls a file of size 0 a "regular empty file", which has no entry here.
  const std::map<std::string, file_type> kinds = {
      {"regular file", FT_REGULAR}, {"fifo", FT_FIFO}, {"symbolic link", FT_SYMLINK}, {"directory", FT_DIRECTORY}};
  std::set<std::string> names;
  // The iterator starts on the first entry, and Next reports the end as an error. Any other error
  // would stop the loop too, so the code is checked to be EndOfFile afterwards.
  for (; !it->HasError(); it->Next()) {
    const std::string name = Utf8(it->FileName());
    const std::string path = dir / name;
    SCOPED_TRACE(name);
    names.insert(name);
    // One stat call per entry: type, size, blocks, block unit, times, raw mode, owner, group, links,
    // inode.
    std::vector<std::string> f;
    // The precision .9 makes stat print nine decimals for the times, which gives the conversion
    // below a dot and three digits to work with. %f is the raw mode in hexadecimal.
    std::istringstream fields(Stat("%F|%s|%b|%B|%.9Y|%.9X|%.9Z|%f|%u|%g|%h|%i", path));
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    ASSERT_EQ(f.size(), 12u);
    const std::string& kind = f[0];
    // Stops here for an unknown kind, since kinds.at would throw on the next line.
    ASSERT_TRUE(kinds.count(kind)) << kind;
    EXPECT_EQ(it->FileType(), kinds.at(kind));
    EXPECT_EQ(std::to_string(it->Size()), f[1]);
    EXPECT_EQ(it->SizeOnDisk(), std::stoll(f[2]) * std::stoll(f[3]));
    // Turns seconds into whole milliseconds and cuts off the rest: "1500000000.250000000" gives
    // 1500000000 * 1000 + 250 = 1500000000250.
    const auto ms = [](const std::string& seconds) {
      const auto dot = seconds.find('.');
      return std::stoll(seconds.substr(0, dot)) * 1000 + std::stoll(seconds.substr(dot + 1, 3));
    };
    EXPECT_EQ(it->ModificationTime(), ms(f[4]));
    // The times are compared before the link's target is read further down, because reading a
    // symbolic link can update its access time.
    EXPECT_EQ(it->AccessTime(), ms(f[5]));
    EXPECT_EQ(it->StatusChangeTime(), ms(f[6]));
    // The value includes the file type bits as well as the permissions, as the raw mode does.
    EXPECT_EQ(it->UnixPermissions(), std::stoul(f[7], nullptr, 16));
    EXPECT_EQ(std::to_string(it->OwnerID()), f[8]);
    EXPECT_EQ(std::to_string(it->GroupID()), f[9]);
    EXPECT_EQ(std::to_string(it->HardLinkCount()), f[10]);
    EXPECT_EQ(std::to_string(it->InodeId()), f[11]);
    EXPECT_EQ(it->IsHidden(), name[0] == '.');
    if (kind == "symbolic link") {
      EXPECT_EQ(Utf8(it->SymbolicLinkTarget()), RunCommand("readlink -n " + ShellQuote(path)));
    } else {
      EXPECT_EQ(it->SymbolicLinkTarget(), nullptr);
    }
    EXPECT_FALSE(it->HasError());
  }
  // A set is compared because the order of a folder listing is not fixed. It also shows that "."
  // and ".." are left out.
  EXPECT_EQ(names, (std::set<std::string>{"file", "fifo", "link", "folder", "folderlink", "dangling", ".hidden"}));
  EXPECT_EQ(it->LastError.GetCode(), FileError::EndOfFile);
  // The end of a listing names the folder it belongs to, with a slash after it.
  EXPECT_STREQ(it->LastError.GetAString("path"), (dir.path() + "/").c_str());

  // The edge cases the numbers must meet on their own.
  std::unique_ptr<i_dir::iterator> file{folder.GetIterator(u"file")};
  ASSERT_TRUE(file);
  // The .25 seconds given to touch must survive as 250 ms; a time kept in whole seconds would end
  // in 000.
  EXPECT_EQ(file->ModificationTime(), 1500000000250LL);
  ::chmod((dir / "file").c_str(), 0644);
  std::unique_ptr<i_dir::iterator> again{folder.GetIterator(u"file")};
  // A regular file's type bits are 0x8000 and 0644 is 0x1A4, together 0x81A4. The mode is set
  // explicitly because that of a new file depends on the umask, and a new iterator is taken to see
  // the change.
  EXPECT_EQ(again->UnixPermissions(), 0x81A4u);
}

TEST(PosixIterators, DevNullIsCharacterDeviceOneThree) {
  posix_dir dev("/dev");
  std::unique_ptr<i_dir::iterator> null{dev.GetIterator(u"null")};
  ASSERT_TRUE(null);
  EXPECT_EQ(null->FileType(), FT_CHAR_DEVICE);
  EXPECT_EQ(null->DeviceMajor(), 1u);
  EXPECT_EQ(null->DeviceMinor(), 3u);
  // stat prints these device numbers in hexadecimal, which makes no difference for 1 and 3.
  EXPECT_EQ(Stat("%t %T", "/dev/null"), "1 3");
}

TEST(PosixIterators, SingleEntriesAndTheirFailures) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  // An empty folder: the listing exists and is already at its end.
  std::unique_ptr<i_dir::iterator> empty{folder.GetIterator()};
  ASSERT_TRUE(empty);
  // Attributes may be asked for at the end of a listing. The calls below then answer with fixed
  // defaults, such as permissions with all bits set and a link count of 1.
  EXPECT_EQ(empty->LastError.GetCode(), FileError::EndOfFile);
  EXPECT_EQ(Utf8(empty->FileName()), "");
  EXPECT_EQ(empty->GetIdentifier(), nullptr);
  EXPECT_TRUE(empty->IsHidden());
  EXPECT_EQ(empty->UnixPermissions(), 0xFFFFFFFFu);
  EXPECT_EQ(empty->HardLinkCount(), 1u);

  // A missing name gives no iterator at all, unlike the empty folder above, so the error is found
  // on the folder.
  EXPECT_EQ(folder.GetIterator(u"missing"), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  EXPECT_EQ(folder.LastError.GetText(), u"The specified file does not exist.");
  EXPECT_STREQ(folder.LastError.GetAString("path"), (dir / "missing").c_str());
  ExpectErrnoReason(folder.LastError, ENOENT);

  posix_dir root("/");
  // A self iterator describes the folder itself. The root has no last path part, so its name is
  // "/".
  std::unique_ptr<i_dir::iterator> self{root.GetSelfIterator()};
  ASSERT_TRUE(self);
  EXPECT_FALSE(root.HasError());
  EXPECT_EQ(Utf8(self->FileName()), "/");
  EXPECT_EQ(self->FileType(), FT_DIRECTORY);
  // There is no next entry to move to. The error is set on the iterator, and from then on its
  // attributes answer with defaults.
  self->Next();
  EXPECT_EQ(self->LastError.GetCode(), FileError::Unsupported);
  EXPECT_EQ(self->Size(), 0) << "an error set: the default answer";

  std::unique_ptr<i_dir::iterator> named{folder.GetSelfIterator()};
  ASSERT_TRUE(named);
  // The expected name is the part after the last slash: "/tmp/abc" would give "abc".
  EXPECT_EQ(Utf8(named->FileName()), dir.path().substr(dir.path().rfind('/') + 1));
}

TEST(PosixIterators, LinksAreDescribedAsLinks) {
  TestSupport::TempDir dir;
  ::mkdir((dir / "target").c_str(), 0755);
  ASSERT_EQ(::symlink("target", (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("../nowhere/at/all", (dir / "dangling").c_str()), 0);
  posix_dir folder(dir.path());
  for (const char16_t* name : {u"to-folder", u"dangling"}) {
    std::unique_ptr<i_dir::iterator> it{folder.GetIterator(name)};
    ASSERT_TRUE(it);
    EXPECT_EQ(it->FileType(), FT_SYMLINK);
    // The size of a link is the length of the text it stores: 6 for "target" and 17 for
    // "../nowhere/at/all".
    EXPECT_EQ(std::to_string(it->Size()), Stat("%s", dir / Utf8(name)));
    const std::string stored = RunCommand("readlink -n " + ShellQuote(dir / Utf8(name)));
    const char16_t* first = it->SymbolicLinkTarget();
    EXPECT_EQ(Utf8(first), stored);
    // This compares addresses, not text: a second call must return the same buffer, so that a
    // caller can keep the pointer while the iterator stays on the entry.
    EXPECT_EQ(it->SymbolicLinkTarget(), first) << "the same text until Next";
  }
}

TEST(PosixIterators, MountPointsInAListing) {
  // Two paths on different file systems have different device numbers. If they are equal, /proc is
  // no mount point and the test has nothing to check.
  const std::string rootDevice = Stat("%d", "/"), procDevice = Stat("%d", "/proc");
  if (rootDevice == procDevice) GTEST_SKIP() << "/proc is not a separate mount here";
  posix_dir root("/");
  std::unique_ptr<i_dir::iterator> it{root.GetIterator()};
  ASSERT_TRUE(it);
  bool sawProc = false;
  for (; !it->HasError(); it->Next()) {
    if (Utf8(it->FileName()) != "proc") continue;
    sawProc = true;
    EXPECT_EQ(it->FileType(), FT_MOUNT_POINT);
  }
  // Without this, a listing that never showed "proc" would pass with nothing checked.
  EXPECT_TRUE(sawProc);
  // Alone, the same folder is just a folder.
  std::unique_ptr<i_dir::iterator> proc{root.GetIterator(u"proc")};
  EXPECT_EQ(proc->FileType(), FT_DIRECTORY);
}

TEST(PosixDir, EntriesOpenedByIteratorAndIdentifier) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "one", "first");
  TestSupport::WriteFile(dir / "two", "second");
  posix_dir folder(dir.path());
  std::unique_ptr<i_dir::iterator> it{folder.GetIterator()};
  std::vector<std::unique_ptr<file_identifier>> ids;
  for (; !it->HasError(); it->Next()) {
    // Opened as shared, so no whole-file lock is taken.
    std::unique_ptr<ri_file> file{folder.OpenI(it.get(), true)};
    ASSERT_TRUE(file);
    char buffer[16] = {};
    std::size_t done = 0;
    file->Read(buffer, sizeof buffer, done);
    // The content is compared with the file of the current name, as either file may be listed
    // first.
    EXPECT_EQ(std::string(buffer, done), TestSupport::ReadFile(dir / Utf8(it->FileName())));
    // The caller owns the identifiers. They are used below after the iterator has moved on to its
    // end, so they must not depend on its position.
    ids.emplace_back(it->GetIdentifier());
  }
  ASSERT_EQ(ids.size(), 2u);
  const int order = folder.CompareIDs(ids[0].get(), ids[1].get());
  EXPECT_NE(order, 0);
  // Which of the two comes first is left open; swapping the arguments just has to reverse the
  // sign. A null identifier sorts before a real one, and two nulls are equal.
  EXPECT_EQ(folder.CompareIDs(ids[1].get(), ids[0].get()) < 0, order > 0);
  std::unique_ptr<file_identifier> copy{ids[0]->Clone()};
  EXPECT_EQ(folder.CompareIDs(ids[0].get(), copy.get()), 0);
  EXPECT_EQ(folder.CompareIDs(ids[0].get(), nullptr), 1);
  EXPECT_EQ(folder.CompareIDs(nullptr, ids[0].get()), -1);
  EXPECT_EQ(folder.CompareIDs(nullptr, nullptr), 0);
  std::unique_ptr<i_dir::iterator> byId{folder.GetIterator(ids[1].get())};
  ASSERT_TRUE(byId);
  std::unique_ptr<rio_file> io{folder.OpenIO(ids[1].get(), true)};
  ASSERT_TRUE(io);

  // An iterator at its end, or one of no POSIX folder, names nothing.
  EXPECT_EQ(folder.OpenI(it.get(), true), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::OpenError);
  // The failure comes from turning the iterator into a path, before a file is opened.
  EXPECT_STREQ(folder.LastError.GetLocation().function, "GetPath");
  // The cast picks the overload for identifiers; a plain nullptr would fit the one for names as
  // well.
  EXPECT_EQ(folder.OpenDir(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::OpenError);
}

// The whole-file locks, seen by flock(1) from outside.
TEST(PosixDir, WholeFileLocksAgainstFlock) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "f", "content");
  const std::string f = ShellQuote(dir / "f");
  // With -n, flock gives up at once and exits with 1 when the lock is taken; otherwise the status
  // is that of `true`, 0. Starting at -1 keeps a command that never ran from looking like success.
  auto flockStatus = [&](const char* options) {
    int status = -1;
    RunCommand("flock -n " + std::string(options) + " " + f + " true", &status);
    return status;
  };
  posix_dir folder(dir.path());
  {
    // Not shared: the writer takes an exclusive lock on the whole file, so even a shared request
    // from outside is refused.
    std::unique_ptr<rio_file> writer{folder.OpenIO(u"f", false)};
    ASSERT_TRUE(writer);
    // Writing past the file-size limit fails instead of ending the process.
    struct sigaction xfsz = {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &xfsz), 0);
    EXPECT_EQ(xfsz.sa_handler, SIG_IGN);
    EXPECT_EQ(flockStatus("-x"), 1);
    EXPECT_EQ(flockStatus("-s"), 1);
    // A second opener of this process is refused at once.
    EXPECT_EQ(folder.OpenI(u"f", false), nullptr);
    // Locks of the flock kind belong to the open file and not to the process, so a second open
    // here conflicts just as a foreign one does.
    EXPECT_EQ(folder.LastError.GetCode(), FileError::LockError);
    EXPECT_EQ(folder.LastError.GetText(), u"Failed to lock the file.");
    EXPECT_STREQ(folder.LastError.GetLocation().function, "Open");
    EXPECT_EQ(folder.LastError.GetAString("path"), nullptr);
    ExpectErrnoReason(folder.LastError, EAGAIN);
    std::unique_ptr<ri_file> unlocked{folder.OpenI(u"f", true)};
    EXPECT_TRUE(unlocked) << "shared opens take no lock";
    // Reads and writes block normally again.
    EXPECT_EQ(::fcntl(static_cast<posix_file*>(writer.get())->GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    // Commands started from here must not inherit the descriptor: a copy in a child would keep the
    // lock alive after the writer is closed.
    EXPECT_NE(::fcntl(static_cast<posix_file*>(writer.get())->GetDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
  }
  // The writer went with the block above, and its lock with it.
  EXPECT_EQ(flockStatus("-x"), 0);
  {
    std::unique_ptr<ri_file> reader{folder.OpenI(u"f", false)};
    ASSERT_TRUE(reader);
    // A reader that is not shared takes a shared lock: other readers may join, a writer may not.
    EXPECT_EQ(flockStatus("-s"), 0);
    EXPECT_EQ(flockStatus("-x"), 1);
    std::unique_ptr<ri_file> second{folder.OpenI(u"f", false)};
    EXPECT_TRUE(second) << "two shared locks";
  }
  {
    std::unique_ptr<rio_file> shared{folder.OpenIO(u"f", true)};
    ASSERT_TRUE(shared);
    EXPECT_EQ(flockStatus("-x"), 0);
  }
}

TEST(PosixDir, CreateOnALockedFileKeepsItsContent) {
  TestSupport::TempDir dir;
  std::string content;
  // The numbers and commas come to 13890 bytes, none of which may be lost by the refused create.
  for (int i = 0; i < 3000; ++i) content += std::to_string(i) + ",";
  TestSupport::WriteFile(dir / "f", content);
  TestSupport::WriteFile(dir / "copy", content);
  posix_dir folder(dir.path());

  // Held by another process: flock(1) keeps the lock while `cat` waits for its input.
  TestSupport::ChildProcess holder({"/usr/bin/flock", "-s", dir / "f", "sh", "-c", "echo locked; exec cat"});
  // Waits until the lock is really held; a create before that could succeed and empty the file.
  ASSERT_EQ(holder.ReadLine(), "locked");

  EXPECT_EQ(folder.Create(u"f", false, nullptr), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::LockError);
  int status = -1;
  RunCommand("cmp -s " + ShellQuote(dir / "f") + " " + ShellQuote(dir / "copy"), &status);
  // Had the file been truncated as part of the open, it would already be empty when the lock was
  // refused.
  EXPECT_EQ(status, 0) << "the truncation waits for the lock";

  // The lock goes when its holder ends, so this must come before the next create.
  holder.Wait();

  // Unlocked, a create empties the file.
  std::unique_ptr<rio_file> created{folder.Create(u"f", false, nullptr)};
  ASSERT_TRUE(created);
  EXPECT_EQ(Stat("%s", dir / "f"), "0");
}

TEST(PosixDir, CreatingAndRemoving) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  // The second member carries the permissions for the new file.
  const file_access_internals mode600 = {0, 0600};
  {
    std::unique_ptr<rio_file> file{folder.Create(u"new", false, &mode600)};
    ASSERT_TRUE(file);
    file->Write("abc", 3);
    EXPECT_FALSE(file->HasError());
  }
  EXPECT_EQ(Stat("%a %s", dir / "new"), "600 3");
  {
    std::unique_ptr<rio_file> file{folder.Create(u"default", true, nullptr)};
    ASSERT_TRUE(file);
  }
  EXPECT_EQ(Stat("%a", dir / "default"), "644");

  // In a missing folder the errno decides the code.
  EXPECT_EQ(folder.Create(u"missing/new", false, nullptr), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  // An error of the open itself becomes a creation error with the open error as reason.
  ::mkdir((dir / "sub").c_str(), 0755);
  // "sub" is a folder, and opening a folder for writing fails even for root.
  EXPECT_EQ(folder.Create(u"sub", true, nullptr), nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::CreateError);
  EXPECT_EQ(folder.LastError.GetText(), u"Error occurred while creating the file.");
  EXPECT_STREQ(folder.LastError.GetLocation().function, "Create");
  EXPECT_EQ(folder.LastError.GetReason().GetCode(), FileError::OpenError);

  folder.CreateDir(u"made", nullptr);
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(Stat("%F", dir / "made"), "directory");
  folder.CreateDir(u"made", nullptr);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::AlreadyExists);
  EXPECT_EQ(folder.LastError.GetText(), u"The file (folder) already exists.");
  EXPECT_STREQ(folder.LastError.GetAString("path"), (dir / "made").c_str());

  // Rename replaces an existing target.
  TestSupport::WriteFile(dir / "a", "A");
  TestSupport::WriteFile(dir / "b", "B");
  folder.Rename(u"a", u"b");
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(TestSupport::ReadFile(dir / "b"), "A");
  // The first rename moved "a" away, so this one finds no source. An operation on two names
  // reports them as "path1" and "path2" and sets no "path".
  folder.Rename(u"a", u"c");
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  EXPECT_STREQ(folder.LastError.GetAString("path1"), (dir / "a").c_str());
  EXPECT_STREQ(folder.LastError.GetAString("path2"), (dir / "c").c_str());
  EXPECT_EQ(folder.LastError.GetAString("path"), nullptr);

  folder.Remove(u"b");
  EXPECT_FALSE(folder.HasError());
  EXPECT_NE(::access((dir / "b").c_str(), F_OK), 0);
  folder.Remove(u"b");
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  EXPECT_EQ(folder.LastError.GetAString("path"), dir / "b");
  folder.RemoveDir(u"made");
  EXPECT_FALSE(folder.HasError());
  // "sub/.." leads to the temporary folder itself, which still holds entries and so cannot be
  // removed.
  folder.RemoveDir(u"sub/..");
  EXPECT_EQ(folder.LastError.GetCode(), FileError::RemoveError) << "not empty";
}

TEST(PosixDir, LinksNodesAndPermissions) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir / "target", "t");
  posix_dir folder(dir.path());
  // The new name comes first and the existing file second; "path1" and "path2" in the error below
  // follow the same order. Equal inode numbers and a count of 2 show that both names are one file.
  folder.CreateHardLink(u"hard", u"target");
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(Stat("%h %i", dir / "hard"), Stat("%h %i", dir / "target"));
  EXPECT_EQ(Stat("%h", dir / "target"), "2");
  folder.CreateHardLink(u"hard", u"target");
  EXPECT_EQ(folder.LastError.GetCode(), FileError::AlreadyExists);
  EXPECT_STREQ(folder.LastError.GetAString("path1"), (dir / "hard").c_str());
  EXPECT_STREQ(folder.LastError.GetAString("path2"), (dir / "target").c_str());

  // The target text is stored unchanged.
  folder.CreateSymLink(u"soft", u"../x/./target", FT_REGULAR, nullptr);
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(RunCommand("readlink -n " + ShellQuote(dir / "soft")), "../x/./target");

  folder.CreateDeviceNode(u"fifo", FT_FIFO, 0640, 0, 0);
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(Stat("%F %a", dir / "fifo"), "fifo 640");
  folder.CreateDeviceNode(u"socket", FT_SOCKET, 0600, 0, 0);
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(Stat("%F %a", dir / "socket"), "socket 600");
  // Making a character device needs privileges, so this part runs as root alone.
  if (::geteuid() == 0) {
    folder.CreateDeviceNode(u"null", FT_CHAR_DEVICE, 0666, 1, 3);
    EXPECT_FALSE(folder.HasError());
    EXPECT_EQ(Stat("%F %t %T", dir / "null"), "character special file 1 3");
    std::unique_ptr<i_dir::iterator> node{folder.GetIterator(u"null")};
    EXPECT_EQ(node->DeviceMajor(), 1u);
    EXPECT_EQ(node->DeviceMinor(), 3u);
  }
  // 7 is a type that no node is made for. The reason stays empty, so the failure is not put down
  // to the system.
  folder.CreateDeviceNode(u"other", static_cast<file_type>(7), 0600, 0, 0);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::CreateError);
  EXPECT_EQ(folder.LastError.GetReason().GetCode(), 0u) << "no errno";

  // A socket path that does not fit the address is refused, and nothing is made.
  const std::string longName(200, 's');
  // A socket is made by binding it to an address, which holds 108 bytes of path on Linux. 200
  // characters exceed that, although they would be fine as a file name.
  folder.CreateDeviceNode(Common::FromUtf8(longName).c_str(), FT_SOCKET, 0600, 0, 0);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::CreateError);
  EXPECT_STREQ(folder.LastError.GetAString("path"), (dir / longName).c_str());
  EXPECT_STREQ(folder.LastError.GetLocation().function, "CreateSocketNode");
  ExpectErrnoReason(folder.LastError, ENAMETOOLONG);
  EXPECT_NE(::access((dir / longName).c_str(), F_OK), 0);

  folder.SetUnixPermissions(u"target", 0751);
  EXPECT_FALSE(folder.HasError());
  EXPECT_EQ(Stat("%a", dir / "target"), "751");
  const file_access_internals rights = {0, 0604};
  folder.SetAccessRights(u"target", &rights);
  EXPECT_EQ(Stat("%a", dir / "target"), "604");
  // Null rights change nothing and set off a message on stderr, which the capture has to be
  // started for beforehand.
  testing::internal::CaptureStderr();
  folder.SetAccessRights(u"target", nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Access"), std::string::npos);
  EXPECT_EQ(Stat("%a", dir / "target"), "604");
  folder.SetUnixPermissions(u"missing", 0600);
  EXPECT_EQ(folder.LastError.GetCode(), FileError::NotFound);
  if (::geteuid() == 0) {
    folder.SetUnixOwner(u"soft", 1234, 5678);
    EXPECT_FALSE(folder.HasError());
    // The owner changes on the link and is not passed on to its target, which still belongs to
    // root, the user running the test.
    EXPECT_EQ(Stat("%u %g", dir / "soft"), "1234 5678") << "the link itself";
    EXPECT_EQ(Stat("%u", dir / "target"), "0");
  }
}

TEST(PosixDir, FoldersByNameAndSpecialFolders) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  std::unique_ptr<rio_dir> missing{folder.OpenDir(u"not/yet/../there")};
  ASSERT_TRUE(missing) << "opening touches nothing";
  // The path is joined as text, so "yet" drops out although it never existed. The missing folder
  // shows only when it is listed, and then as an error of that object, not of its parent.
  EXPECT_EQ(static_cast<posix_dir*>(missing.get())->Path(), dir / "not/there");
  EXPECT_EQ(missing->GetIterator(), nullptr);
  EXPECT_EQ(missing->LastError.GetCode(), FileError::NotFound);

  const char16_t* path = u"a/b/name";
  // The pointer is passed by reference and moved on to the last part: "a/b/name" yields the folder
  // "a/b/" and leaves "name". A bare name stays as it is, with the folder itself as the result.
  std::unique_ptr<rio_dir> holder{folder.OpenDirOfFile(path)};
  ASSERT_TRUE(holder);
  EXPECT_EQ(Utf8(path), "name");
  EXPECT_EQ(Utf8(holder->FullPath()), dir / "a/b/");
  const char16_t* bare = u"name";
  std::unique_ptr<rio_dir> self{folder.OpenDirOfFile(bare)};
  EXPECT_EQ(Utf8(bare), "name");
  EXPECT_EQ(folder.CompareDir(self.get()), 0) << "another object on the same path";

  posix_dir root("/"), p("/p"), pq("/p/q"), pq2("/pq");
  EXPECT_EQ(Utf8(root.FullPath()), "/");
  EXPECT_EQ(Utf8(pq.FullPath()), "/p/q/");
  // 0 means the same path, 1 that the argument lies below this folder, and 2 neither, which
  // includes a parent and null. "/pq" begins with the text "/p" but is not inside it, so comparing
  // prefixes alone would be wrong.
  EXPECT_EQ(p.CompareDir(&pq2), 2);
  EXPECT_EQ(p.CompareDir(&pq), 1);
  EXPECT_EQ(pq.CompareDir(&p), 2);
  EXPECT_EQ(root.CompareDir(&p), 1);
  EXPECT_EQ(p.CompareDir(&p), 0);
  EXPECT_EQ(p.CompareDir(nullptr), 2);
  EXPECT_EQ(root.DriveType(), 131u);

  {
    ScopedVariable home("HOME", std::string("/home/someone"));
    std::unique_ptr<rio_dir> special{root.OpenSpecialDir(FT_HOME_DIR)};
    ASSERT_TRUE(special);
    EXPECT_EQ(Utf8(special->FullPath()), "/home/someone/");
  }
  // An unset HOME and one that is not an absolute path are both refused, so no home folder is made
  // up.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedVariable home("HOME", value);
    EXPECT_EQ(root.OpenSpecialDir(FT_USER_HOME_DIR), nullptr);
    EXPECT_EQ(root.LastError.GetCode(), FileError::OpenError);
  }
  // A kind with no folder is Unsupported, unlike the home folder above, which is known but could
  // not be determined.
  EXPECT_EQ(root.OpenSpecialDir(static_cast<file_type>(150)), nullptr);
  EXPECT_EQ(root.LastError.GetCode(), FileError::Unsupported);
  const struct {
    file_type kind;
    const char* path;
  } fixed[] = {
      {FT_APP_SUPPORT_DIR, "/Library/Application Support/"}, {FT_TEMP_DIR, "/tmp/"}, {FT_LOG_DIR, "/var/log/"}};
  for (const auto& f : fixed) {
    std::unique_ptr<rio_dir> special{root.OpenSpecialDir(f.kind)};
    ASSERT_TRUE(special);
    EXPECT_EQ(Utf8(special->FullPath()), f.path);
  }
}

TEST(PosixDir, DriveSizeAgreesWithStatF) {
  TestSupport::TempDir dir;
  posix_dir folder(dir.path());
  // Starting at -1 makes an output that was never filled in stand out.
  long long total = -1, free = -1, available = -1;
  folder.GetDriveSize(total, free, available);
  ASSERT_FALSE(folder.HasError());
  // %S is the block size that the three counts are in. %f counts all free blocks, %a those that
  // ordinary users may take.
  std::istringstream f(RunCommand("stat -f -c '%S %b %f %a' " + ShellQuote(dir.path())));
  long long block, blocks, freeBlocks, availableBlocks;
  f >> block >> blocks >> freeBlocks >> availableBlocks;
  EXPECT_EQ(total, block * blocks);
  // Others may write meanwhile: the free space agrees within 64 MiB.
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(block * freeBlocks), 64.0 * 1024 * 1024);
  EXPECT_NEAR(static_cast<double>(available), static_cast<double>(block * availableBlocks), 64.0 * 1024 * 1024);

  posix_dir missing(dir / "missing");
  // 7 + 7 + 7 = 21, so the sum below shows whether a failed call has written to its outputs.
  total = free = available = 7;
  missing.GetDriveSize(total, free, available);
  EXPECT_EQ(missing.LastError.GetCode(), FileError::NotFound);
  EXPECT_STREQ(missing.LastError.GetAString("path"), (dir / "missing").c_str());
  EXPECT_EQ(total + free + available, 21) << "outputs untouched";
}

}  // namespace
