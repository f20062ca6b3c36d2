#include "qel/rsa.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "qel/base64.h"
#include "tests/support/test_support.h"

namespace {

using TestSupport::ReadFile;
using TestSupport::RunCommand;
using TestSupport::ShellQuote;

struct PairDeleter {
  void operator()(qel_keypair_t* pair) const { Qel::DeleteKeyPair(pair); }
};
using PairPtr = std::unique_ptr<qel_keypair_t, PairDeleter>;

std::string Shell(const std::string& command) {
  int status = 0;
  const std::string out = RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// A key pair made by openssl in a fresh folder.
class RsaKeys : public testing::Test {
 protected:
  void SetUp() override {
    Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + ShellQuote(dir / "key.pem"));
    Shell("openssl pkey -in " + ShellQuote(dir / "key.pem") + " -pubout -out " + ShellQuote(dir / "pub.pem"));
    privatePem = ReadFile(dir / "key.pem");
    publicPem = ReadFile(dir / "pub.pem");
  }
  PairPtr Load() const {
    return PairPtr(Qel::LoadKeyPair(privatePem.data(), privatePem.size(), publicPem.data(), publicPem.size()));
  }

  TestSupport::TempDir dir;
  std::string privatePem;
  std::string publicPem;
};

TEST_F(RsaKeys, SignaturesMatchOpenssl) {
  const std::string message = "register_agent_tool:4711";
  TestSupport::WriteFile(dir / "message", message);
  PairPtr pair = Load();
  const std::string signature = Qel::SignMessageWithPrivateKey(pair.get(), message);
  EXPECT_EQ(signature.size(), 256u);

  TestSupport::WriteFile(dir / "ours.sig", signature);
  EXPECT_EQ(Shell("openssl dgst -sha256 -verify " + ShellQuote(dir / "pub.pem") + " -signature " +
                  ShellQuote(dir / "ours.sig") + " " + ShellQuote(dir / "message")),
            "Verified OK\n");

  // PKCS #1 v1.5 signatures are deterministic: openssl's must be ours, byte for byte.
  Shell("openssl dgst -sha256 -sign " + ShellQuote(dir / "key.pem") + " -out " + ShellQuote(dir / "theirs.sig") + " " +
        ShellQuote(dir / "message"));
  EXPECT_EQ(ReadFile(dir / "theirs.sig"), signature);

  EXPECT_EQ(Qel::SignMessageWithPrivateKey(pair.get(), message), signature) << "the pair signs again";
  PairPtr copy(Qel::CopyKeyPair(pair.get()));
  EXPECT_EQ(Qel::SignMessageWithPrivateKey(copy.get(), message), signature) << "a copy made after signing";
  EXPECT_NE(Qel::SignMessageWithPrivateKey(pair.get(), message + "x"), signature);
}

TEST_F(RsaKeys, UnreadablePrivateKeysFailAtSigning) {
  const std::string notPem = "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n";
  for (const std::string& text : {std::string(), notPem, publicPem}) {
    PairPtr pair(Qel::LoadKeyPair(text.data(), text.size(), nullptr, 0));
    ASSERT_NE(pair, nullptr) << "loading does not parse";
    EXPECT_THROW(Qel::SignMessageWithPrivateKey(pair.get(), "m"), Qel::RsaException);
  }
  // An encrypted key needs a pass phrase, which signing never has.
  Shell("openssl pkey -in " + ShellQuote(dir / "key.pem") + " -aes256 -passout pass:x -out " +
        ShellQuote(dir / "enc.pem"));
  const std::string encrypted = ReadFile(dir / "enc.pem");
  PairPtr pair(Qel::LoadKeyPair(encrypted.data(), encrypted.size(), nullptr, 0));
  try {
    Qel::SignMessageWithPrivateKey(pair.get(), "m");
    FAIL() << "signed";
  } catch (const Qel::RsaException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("error:", 0), 0u) << "OpenSSL's text: " << e.what();
  }
  Qel::DeleteKeyPair(nullptr);
}

TEST_F(RsaKeys, PublicKeyFromJsonWebKeyNumbers) {
  // The key's numbers as a JSON Web Key writes them, by Python's base64url.
  const std::string modulus = Shell("openssl rsa -in " + ShellQuote(dir / "key.pem") + " -noout -modulus");
  ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u);
  const std::string hex = modulus.substr(8, modulus.size() - 9);
  const std::string encode = TestSupport::Python() +
                             " -c 'import base64,sys; print(base64.urlsafe_b64encode(bytes.fromhex(sys.argv[1]))"
                             ".rstrip(b\"=\").decode(), end=\"\")' ";
  const std::string n = Shell(encode + hex);
  const std::string e = Shell(encode + "010001");
  EXPECT_EQ(e, "AQAB");
  EXPECT_EQ(Qel::MakeRsaPublicKey(n, e), publicPem) << "the same PEM block as openssl's";

  EXPECT_THROW(Qel::MakeRsaPublicKey(n + "=", e), std::runtime_error) << "padding is not base64url";
  EXPECT_THROW(Qel::MakeRsaPublicKey("a+b/", e), std::runtime_error);
}

}  // namespace
