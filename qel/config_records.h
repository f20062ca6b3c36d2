#ifndef QEL_CONFIG_RECORDS_H
#define QEL_CONFIG_RECORDS_H

// Typed records over the agent core's YAML configuration: the service's TLS switches and proxy, the
// proxy file, and the registration with the OAuth client credentials. The agent core reads the same
// files, so key paths and value forms are fixed.

#include <string>
#include <vector>

namespace Qel {

// "vossik": "tls/insecure-skip-verify", "tls/insecure-skip-verify-host", "tls/insecure-skip-verify-peer"
// (each switch is the negation, true when absent) and "env/http-proxy".
struct VossikConfig {
  VossikConfig();
  // Reads the file when it exists; a missing one leaves the fields as they are.
  void Parse();

  bool verify = true;
  bool verifyHost = true;
  bool verifyPeer = true;
  std::string httpProxy;
};

// "http-proxy": the key "http-proxy".
struct HttpProxyConfig {
  HttpProxyConfig();
  void Parse();
  // Sets the key and writes the file.
  void Store();

  std::string proxy;
};

// "reg", and for layout version 2 and above "oauth". A missing file leaves every field empty.
struct RegConfig {
  RegConfig();
  void Parse();
  // Writes layout version 2: "oauth" first, then "reg" (a failure between them leaves the old
  // registration, which still names its own credentials). Older layouts' keys and gateway addresses
  // beyond the list are removed from "reg".
  void Store();
  // Empties every field in memory; the files stay.
  void Clear();

  bool isCloud = false;
  std::string server;
  std::string clusterId;
  std::string tenantId;
  std::vector<std::string> gatewayAddresses;
  std::string gatewayPublicKey;
  std::string clientPublicKey;
  std::string deploymentTag;
  std::string idpAddress;
  std::string idpName;
  std::string clientId;
  std::string clientSecret;  // plain text in the file: the agent core reads it
  std::string machineId;
};

}  // namespace Qel

#endif
