#ifndef ENTERPRISE_COMMON_HTTP_SERVICE_REQUEST_H
#define ENTERPRISE_COMMON_HTTP_SERVICE_REQUEST_H

// One request to a service of the registration server, as the installer's service clients make it.

#include <string>

#include "enterprise/common/http/transport.h"
#include "network/http_proxy_settings.h"

namespace Http {
namespace Curl {

// GET of `request` on `server` at port 443 with no credentials, over HTTPS only (a server without a
// scheme means https), the server verified (peer and host name) against the CA bundle at
// `caBundlePath` (the TLS library's default authorities when empty), through `proxy` when its host is
// set. Any HTTP status is a result; an empty server or one with another scheme throws 0x2470009 before
// anything is sent; a transfer that cannot complete throws the transport's error.
TransportResult GetFromService(const std::string& server, const std::string& caBundlePath,
                               const Network::HttpProxySettings& proxy, const TransportRequest& request);

}  // namespace Curl
}  // namespace Http

#endif
