/*
 * Fills typed records from the YAML configuration through ConfigParser and writes two of them
 * back. Constructing a record parses its file at once, and a missing main file ends the parse
 * early with the fields untouched. The registration exists in several layouts: Parse picks key
 * paths by the stored version number, while Store writes layout 2 only, so a parse followed by a
 * store migrates an older file. Edits go to a parser's in-memory tree and reach the disk only with
 * its own Store call.
 */
#include "qel/config_records.h"

#include "qel/config_parser.h"

namespace Qel {

namespace {

const char GatewayAddressesV0[] = "registration/zeromqgateway/addresses";
const char GatewayAddresses[] = "registration/metadata/zmq_gateway/addresses";

// An absent parameter and one stored as an empty string both come back empty, so callers can't
// tell them apart.
std::string Text(const ConfigParser& config, const std::string& param) {
  return config.GetValue<std::string>(param, std::string());
}

// A removal of what may not be there.
void DeleteIfPresent(ConfigParser& config, const std::string& param) {
  try {
    config.DeleteValue(param);
  } catch (const ConfigParserException&) {
    // its parent is missing: nothing to remove
  }
}

}  // namespace

VossikConfig::VossikConfig() { Parse(); }

void VossikConfig::Parse() {
  const ConfigParser config("vossik");
  if (!config) return;
  // The file says what to skip, the field what to check: a stored true gives verify = false, and
  // an absent key defaults to false and gives true.
  verify = !config.GetValue<bool>("tls/insecure-skip-verify", false);
  verifyHost = !config.GetValue<bool>("tls/insecure-skip-verify-host", false);
  verifyPeer = !config.GetValue<bool>("tls/insecure-skip-verify-peer", false);
  httpProxy = Text(config, "env/http-proxy");
}

HttpProxyConfig::HttpProxyConfig() { Parse(); }

void HttpProxyConfig::Parse() {
  const ConfigParser config("http-proxy");
  if (!config) return;
  proxy = Text(config, "http-proxy");
}

void HttpProxyConfig::Store() {
  // Loading the existing file first keeps its other keys, because Store writes the whole tree.
  ConfigParser config("http-proxy");
  config.SetValue("http-proxy", proxy);
  config.Store();
}

RegConfig::RegConfig() { Parse(); }

void RegConfig::Parse() {
  const ConfigParser reg("reg");
  if (!reg) return;
  // A file without a version counts as 0, the oldest layout. Version 1 mixes both: gateway and
  // client keys come from the metadata paths, but the OAuth values still from "reg".
  const int version = reg.GetValue<int>("version", 0);
  isCloud = reg.GetValue<bool>("registration/iscloud", false);
  server = Text(reg, "registration/server");
  clusterId = Text(reg, "registration/clusterid");
  tenantId = Text(reg, "registration/tenantid");

  // The first missing item ends the list.
  gatewayAddresses = reg.GetList(version < 1 ? GatewayAddressesV0 : GatewayAddresses);
  gatewayPublicKey =
      Text(reg, version < 1 ? "registration/zeromqgateway/publickey" : "registration/metadata/zmq_gateway/public_key");
  clientPublicKey = Text(reg, version < 1 ? "registration/zeromqclient/publickey"
                                          : "registration/client_metadata/zmq_agent_public_key");
  deploymentTag = Text(reg, "registration/deploymenttag");
  machineId = Text(reg, "id");

  if (version < 2) {
    idpAddress = Text(reg, "oauth/idp/addr");
    idpName = Text(reg, "oauth/idp/name");
    clientId = Text(reg, "oauth/client/id");
    clientSecret = Text(reg, "oauth/client/secret");
    return;
  }
  const ConfigParser oauth("oauth");
  idpAddress = Text(oauth, "idp/addr");
  idpName = Text(oauth, "idp/name");
  clientId = Text(oauth, "client/id");
  clientSecret = Text(oauth, "client/secret");
}

void RegConfig::Store() {
  // The credentials first: until "reg" is replaced, it still describes the registration they belong to.
  ConfigParser oauth("oauth");
  oauth.SetValue("idp/addr", idpAddress);
  oauth.SetValue("idp/name", idpName);
  oauth.SetValue("client/id", clientId);
  oauth.SetValue("client/secret", clientSecret);
  oauth.Store();

  ConfigParser reg("reg");
  // The version changes in the same tree as the moved keys, so one write switches both and Parse
  // won't look for new paths in an old layout.
  reg.SetValue("version", 2);
  DeleteIfPresent(reg, "oauth");
  DeleteIfPresent(reg, "registration/zeromqgateway");
  DeleteIfPresent(reg, "registration/zeromqclient");
  reg.SetValue("registration/iscloud", isCloud);
  reg.SetValue("registration/server", server);
  reg.SetValue("registration/clusterid", clusterId);
  reg.SetValue("registration/tenantid", tenantId);
  // A shorter list must not keep the addresses of an earlier registration.
  DeleteIfPresent(reg, GatewayAddresses);
  // Indices run from 0 without gaps because GetList stops at the first missing item; two addresses
  // become [0] and [1]. An empty list leaves the key absent, which reads back as empty.
  for (std::size_t i = 0; i < gatewayAddresses.size(); ++i)
    reg.SetValue(std::string(GatewayAddresses) + "[" + std::to_string(i) + "]", gatewayAddresses[i]);
  reg.SetValue("registration/metadata/zmq_gateway/public_key", gatewayPublicKey);
  reg.SetValue("registration/client_metadata/zmq_agent_public_key", clientPublicKey);
  reg.SetValue("registration/deploymenttag", deploymentTag);
  reg.SetValue("id", machineId);
  reg.Store();
}

// A Store after this writes empty values, the machine id included, under version 2; it doesn't
// remove the files.
void RegConfig::Clear() {
  isCloud = false;
  for (std::string* text : {&server, &clusterId, &tenantId, &gatewayPublicKey, &clientPublicKey, &deploymentTag,
                            &idpAddress, &idpName, &clientId, &clientSecret, &machineId})
    text->clear();
  gatewayAddresses.clear();
}

}  // namespace Qel
