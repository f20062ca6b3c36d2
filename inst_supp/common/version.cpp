/*
 * Builds the version text by filling a three-part pattern with the numbers below, in that order.
 */
#include "inst_supp/common/string_format.h"

namespace InstSupp {

namespace {
constexpr int VersionMajor = 26;
constexpr int VersionMinor = 10;
constexpr int VersionBuild = 43461;
}  // namespace

std::string GetCurrentVersion() {
  return FormatString(std::string("{0}.{1}.{2}"), VersionMajor, VersionMinor, VersionBuild);
}

}  // namespace InstSupp
