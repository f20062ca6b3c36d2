#ifndef ENTERPRISE_COMMON_HTTP_HTTP_ERRORS_H
#define ENTERPRISE_COMMON_HTTP_HTTP_ERRORS_H

// Codes of the HTTP transport (module 0x0247) and of libcurl results (module 0x0226).
namespace Http {
namespace Errors {

constexpr unsigned TransferError = 0x2470001;      // "HTTP transfer error", kind CurlExtendedError
constexpr unsigned InitializeError = 0x2470007;    // a curl handle or share could not be made
constexpr unsigned EscapeError = 0x2470008;        // "Failed to escape url string"
constexpr unsigned AddressError = 0x2470009;       // an address that is empty or not an HTTPS address
constexpr unsigned SslError = 0x247FFFF;           // "SSL: " and OpenSSL's text
constexpr unsigned CurlResultModule = 0x2260000;  // plus the libcurl result code

}  // namespace Errors
}  // namespace Http

#endif
