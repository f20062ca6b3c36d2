/*
 * Looks up a password as one file under the user's Library/Keychains folder, named after service
 * and account. The file is opened once, and type, owner, mode and size are checked on that open
 * descriptor before its bytes are read. Each way out sets a status: absent, refused because of
 * what the file is, failed with an errno, or found. The path is filled in before the open, so
 * later failures still report it.
 */
#include "platform/keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/uri/uri_encoding.h"
#include "platform/user_defaults.h"

namespace Platform {

namespace {

// A password is short; anything larger is no item of ours and is not read into memory.
constexpr off_t MaxItemSize = 1 << 20;

// Closes the descriptor on every return path; copying is deleted so that it is not closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string KeychainItemFileName(const std::string& service, const std::string& account) {
  return Common::EncodeSymbols(service, 0) + '#' + Common::EncodeSymbols(account, 0);
}

KeychainLookup FindGenericPassword(const std::string& service, const std::string& account) {
  KeychainLookup lookup;
  const std::string home = EffectiveUserHomeFolder();
  if (home.empty()) return lookup;
  lookup.path = home + (home.back() == '/' ? "" : "/") + "Library/Keychains/" + KeychainItemFileName(service, account);

  // No link is followed and no FIFO waited on; the checks run on the descriptor that is read.
  const Descriptor file(::open(lookup.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      lookup.status = KeychainStatus::NotFound;
    } else if (error == ELOOP) {
      // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link.
      lookup.status = KeychainStatus::Refused;
    } else {
      lookup.status = KeychainStatus::ReadFailed;
      lookup.error = error;
    }
    return lookup;
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    lookup.status = KeychainStatus::ReadFailed;
    lookup.error = errno;
    return lookup;
  }
  // Group and others may hold no permission bit: 0600 passes, while 0640 leaves 040 and is
  // refused.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    lookup.status = KeychainStatus::Refused;
    return lookup;
  }
  if (info.st_size > MaxItemSize) {
    lookup.status = KeychainStatus::ReadFailed;
    lookup.error = EFBIG;
    return lookup;
  }
  std::string password;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      lookup.status = KeychainStatus::ReadFailed;
      lookup.error = errno;
      return lookup;
    }
    if (count == 0) break;
    password.append(buffer, static_cast<std::size_t>(count));
    // Checked again because the file can grow after fstat; exactly 1048576 bytes still pass.
    if (password.size() > static_cast<std::size_t>(MaxItemSize)) {
      lookup.status = KeychainStatus::ReadFailed;
      lookup.error = EFBIG;
      return lookup;
    }
  }
  lookup.status = KeychainStatus::Found;
  // Set only after a complete read, so a failure hands out no partial password.
  lookup.password = std::move(password);
  return lookup;
}

}  // namespace Platform
