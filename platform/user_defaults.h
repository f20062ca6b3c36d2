#ifndef PLATFORM_USER_DEFAULTS_H
#define PLATFORM_USER_DEFAULTS_H

#include <memory>
#include <optional>
#include <string>

#include "platform/property_list.h"

namespace Platform {

// The home folder of the process's effective user, where that user's defaults and keychain live;
// empty when the system knows none.
//
// Linux: the home folder of the effective user id in the password database (never "HOME", which
// names the user who started the process, not the one it acts as).
std::string EffectiveUserHomeFolder();

// The defaults of one suite of the effective user, as read when the object was made.
//
// Linux: the property list "<home>/Library/Preferences/<suite>.plist" of the effective user's home.
// A missing, unreadable or malformed file, or one whose root is no dictionary, is a suite without
// values, as the target system treats it.
class UserDefaults {
 public:
  // None when the system gives no defaults object: an empty suite name, one that cannot name a file
  // ('/', ".", ".."), or an effective user without a home folder.
  static std::unique_ptr<UserDefaults> Open(const std::string& suite);

  // The value's text as the target system's `stringForKey:` gives it: a string as it stands, an
  // integer or real number as written, a boolean as "1" or "0"; none for a missing key and for data,
  // dates, arrays and dictionaries.
  std::optional<std::string> StringForKey(const std::string& key) const;

  // The file the suite is read from.
  const std::string& Path() const { return path_; }

 private:
  UserDefaults(std::string path, PropertyList values) : path_(std::move(path)), values_(std::move(values)) {}

  std::string path_;
  PropertyList values_;
};

}  // namespace Platform

#endif
