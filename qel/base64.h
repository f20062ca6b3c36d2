#ifndef QEL_BASE64_H
#define QEL_BASE64_H

#include <string>

namespace Qel {

// Standard Base64 (RFC 4648 alphabet, '=' padding) of the bytes.
std::string Base64Encode(const std::string& data);

// Appends the base64url fill "%3d" (a percent-encoded '=') up to a multiple of four characters.
std::string FixPadding(const std::string& text);

// The bytes of base64url text written without padding (or with its padding written as "%3d"). Throws
// std::runtime_error "Invalid input: too much fill", "Invalid input: incorrect total size" or
// "Invalid input: not within alphabet" ('=' included).
std::string Base64UrlDecode(const std::string& text);

}  // namespace Qel

#endif
