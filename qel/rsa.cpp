/*
 * Keeps RSA keys as PEM text in OpenSSL memory buffers and parses them only when they are used.
 * Loading and copying a pair does not look inside the texts, so a malformed private key first
 * shows up in signing, as an RsaException. Signing and verifying both hash with SHA-256 through
 * the EVP interface, and MakeRsaPublicKey builds from two base64url numbers the kind of PEM text
 * that VerifyMessageWithPublicKey reads. OpenSSL objects are held by owning pointers, so a throw
 * halfway releases them.
 */
#include "qel/rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <climits>
#include <vector>

#include "qel/base64.h"
#include "qel/error.h"

struct qel_keypair {
  Qel::BioPtr privateKey;
  Qel::BioPtr publicKey;
};

namespace Qel {

namespace {

// Releases an OpenSSL object with its own free function.
template <auto Free>
struct Release {
  // The free function is fixed by the template, so the deleter holds no state; the object's type
  // is deduced from the pointer.
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Release<Free>>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;

// An encrypted key fails to load instead of OpenSSL asking for a pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// The bytes a memory buffer holds.
std::string StoredBytes(BIO* bio) {
  char* data = nullptr;
  // Only looks at the buffer: unlike a read, it leaves the bytes in place for the next use.
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The bytes are taken as a big-endian number: "AQAB" decodes to 01 00 01, which is 65537.
Owned<BIGNUM, BN_free> DecodeNumber(const std::string& base64url) {
  const std::string bytes = Base64UrlDecode(base64url);
  if (bytes.size() > INT_MAX) throw RsaException();
  Owned<BIGNUM, BN_free> number(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!number) throw RsaException();
  return number;
}

}  // namespace

RsaException::RsaException() {
  char text[256];
  // A text longer than 255 characters is cut to fit and still terminated.
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
  text_ = text;
}

BioPtr LoadKey(const void* data, std::size_t length) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw RsaException();
  // Returns before the write, so `data` may be null when the length is 0.
  if (length == 0) return bio;
  if (length > INT_MAX || BIO_write(bio.get(), data, static_cast<int>(length)) != static_cast<int>(length))
    throw RsaException();
  return bio;
}

qel_keypair_t* LoadKeyPair(const void* privateKey, std::size_t privateLength, const void* publicKey,
                           std::size_t publicLength) {
  // Owned until both texts are loaded, so a failure on the second one frees the first as well.
  // After the release the caller ends the pair with DeleteKeyPair.
  auto pair = std::make_unique<qel_keypair_t>();
  pair->privateKey = LoadKey(privateKey, privateLength);
  pair->publicKey = LoadKey(publicKey, publicLength);
  return pair.release();
}

// Reads both texts out and loads them anew, so the two pairs share no buffer and can be deleted in
// either order. The pair must not be null.
qel_keypair_t* CopyKeyPair(const qel_keypair_t* pair) {
  const std::string privateKey = StoredBytes(pair->privateKey.get());
  const std::string publicKey = StoredBytes(pair->publicKey.get());
  return LoadKeyPair(privateKey.data(), privateKey.size(), publicKey.data(), publicKey.size());
}

void DeleteKeyPair(qel_keypair_t* pair) noexcept {
  if (!pair) return;
  pair->publicKey.reset();
  pair->privateKey.reset();
  delete pair;
}

std::string SignMessageWithPrivateKey(const qel_keypair_t* pair, const std::string& message) {
  // Read from a view of the stored text, so the pair keeps it.
  const std::string pem = StoredBytes(pair->privateKey.get());
  // The cast cannot overflow, because LoadKey refuses texts longer than INT_MAX.
  BioPtr view(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!view) throw RsaException();
  PkeyPtr key(PEM_read_bio_PrivateKey(view.get(), nullptr, NoPassPhrase, nullptr));
  if (!key) throw RsaException();

  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  const EVP_MD* digest = EVP_get_digestbyname("SHA256");
  if (!context || !digest || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1 ||
      EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(context.get(), message.data(), message.size()) != 1)
    throw RsaException();
  std::size_t length = 0;
  // Without a buffer the call only reports the size, which for RSA is the modulus length: 256
  // bytes for a 2048-bit key.
  if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1 || length == 0) throw RsaException();
  std::string signature(length, '\0');
  std::size_t written = length;
  if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &written) != 1 ||
      written != length)
    throw RsaException();
  return signature;
}

bool VerifyMessageWithPublicKey(const std::string& publicKeyPem, const std::string& message,
                                const std::string& signature) {
  if (publicKeyPem.size() > INT_MAX) throw RsaException();
  BioPtr view(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
  if (!view) throw RsaException();
  PkeyPtr key(PEM_read_bio_PUBKEY(view.get(), nullptr, NoPassPhrase, nullptr));
  if (!key) throw RsaException();

  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // A key that loads but cannot be set up for this digest counts as a failed check, while an
  // unreadable key has already thrown.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestVerifyUpdate(context.get(), message.data(), message.size()) != 1)
    return false;
  // Compared with 1 because OpenSSL may report failures other than a mismatch as a negative
  // number, which would convert to true.
  const bool valid = EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                           signature.size()) == 1;
  // A failed check leaves its reason queued; it is no error of this thread's later calls.
  ERR_clear_error();
  return valid;
}

std::string MakeRsaPublicKey(const std::string& n, const std::string& e) {
  const auto modulus = DecodeNumber(n);
  const auto exponent = DecodeNumber(e);

  // The builder refers to both numbers until OSSL_PARAM_BLD_to_param copies them, so they must
  // live until then.
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
    throw RsaException();
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) throw RsaException();

  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!context || EVP_PKEY_fromdata_init(context.get()) <= 0) throw RsaException();
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) throw RsaException();
  PkeyPtr key(made);

  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) throw RsaException();
  return StoredBytes(out.get());
}

}  // namespace Qel

// Unlike DeleteKeyPair, which ignores null, this reports a null pair as an error.
extern "C" qel_error_t* qel_keypair_free(qel_keypair_t* keypair) {
  if (!keypair) return Qel::MakeSimpleError(QEL_ERROR_NULL_POINTER);
  Qel::DeleteKeyPair(keypair);
  return nullptr;
}
