#include "enterprise/common/http/service_request.h"

#include <memory>

#include "enterprise/common/http/curl_details.h"
#include "enterprise/common/http/curl_global_options.h"
#include "enterprise/common/http/curl_transport.h"

namespace Http {
namespace Curl {

TransportResult GetFromService(const std::string& server, const std::string& caBundlePath,
                               const Network::HttpProxySettings& proxy, const TransportRequest& request) {
  // Refused before anything is sent: the request may carry a token in its path.
  const Common::Error address = CheckHttpsAddress(server);
  if (address.IsError()) throw address;
  auto options = std::make_shared<GlobalOptions>();
  if (!proxy.host.empty()) options->SetProxySettings(proxy);
  options->SetCACertificatesLocation(caBundlePath);
  // Verification is never switched off, whatever the caller's settings.
  options->SetVerifyHost(2);
  options->SetVerifyPeer(1);
  const std::unique_ptr<Transport> transport =
      TransportFactory(options).Create(ServerAddress{server, 443}, Common::Credentials());
  return transport->Get(request);
}

}  // namespace Curl
}  // namespace Http
