#ifndef TESTS_SUPPORT_PRIVATE_USER_H
#define TESTS_SUPPORT_PRIVATE_USER_H

// A user that exists only for the test process: the process enters a mount namespace of its own
// (once), and a copy of /etc/passwd with one more line is bind-mounted over the real file there, so
// the machine's user database is never touched. The user's home is a temporary folder it owns.
// Needs root; tests skip themselves elsewhere (PRIVATE_USER_REQUIRE()).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/entered_once.h"
#include "tests/support/test_support.h"

namespace TestSupport {

class PrivateUser : public EnteredOnce<PrivateUser> {
 public:

  // `name` must not be a user of the machine; the id is the first free one from 61000 on.
  explicit PrivateUser(const std::string& name = "orvelin-legacy") : name_(name) {
    if (!Unavailable().empty()) throw std::runtime_error(Unavailable());
    const std::string passwd = ReadFile("/etc/passwd");
    uid_ = 61000;
    while (passwd.find(":" + std::to_string(uid_) + ":") != std::string::npos) ++uid_;
    ::chmod(dir_.path().c_str(), 0755);
    home_ = dir_ / "home";
    MakeFolder(home_, 0700);
    const std::string copy = dir_ / "passwd";
    WriteFile(copy, passwd + (passwd.empty() || passwd.back() == '\n' ? "" : "\n") + name_ + ":x:" +
                        std::to_string(uid_) + ":" + std::to_string(uid_) + "::" + home_ + ":/bin/false\n");
    ::chmod(copy.c_str(), 0644);
    if (::mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
      throw std::runtime_error("cannot bind the password file");
  }
  ~PrivateUser() { ::umount2("/etc/passwd", MNT_DETACH); }
  PrivateUser(const PrivateUser&) = delete;
  PrivateUser& operator=(const PrivateUser&) = delete;

  uid_t Uid() const { return uid_; }
  const std::string& Name() const { return name_; }
  const std::string& Home() const { return home_; }

  // A file below the home folder, its missing folders made (mode 0700), all owned by `owner` (the
  // user by default).
  std::string Put(const std::string& relative, const std::string& content, mode_t mode = 0600) const {
    return Put(relative, content, mode, uid_);
  }
  std::string Put(const std::string& relative, const std::string& content, mode_t mode, uid_t owner) const {
    const std::string path = home_ + "/" + relative;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      MakeFolder(home_ + "/" + relative.substr(0, slash), 0700);
    WriteFile(path, content);
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, owner) != 0)
      throw std::runtime_error("cannot set up " + path);
    return path;
  }

 private:
  friend class EnteredOnce<PrivateUser>;
  static std::string Enter() {
    if (::geteuid() != 0) return "needs root (a private user is made in a mount namespace)";
    if (::unshare(CLONE_NEWNS) != 0) return "cannot enter a mount namespace";
    // Nothing mounted from here on reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
    return {};
  }

  void MakeFolder(const std::string& path, mode_t mode) const {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + path);
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid_, uid_) != 0)
      throw std::runtime_error("cannot set up " + path);
  }

  std::string name_;
  TempDir dir_;
  std::string home_;
  uid_t uid_ = 0;
};

}  // namespace TestSupport

#define PRIVATE_USER_REQUIRE() ENTERED_ONCE_REQUIRE(::TestSupport::PrivateUser)

#endif
