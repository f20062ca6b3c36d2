/*
 * Finds the effective user's home folder in the password database and reads one suite's property
 * list from below it into memory. Open checks the suite name, builds the path, reads the file once
 * and keeps the result, so StringForKey answers from that copy and later changes to the file need
 * a new object. A file that gives no dictionary still yields an object, only one without values.
 */
#include "platform/user_defaults.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Platform {

std::string EffectiveUserHomeFolder() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // Starting from 4096 bytes, the buffer doubles up to 1048576; ERANGE at that size falls
    // through to the empty result.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return {};
    // The text lies in the buffer, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_dir;
  }
}

std::unique_ptr<UserDefaults> UserDefaults::Open(const std::string& suite) {
  if (suite.empty() || suite == "." || suite == ".." || suite.find('/') != std::string::npos ||
      suite.find('\0') != std::string::npos)
    return nullptr;
  const std::string home = EffectiveUserHomeFolder();
  if (home.empty()) return nullptr;
  // A home of "/" adds no second slash: suite "app" gives "/Library/Preferences/app.plist".
  std::string path = home + (home.back() == '/' ? "" : "/") + "Library/Preferences/" + suite + ".plist";
  std::optional<PropertyList> values = ReadPropertyList(path);
  if (!values || values->kind != PropertyList::Kind::Dictionary) {
    values = PropertyList();
    values->kind = PropertyList::Kind::Dictionary;
  }
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::move(path), std::move(*values)));
}

std::optional<std::string> UserDefaults::StringForKey(const std::string& key) const {
  const PropertyList* value = values_.Find(key);
  if (!value) return std::nullopt;
  switch (value->kind) {
    case PropertyList::Kind::String:
    case PropertyList::Kind::Integer:
    case PropertyList::Kind::Real:
      return value->text;
    case PropertyList::Kind::Boolean:
      return std::string(value->boolean ? "1" : "0");
    default:
      return std::nullopt;
  }
}

}  // namespace Platform
