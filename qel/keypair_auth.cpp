#include "qel/keypair_auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "qel/base64.h"
#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"
#include "qel/rsa.h"

namespace Qel {

namespace {

// Far above any PEM key.
constexpr off_t MaxKeyFile = 1 << 20;

// A key file as bytes. Opened without following a link and without blocking (a FIFO would hang the
// reader, out of reach of any abort), and read only when it is a regular file of a key's size;
// anything else reads as empty, as a file that cannot be opened.
std::string ReadKeyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data;
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MaxKeyFile) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      if (data.size() > static_cast<std::size_t>(MaxKeyFile)) {
        data.clear();  // grew while being read: not a key
        break;
      }
    }
  }
  ::close(fd);
  return data;
}

// 1 to 65535, uniform: a draw whose low 16 bits are 65535 is drawn again.
unsigned DrawNumber() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random) throw std::system_error(errno, std::generic_category(), "cannot open /dev/urandom");
  for (;;) {
    std::uint32_t value = 0;
    if (!random.read(reinterpret_cast<char*>(&value), sizeof value))
      throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read /dev/urandom");
    const unsigned low = value & 0xFFFFu;
    if (low != 0xFFFFu) return low + 1;
  }
}

}  // namespace

std::string GetTempPath(const std::string& envBody) {
  const picojson::object env = Json::ParseReplyObject(envBody);
  const picojson::value& directory = Json::Member(env, "tempDirectory");
  if (!directory.is<std::string>()) {
    Log(QEL_LOG_ERR, "can't find  '", envBody, "': ");
    throw QelErrorException(QEL_ERROR_BAD_RESPONSE, "");
  }
  return directory.get<std::string>();
}

qel_keypair_t* LoadKeysFromDir(const std::string& dir) {
  const std::string privateKey = ReadKeyFile(dir + "/shared.prv");
  const std::string publicKey = ReadKeyFile(dir + "/shared.pub");
  return LoadKeyPair(privateKey.data(), privateKey.size(), publicKey.data(), publicKey.size());
}

std::string PrepareAuthStringForPkiAuth(const std::string& unit, const qel_keypair_t* keypair) {
  const std::string message = unit + ":" + std::to_string(DrawNumber());
  return Base64Encode(message) + "." + Base64Encode(SignMessageWithPrivateKey(keypair, message));
}

}  // namespace Qel
