#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_PROXY_SETTINGS_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_PROXY_SETTINGS_H

// Saving the HTTP proxy the agent is to use: the application registry, the agent core's two proxy
// keys and a restart of the agent-core service; and reading the earlier file-sharing agent's proxy.
// Every line goes to standard error (the install log after start-up); the password never does.

#include <string>

#include "network/http_proxy_settings.h"

namespace MacProxySettings {

// The agent core's configuration keys for HTTP and HTTPS.
constexpr char VossikHttpProxyKey[] = "vossik/env/http-proxy";
constexpr char VossikHttpsProxyKey[] = "vossik/env/https-proxy";
// The agent-core service's launch definition.
constexpr char VossikServicePlist[] = "/Library/LaunchDaemons/com.orvelin.vossik.plist";

// Saves to the registry, both agent-core keys, then unloads and loads the agent-core service; every
// step runs whatever the earlier ones gave. Failures are only logged. Blocks until launchctl ends.
void SaveHttpProxySettings(const Network::HttpProxySettings& settings);

// True when the earlier agent's proxy replaced all four fields; else its error is on standard error
// and the record is unchanged.
bool LoadLegacyFilesHttpProxySettings(Network::HttpProxySettings& settings);

// Sets (or, with no host, deletes) one agent-core key; a failure is logged and never thrown.
void SaveVossikProxySettings(const Network::HttpProxySettings& settings, const std::string& key);

// The agent core's value: "[https://][login[:password]@]host:port", login and password unescaped (the
// agent core reads them so); the password only with a login; "https://" for a proxy spoken to with TLS.
// Where that form would read back as another proxy or other credentials than the record names, or as
// a text no client uses (a login that reads as a scheme before a password beginning with "//", a
// password holding "https://", a login holding ':' without a password, a host that carries a scheme,
// a user part or a port), the value is that proxy written whole (Network::WriteProxyText), its scheme
// in front; a host that names a scheme only inside its user part, which no client uses, stays so.
std::string VossikProxyValue(const Network::HttpProxySettings& settings);

namespace Detail {

// The install log's lines of a save and of the earlier agent's proxy: host and login are escaped as
// outside text (the proxy window or the earlier agent's settings file gave them), the host shown as
// the proxy window shows it but without a user part it carries, the password as one star per byte,
// launchctl's output as a tool line. Each without its final line feed.
std::string SavingLine(const Network::HttpProxySettings& settings);
std::string LaunchctlDoneLine(int status, const std::string& output);
std::string LegacyProxyFoundLine(const Network::HttpProxySettings& settings);

}  // namespace Detail

}  // namespace MacProxySettings

#endif
