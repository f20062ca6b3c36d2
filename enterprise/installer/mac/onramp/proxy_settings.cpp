#include "enterprise/installer/mac/onramp/proxy_settings.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/common/error_message.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "install/legacy_files_settings/legacy_files_settings.h"
#include "network/proxy_text.h"
#include "qel/qel.h"
#include "qel/qel_exception.h"

namespace MacProxySettings {

namespace {

// The address as the proxy window shows it, without a user part that a pasted host carries.
std::string ShownHost(const Network::HttpProxySettings& settings) {
  return Common::EscapeOutsideText(Network::HostForDisplay(Network::ProxyAddress(settings)));
}

std::string Rendered(const Common::Error& error) { return Common::ToUtf8(Common::FormatErrorMessage(error)); }

void RunLaunchctl(const char* what, const char* verb) {
  const std::string command = std::string("launchctl ") + verb + " " + VossikServicePlist + " 2>&1";
  std::fprintf(stderr, "%s vossik service: running <%s>\n", what, command.c_str());
  std::string output;
  const int status = LinuxEx::CreateProcessWaitCollectOut(output, command.c_str(), false, nullptr);
  std::fprintf(stderr, "%s\n", Detail::LaunchctlDoneLine(status, output).c_str());
}

}  // namespace

std::string VossikProxyValue(const Network::HttpProxySettings& settings) {
  // The scheme goes in front of the whole value, where the registration client reads it.
  std::string value = settings.scheme == Network::HttpProxyScheme::Https ? "https://" : "";
  if (!settings.login.empty()) {
    value += settings.login;
    if (!settings.password.empty()) value += ":" + settings.password;
    value += "@";
  }
  value += settings.host + ":" + std::to_string(settings.port);
  // What the form cannot carry as the record means it (a login "http" before a password "//pw" reads
  // as a scheme, a password "https://x" as a scheme inside the user part; a host with a scheme, a user
  // part or a port of its own) is written whole, with its scheme in front: the registration client
  // then sends what the other clients send.
  const Network::ProxyText use = Network::ProxyToUse(settings);
  if (use.scheme.empty()) return value;
  return Network::SameProxy(Network::ProxyToUse(value), use) ? value : Network::WriteProxyText(use);
}

void SaveVossikProxySettings(const Network::HttpProxySettings& settings, const std::string& key) {
  try {
    if (settings.host.empty()) {
      Qel::Detail::ThrowIfError(qel_config_delete_value(key.c_str()));
    } else {
      const std::string value = VossikProxyValue(settings);
      // The agent core's value is a C string: cut at a NUL, it would name another proxy, or none.
      if (value.find('\0') != std::string::npos)
        throw std::invalid_argument("The proxy's address, login or password holds a NUL character");
      Qel::Detail::ThrowIfError(qel_config_set_value(key.c_str(), value.c_str()));
    }
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "Failed to update vossik configuration parameter '%s'. Error:\n%s\n",
                 Common::EscapeOutsideText(key).c_str(), Rendered(error).c_str());
  } catch (const std::exception& error) {
    // Any library's text, which may quote what it read.
    std::fprintf(stderr, "Failed to update vossik configuration parameter '%s'. Error: '%s'\n",
                 Common::EscapeOutsideText(key).c_str(), Common::EscapeOutsideText(error.what()).c_str());
  }
}

void SaveHttpProxySettings(const Network::HttpProxySettings& settings) {
  std::fprintf(stderr, "%s\n", Detail::SavingLine(settings).c_str());
  std::fprintf(stderr, "Saving HTTP proxy configuration to registry\n");
  if (!Network::SaveOrvelinHttpProxySettings(settings))
    std::fprintf(stderr, "Failed to save HTTP proxy configuration to registry\n");
  std::fprintf(stderr, "Saving HTTP proxy configuration to vossik config\n");
  SaveVossikProxySettings(settings, VossikHttpProxyKey);
  std::fprintf(stderr, "Saving HTTPS proxy configuration to vossik config\n");
  SaveVossikProxySettings(settings, VossikHttpsProxyKey);
  RunLaunchctl("Stopping", "unload");
  RunLaunchctl("Starting", "load");
}

bool LoadLegacyFilesHttpProxySettings(Network::HttpProxySettings& settings) {
  try {
    const std::unique_ptr<LegacyFiles::Settings> legacy = LegacyFiles::CreateSettings();
    settings = legacy->GetHttpProxySettings();
    return true;
  } catch (const Common::Error& error) {
    // Ended by a line feed, so that the next entry of the install log starts a line of its own.
    std::string text = Rendered(error);
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stderr);
    return false;
  }
}

namespace Detail {

std::string SavingLine(const Network::HttpProxySettings& settings) {
  return "Saving HTTP proxy configuration: host=<" + ShownHost(settings) + "> port=<" +
         std::to_string(settings.port) + "> login=<" + Common::EscapeOutsideText(settings.login) + "> password=<" +
         std::string(settings.password.size(), '*') + ">";
}

std::string LaunchctlDoneLine(int status, const std::string& output) {
  return "Done with status: " + std::to_string(status) + ", output:\n" +
         Common::EscapeOutsideText(Onramp::LoggedToolLine(Onramp::ToNSStringTrimNL(output.c_str())));
}

std::string LegacyProxyFoundLine(const Network::HttpProxySettings& settings) {
  return "Found legacy files http proxy settings. Address:" + ShownHost(settings);
}

}  // namespace Detail

}  // namespace MacProxySettings
