#include "qel/keypair_auth.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "qel/base64.h"
#include "qel/error.h"
#include "qel/json.h"
#include "qel/log.h"
#include "qel/rsa.h"

namespace Qel {

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
  const std::string privateKey = ReadWholeFile(dir + "/shared.prv");
  const std::string publicKey = ReadWholeFile(dir + "/shared.pub");
  return LoadKeyPair(privateKey.data(), privateKey.size(), publicKey.data(), publicKey.size());
}

std::string PrepareAuthStringForPkiAuth(const std::string& unit, const qel_keypair_t* keypair) {
  const std::string message = unit + ":" + std::to_string(DrawNumber());
  return Base64Encode(message) + "." + Base64Encode(SignMessageWithPrivateKey(keypair, message));
}

}  // namespace Qel
