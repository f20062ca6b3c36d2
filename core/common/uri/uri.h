#ifndef CORE_COMMON_URI_URI_H
#define CORE_COMMON_URI_URI_H

#include <string>

#include "core/common/non_copyable.h"
#include "core/common/unix/mutex.h"

namespace Common {

// A URI parsed into decoded components, and rebuilt into text on demand. Besides URIs it takes local
// paths ("/tmp/a b", "C:\dir", "//server/share", "\\server\share", relative paths) as "file:"
// addresses, and "smb:" and "nfs:" addresses written unescaped. Construction throws a
// `Common::Error` (module 0x0026) for text it cannot parse.
class Uri : private NonCopyable {
 public:
  explicit Uri(const std::u16string& text);

  // The text rebuilt from the components, each percent-encoded. After SetPath the rebuilt text is
  // parsed once more to check it; a failure throws and the check is repeated next time.
  std::u16string AsString() const;
  // Replaces the path as it is; AsString checks it.
  void SetPath(const std::u16string& path);

  const std::u16string& GetScheme() const { return scheme_; }
  const std::u16string& GetUserInfo() const { return userInfo_; }
  const std::u16string& GetHost() const { return host_; }
  // -1 when the text gives no port.
  int GetPort() const { return port_; }
  const std::u16string& GetPath() const { return path_; }
  const std::u16string& GetQuery() const { return query_; }
  const std::u16string& GetFragment() const { return fragment_; }

 private:
  std::u16string UnparseUri() const;

  mutable Mutex lock_;  // held while the grammar scans this value's text
  std::u16string scheme_;
  bool authority_ = false;  // the text had an authority, even an empty one
  std::u16string userInfo_;  // the user name; a password is never kept
  std::u16string host_;
  int port_;
  std::u16string path_;
  std::u16string query_;
  std::u16string fragment_;
  mutable bool pathChanged_;
};

}  // namespace Common

#endif
