#ifndef TESTS_RIGS_PROXY_CREDENTIALS_H
#define TESTS_RIGS_PROXY_CREDENTIALS_H

// Logins and passwords that every client must bring to a proxy exactly as typed: what libcurl would
// decode ("%41", "%%", "%zz"), what ends a URL's user part or host ('@', '/', '#', '?', a blank, ':'
// in a password) and letters that are not ASCII. Logins hold no ':' (Basic authentication cannot
// carry one).

#include <vector>

namespace TestRigs {

struct ProxyCredentials {
  const char* login;
  const char* password;
};

inline const std::vector<ProxyCredentials>& ProxyCredentialCases() {
  static const std::vector<ProxyCredentials> cases = {
      {"alice", "pw%41x:@/"},
      {"al%41ice", "%%"},
      {"%zz%", "%zz%4"},
      {"dom/us@er", "pa ss:w@rd/"},
      {"q#u?e r", "Zq#p?w d@"},
      {"J\xc3\xbcrgen \xc5\x81ukasz", "h\xc3\xa9llo %2541 \xe2\x9c\x93"},
      // A password from the Base64 alphabet that begins with '/'.
      {"alice", "/Zq9+aB="},
  };
  return cases;
}

}  // namespace TestRigs

#endif
