#include "platform/keychain.h"

#include <gtest/gtest.h>

namespace {

TEST(KeychainItemFileName, ServiceAndAccountStayOnePathSegmentAndApart) {
  const struct {
    const char* service;
    const char* account;
    const char* name;
  } cases[] = {
      {"", "ProxyPassword", "#ProxyPassword"},
      {"com.orvelin.velquarine", "OAuth2Token", "com.orvelin.velquarine#OAuth2Token"},
      // The separator, a folder's slash and the escape itself never stand as they are.
      {"a#b", "c", "a%23b#c"},
      {"a", "b#c", "a#b%23c"},
      {"../x", "%2f", "..%2fx#%252f"},
      {"a b\xC3\xA9", "~", "a%20b%c3%a9#~"},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::KeychainItemFileName(c.service, c.account), c.name) << c.name;
}

}  // namespace
