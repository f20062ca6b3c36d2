#include "enterprise/installer/mac/onramp/cmdline.h"

#include <iostream>
#include <map>
#include <optional>

#include <boost/program_options.hpp>

#include "core/common/no_destructor.h"
#include "core/common/outside_text.h"
#include "enterprise/common/http/curl_details.h"
#include "platform/system_log.h"

namespace Onramp {

namespace {

namespace po = boost::program_options;

Common::NoDestructor<CmdlineParams> Params;

constexpr unsigned LineLength = 80;
constexpr unsigned MinDescriptionWidth = 40;

// A build number: decimal digits only. The library's own unsigned reading takes "-5" as 4294967291.
struct BuildNumber {
  std::uint32_t value = 0;
};

// Found by the library through the argument type.
void validate(boost::any& stored, const std::vector<std::string>& tokens, BuildNumber*, int) {
  po::validators::check_first_occurrence(stored);
  const std::string& token = po::validators::get_single_string(tokens);
  if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos || token.size() > 10)
    throw po::invalid_option_value(token);
  const unsigned long long number = std::stoull(token);
  if (number > 0xFFFFFFFFull) throw po::invalid_option_value(token);
  stored = BuildNumber{static_cast<std::uint32_t>(number)};
}

// Reads the substitutions of an option error, which the library keeps to itself.
struct OptionErrorValues : po::error_with_option_name {
  static std::map<std::string, std::string>& Of(po::error_with_option_name& error) {
    return error.*(&OptionErrorValues::m_substitutions);
  }
};

// The '%' of user text, which the library's message substitution takes for a placeholder (Boost 1.74
// substitutes until none is left: a value "%value%" never ends it), in a form without '%'; Restore
// undoes it in the finished text.
constexpr char Escape = '\x01';
std::string Hide(const std::string& text) {
  std::string hidden;
  for (char c : text) {
    if (c == Escape || c == '%') {
      hidden += Escape;
      hidden += c == Escape ? '1' : '2';
    } else {
      hidden += c;
    }
  }
  return hidden;
}

std::string Restore(const std::string& text) {
  std::string restored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Escape && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      restored += text[++i] == '1' ? Escape : '%';
    } else if (text[i] != Escape) {
      restored += text[i];
    }
  }
  return restored;
}

// The library's text of an option error, with the arguments' '%' out of its placeholder
// substitution's reach, and the passwords of addresses among them masked as the log's list of
// arguments masks them.
std::string OptionErrorText(po::error_with_option_name& error) {
  for (auto& entry : OptionErrorValues::Of(error))
    entry.second = Hide(Http::Curl::CurlDetails::MaskUserInfoPassword(entry.second));
  return Restore(error.what());
}

}  // namespace

namespace Detail {

bool ParseCmdline(int argc, const char** argv, ProductType product, CmdlineParams& params, std::ostream& out,
                  std::ostream& err) {
  po::options_description usage("Usage", LineLength, MinDescriptionWidth);
  usage.add_options()
      ("help,h", "Display this help message")
      ("build,b", po::value<BuildNumber>()->notifier([&params](const BuildNumber& build) { params.build = build.value; }),
       "Download the agent of specified build")
      ("force-download", po::value<bool>(&params.forceDownload),
       "Ignore the bundled pkg if present, and always download a new one")
      ("package", po::value<std::string>(&params.package), "Install the pkg located at specified path")
      ("zdq-onboarding-auto-start", po::bool_switch(&params.zdqOnboardingAutoStart),
       "Show onboarding wizard (unattended mode only)")
      ("unattended,a", po::bool_switch(&params.unattended), "Run in unattended mode without GUI");
  // The home edition never registers: the option does not exist there.
  if (product == ProductType::PENDROW) {
    params.skipRegistration = true;
  } else {
    usage.add_options()("skip-registration", po::bool_switch(&params.skipRegistration), "Skip agent registration");
  }

  std::string psn;
  po::options_description hidden("Hidden options", LineLength, MinDescriptionWidth);
  hidden.add_options()
      ("no-reexec", po::bool_switch(&params.noReexec), "Do not reexecute with privileges on start")
      ("branding-logo-path", po::value<std::string>(&params.brandingLogoPath), "Path to product logo for branding")
      ("branding-product-name", po::value<std::string>(&params.brandingProductName), "Product name for branding")
      ("download-base-url", po::value<std::string>(&params.downloadBaseUrl), "Custom base url for package download")
      ("psn,p", po::value<std::string>(&psn),
       "Dummy parameter to accomodate old macOS versions that implicitly set it from Finder");

  po::options_description all("Allowed options", LineLength, MinDescriptionWidth);
  all.add(usage).add(hidden);

  po::variables_map values;
  std::optional<std::string> failure;
  try {
    po::store(po::parse_command_line(argc, argv, all), values);
    po::notify(values);
  } catch (po::error_with_option_name& e) {
    failure = OptionErrorText(e);
  } catch (const std::exception& e) {
    failure = Http::Curl::CurlDetails::MaskUserInfoPassword(e.what());
  }
  if (failure) {
    // The text quotes the command line: escaped on both writers, as each writes outside text.
    const std::string line = "Failed to parse command-line parameters: " + *failure;
    Platform::SystemLog(line);
    err << Common::EscapeOutsideLine(line) << "\n" << std::flush;
    return false;
  }
  if (values.count("help")) {
    out << usage << std::flush;
    return false;
  }
  return true;
}

}  // namespace Detail

bool ParseCmdline(int argc, const char** argv) {
  return Detail::ParseCmdline(argc, argv, GetDistributionParams().product, *Params, std::cout, std::cerr);
}

const CmdlineParams& GetCmdlineParams() { return *Params; }

}  // namespace Onramp
