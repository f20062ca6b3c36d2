#ifndef ENTERPRISE_COMMON_HTTP_TRANSPORT_H
#define ENTERPRISE_COMMON_HTTP_TRANSPORT_H

// The HTTP(S) transport of the installer's service clients: what a request carries, what a completed
// exchange gives back, and the interfaces of a transport and of the factory that makes transports.
// Every HTTP status is a result; only an exchange that cannot be completed is an error.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace Common {

// Basic credentials; an empty login means none.
struct Credentials {
  std::u16string login;
  std::u16string password;
};

}  // namespace Common

namespace Http {

// The base URL of a service (scheme and host) and its port.
struct ServerAddress {
  std::string address;
  std::int32_t port = 443;
};

namespace IdpToken {
// A bearer-style token: sent as "Authorization: <type> <token>"; an empty token means none.
struct TokenInfo {
  std::string tokenType;
  std::string token;
};
}  // namespace IdpToken

using Bytes = std::vector<char>;

// Durations in microseconds as libcurl measures them; 0 where it cannot tell.
struct PerformanceMeters {
  std::int64_t nameLookup = 0;
  std::int64_t connect = 0;
  std::int64_t tlsHandshake = 0;
  std::int64_t preTransfer = 0;
  std::int64_t startTransfer = 0;
  std::int64_t redirect = 0;
};

struct TransportResult {
  // Repeated headers are joined (see the header collector).
  std::map<std::string, std::string> headers;
  Bytes body;
  // Of the last response, after redirects; 0 when none arrived.
  std::int64_t status = 0;
  double totalTime = 0;  // seconds
  std::optional<PerformanceMeters> performanceMeters;
  std::string host;
  std::int32_t port = 80;
};

using CompletionCallback = std::function<void(const Common::Error& error, TransportResult result)>;
// Downloaded total, downloaded now, uploaded total, uploaded now; setting `*abort` ends the transfer.
using ProgressCallback =
    std::function<void(std::uint64_t dlTotal, std::uint64_t dlNow, std::uint64_t ulTotal, std::uint64_t ulNow, bool* abort)>;

struct TransportRequest {
  // Ready path text below the server address; it is not escaped.
  std::string path;
  // Sent in ascending order of name.
  std::map<std::string, std::string> headers;
  Bytes body;
  // Escaped and appended as the query, by name, equal names in insertion order.
  std::multimap<std::string, std::string> queryParameters;
  // When set, the error and the result are delivered here instead of being thrown or returned.
  CompletionCallback completionCallback;
  bool readPerformanceMeters = false;
  ProgressCallback progressCallback;
  // Tokens or passwords that the request carries in its path, query or body: log lines and error
  // fields show "***" in their place (also in escaped form).
  std::vector<std::string> secrets;
};

struct FileToUpload {
  std::string partName;  // empty: "filepart"
  std::string reserved;  // not read
  std::string fileName;
  std::string contentType;
  Bytes data;
};

// Header names and values for callers that build requests.
namespace Headers {
constexpr char ContentType[] = "Content-Type";
constexpr char Authorization[] = "Authorization";
namespace Values {
constexpr char JsonContentType[] = "application/json";
constexpr char FormUrlEncodedContentType[] = "application/x-www-form-urlencoded";
constexpr char BasicAuthorizationPrefix[] = "Basic ";
}  // namespace Values
}  // namespace Headers

class Transport : private Common::NonCopyable {
 public:
  virtual ~Transport() = default;
  virtual TransportResult Head(const TransportRequest& request) = 0;
  virtual TransportResult Get(const TransportRequest& request) = 0;
  virtual TransportResult Post(const TransportRequest& request) = 0;
  virtual TransportResult PostFile(const TransportRequest& request, const FileToUpload& file) = 0;
  virtual TransportResult Put(const TransportRequest& request) = 0;
  virtual TransportResult Delete(const TransportRequest& request) = 0;
  virtual TransportResult Patch(const TransportRequest& request) = 0;
};

class TransportFactory : private Common::NonCopyable {
 public:
  virtual ~TransportFactory() = default;
  virtual std::unique_ptr<Transport> Create(const ServerAddress& address, const Common::Credentials& credentials) const = 0;
  virtual std::unique_ptr<Transport> Create(const ServerAddress& address, const IdpToken::TokenInfo& token) const = 0;
};

}  // namespace Http

#endif
