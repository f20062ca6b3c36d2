#ifndef QEL_RSA_H
#define QEL_RSA_H

// RSA key pairs kept as PEM texts, SHA-256 message signing, and public keys from JSON Web Key numbers.

#include <openssl/bio.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "qel/qel.h"

namespace Qel {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// OpenSSL's text of the thread's last error, taken when made; the error queue is left as it is.
class RsaException : public std::exception {
 public:
  RsaException();
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A new memory buffer holding a copy of the bytes.
BioPtr LoadKey(const void* data, std::size_t length);
// A new pair holding copies of both PEM texts, unparsed (empty texts are accepted).
qel_keypair_t* LoadKeyPair(const void* privateKey, std::size_t privateLength, const void* publicKey,
                           std::size_t publicLength);
qel_keypair_t* CopyKeyPair(const qel_keypair_t* pair);
// Null does nothing.
void DeleteKeyPair(qel_keypair_t* pair) noexcept;

// The raw SHA-256 signature of the message with the pair's private key (the key's default scheme:
// RSASSA-PKCS1-v1_5 for RSA). The pair keeps its texts, so it signs any number of times.
std::string SignMessageWithPrivateKey(const qel_keypair_t* pair, const std::string& message);

// Whether the signature is the SHA-256 signature (RSASSA-PKCS1-v1_5) of the message by the PEM public
// key. A key that cannot be read throws RsaException.
bool VerifyMessageWithPublicKey(const std::string& publicKeyPem, const std::string& message,
                                const std::string& signature);

// The PEM text (SubjectPublicKeyInfo) of the RSA public key with the base64url modulus and exponent
// of a JSON Web Key. A text that is not base64url throws the decoder's std::runtime_error.
std::string MakeRsaPublicKey(const std::string& n, const std::string& e);

}  // namespace Qel

#endif
