/*
 * Reads the earlier agent's proxy and registration settings on behalf of one recorded user.
 * CreateSettings builds a MacSettings, which takes the user id text from the registry once. Each
 * getter then creates a UserDefaultsHelper, which takes a lock, switches the calling thread to
 * that user and opens the defaults suite. Defaults and keychain items are read while the helper
 * lives, and its destructor switches back. The functions in Detail turn recorded texts into a user
 * id and a port.
 */
#include "install/legacy_files_settings/legacy_files_settings.h"

#include <json/value.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/common/message_texts.h"
#include "core/common/registry/linux/reg_view.h"
#include "core/common/text_conversion.h"
#include "core/common/uri/uri.h"
#include "core/file/file_errors.h"
#include "core/include/common/registry/helpers.h"
#include "inst_supp/common/messages/services_texts.h"
#include "inst_supp/common/json_text.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

#ifndef ORVELIN_LEGACY_FILES_CLIENT_ID
#error "ORVELIN_LEGACY_FILES_CLIENT_ID must name the earlier agent's OAuth client identifier"
#endif

namespace LegacyFiles {

namespace {

constexpr char16_t UidDatabaseRegKey[] = u"SOFTWARE\\Orvelin\\Installer";
constexpr char16_t UidDatabaseRegName[] = u"UID";

const char SuiteName[] = "com.orvelin.velquarine";
const char OAuthTokenAccount[] = "OAuth2Token";
const char ProxyPasswordAccount[] = "ProxyPassword";

Common::Error TextError(const Common::LineTag& where, unsigned code, TextFromMessageFile text) {
  return Common::Error(where, code, GetTextFromMessageFile(text));
}

Common::Error DefaultView(std::unique_ptr<Common::RegKey>& key, Common::RegRoot root) {
  return Common::CreateApplicationRegistry(key, root, false);
}

// Only the calling thread's effective user changes: the raw call, not the C library's seteuid, which
// switches every thread of the process (others may be writing files or checking rights meanwhile).
int SetThreadEffectiveUser(uid_t user) {
  // -1 leaves the real and the saved id alone. Linux lets a thread without privileges return to
  // either of them, so keeping them is what makes the way back possible.
  return static_cast<int>(::syscall(SYS_setresuid, static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)));
}

// One switched reader at a time.
std::mutex& SwitchLock() {
  static std::mutex lock;
  return lock;
}

// Going on as another user than the one the process was is never safe: a failed switch back ends
// the process.
void RestoreEffectiveUser(uid_t saved) {
  if (SetThreadEffectiveUser(saved) == 0) return;
  // Kept at once, since the printing below may change errno.
  const int error = errno;
  std::fprintf(stderr, "Cannot switch the effective user back to %u: %s\n", static_cast<unsigned>(saved),
               std::strerror(error));
  std::abort();
}

// The scope in which the process acts as the recorded user, with that user's defaults suite open.
class UserDefaultsHelper : private Common::NonCopyable {
 public:
  // The lock is taken before anything else, so the id saved here is never one that another helper
  // has switched to. When a constructor throws, the destructor does not run: each failure after
  // the switch must therefore restore the user itself, while the lock is released by its own
  // member.
  explicit UserDefaultsHelper(const std::string& uid) : lock_(SwitchLock()) {
    const std::optional<uid_t> user = Detail::ParseUserId(uid);
    if (!user) throw TextError(COMMON_LINE_TAG, Errors::GetUid, TEXT_LEGACY_FILES_ERROR_GET_UID);
    // The id to return to is the effective one the process has now, whatever its real one is.
    savedId_ = ::geteuid();
    if (SetThreadEffectiveUser(*user) != 0) {
      Common::Error error = TextError(COMMON_LINE_TAG, Errors::DropPrivileges, TEXT_LEGACY_FILES_ERROR_DROP_PRIVILEGES);
      throw error.AddPosixError(COMMON_LINE_TAG, errno);
    }
    try {
      defaults_ = Platform::UserDefaults::Open(SuiteName);
    } catch (...) {
      RestoreEffectiveUser(savedId_);
      throw;
    }
    if (!defaults_) {
      RestoreEffectiveUser(savedId_);
      throw TextError(COMMON_LINE_TAG, Errors::SettingsNotFound, TEXT_LEGACY_FILES_ERROR_SETTINGS_NOT_FOUND);
    }
  }
  // Switches back while the lock is still held, since members are destroyed only after this body.
  // The suite is closed afterwards, under the original user.
  ~UserDefaultsHelper() {
    RestoreEffectiveUser(savedId_);
    defaults_.reset();
  }

  // The value's text; empty when the suite gives none.
  std::string GetValue(const char* key) const { return GetOptionalValue(key).value_or(std::string()); }
  // Keeps an absent value apart from an empty one, which GetValue merges.
  std::optional<std::string> GetOptionalValue(const char* key) const { return defaults_->StringForKey(key); }

 private:
  // Declared first and so destroyed last: the next reader can start only when this one has
  // switched back and closed its suite.
  std::lock_guard<std::mutex> lock_;
  uid_t savedId_ = 0;
  std::unique_ptr<Platform::UserDefaults> defaults_;
};

// A generic password of the user's keychain; throws `code` when there is none to be had, with the
// reason why when the item exists but cannot be used.
std::string FindPassword(const Common::LineTag& where, const char* service, const char* account, unsigned code,
                         TextFromMessageFile text) {
  // The lookup runs as the thread's current effective user, so both callers make it while their
  // UserDefaultsHelper is alive. `where` is the caller's line, which the error and its reason both
  // carry.
  const Platform::KeychainLookup item = Platform::FindGenericPassword(service, account);
  if (item.status == Platform::KeychainStatus::Found) return item.password;
  Common::Error error = TextError(where, code, text);
  if (item.status == Platform::KeychainStatus::Refused) {
    Common::Error reason = PosixFileError(where, FileError::AccessDenied, FileError::Text(FileError::AccessDenied),
                                          item.path.c_str());
    error.SetReason(reason.AddPosixError(where, EPERM));
  } else if (item.status == Platform::KeychainStatus::ReadFailed) {
    Common::Error reason =
        PosixFileError(where, FileError::ReadError, FileError::Text(FileError::ReadError), item.path.c_str());
    error.SetReason(reason.AddPosixError(where, item.error));
  }
  throw error;
}

class MacSettings : public Settings {
 public:
  // Only checks that the registry gives a text. Whether it is a valid id is decided by
  // UserDefaultsHelper on each read, so a malformed id lets the object be built and shows up as
  // the reason of a getter's error.
  explicit MacSettings(const Network::Detail::RegistryView& registry) {
    Common::RegVariant value;
    Common::Error error = Common::Registry::ReadVarValue(registry, HKEY_LOCAL_MACHINE, UidDatabaseRegKey,
                                                         UidDatabaseRegName, value);
    std::u16string text;
    if (error.IsSuccess()) error = RegistryObtainVariable(value, text);
    if (error.IsError()) {
      Common::Error failure = TextError(COMMON_LINE_TAG, Errors::GetUid, TEXT_LEGACY_FILES_ERROR_GET_UID);
      throw failure.SetReason(error);
    }
    (void)Common::ConvertToUtf8(userId_, text.data(), text.size());  // an unpaired surrogate becomes U+FFFD
  }

  // `user` lives inside the try block, so by the time the handler runs, the thread is back to its
  // former user and the lock is free. The wrapping error is thus built under the original id.
  RegistrationData GetRegistrationData() const override {
    try {
      UserDefaultsHelper user(userId_);
      const std::string url = user.GetValue("p2URL");
      if (url.empty())
        throw TextError(COMMON_LINE_TAG, Errors::EmptyRegistrationAddress, TEXT_LEGACY_FILES_ERROR_EMPTY_REGISTRATION_ADDRESS);
      Common::Uri address(Common::FromUtf8(url));
      address.SetPath(std::u16string());
      const std::string token = GetRefreshTokenFromJson(FindPassword(
          COMMON_LINE_TAG, SuiteName, OAuthTokenAccount, Errors::EmptyRefreshToken, TEXT_LEGACY_FILES_ERROR_EMPTY_REFRESH_TOKEN));
      // Reached for an item such as {"refresh_token": null}, which parses well but yields the
      // empty text; it is reported with the same code as a missing keychain item.
      if (token.empty())
        throw TextError(COMMON_LINE_TAG, Errors::EmptyRefreshToken, TEXT_LEGACY_FILES_ERROR_EMPTY_REFRESH_TOKEN);
      return RegistrationData(address.AsString(), token, LegacyClientId(), userId_);
    } catch (const Common::Error& reason) {
      Common::Error error =
          TextError(COMMON_LINE_TAG, Errors::GetRegistrationData, TEXT_LEGACY_FILES_ERROR_GET_REGISTRATION_DATA);
      throw error.SetReason(reason);
    }
  }

  Network::HttpProxySettings GetHttpProxySettings() const override {
    try {
      UserDefaultsHelper user(userId_);
      // Only the exact text "YES" counts. An absent value reads as empty, so a proxy that was
      // never set up is reported as an error and not as empty settings.
      if (user.GetValue("p2ProxyIsInUse") != "YES")
        throw TextError(COMMON_LINE_TAG, Errors::HttpProxySettingsNotUsed, TEXT_LEGACY_FILES_ERROR_HTTP_PROXY_SETTINGS_NOT_USED);
      const std::string address = user.GetValue("p2ProxyAddress");
      if (address.empty())
        throw TextError(COMMON_LINE_TAG, Errors::EmptyHttpProxyAddress, TEXT_LEGACY_FILES_ERROR_EMPTY_HTTP_PROXY_ADDRESS);
      Network::HttpProxySettings settings;
      settings.Reset();
      settings.host = address;
      // A missing or unreadable port becomes 0 and does not stop the reading, unlike a missing
      // address.
      settings.port = Detail::ProxyPortFromText(user.GetOptionalValue("p2ProxyPort"));
      settings.login = user.GetValue("p2ProxyUsername");
      // The keychain is asked only when there is a login, so a proxy without one needs no stored
      // password; with a login, a password that cannot be had fails the whole call.
      if (!settings.login.empty())
        settings.password = FindPassword(COMMON_LINE_TAG, "", ProxyPasswordAccount, Errors::EmptyHttpProxyPassword,
                                         TEXT_LEGACY_FILES_ERROR_EMPTY_HTTP_PROXY_PASSWORD);
      return settings;
    } catch (const Common::Error& reason) {
      Common::Error error =
          TextError(COMMON_LINE_TAG, Errors::GetHttpProxySettings, TEXT_LEGACY_FILES_ERROR_GET_HTTP_PROXY_SETTINGS);
      throw error.SetReason(reason);
    }
  }

 private:
  std::string userId_;
};

}  // namespace

std::unique_ptr<Settings> CreateSettings() { return Detail::CreateSettings(DefaultView); }

std::string LegacyClientId() { return ORVELIN_LEGACY_FILES_CLIENT_ID; }

std::string GetRefreshTokenFromJson(const std::string& json) {
  const Json::Value root = InstSupp::ParseJson(json, COMMON_LINE_TAG);
  // JsonCpp's `find` accepts only an object or null, so a root of another kind, an array for
  // example, has to be refused before the lookup.
  if (!root.isObject())
    throw TextError(COMMON_LINE_TAG, Errors::UnexpectedJsonFormat, TEXT_LEGACY_FILES_ERROR_UNEXPECTED_JSON_FORMAT);
  const Json::Value* token = root.find("refresh_token", "refresh_token" + std::strlen("refresh_token"));
  // A number is no token: refused like the other kinds that are not text.
  if (!token || !(token->isString() || token->isBool() || token->isNull()))
    throw TextError(COMMON_LINE_TAG, Errors::UnexpectedJsonFormat, TEXT_LEGACY_FILES_ERROR_UNEXPECTED_JSON_FORMAT);
  return token->asString();
}

namespace Detail {

std::unique_ptr<Settings> CreateSettings(const Network::Detail::RegistryView& registry) {
  return std::make_unique<MacSettings>(registry);
}

// At most ten digits are accepted, so the sum stays at or below 9999999999 and cannot overflow;
// one range check after the loop is then enough. "501" builds up as 5, 50, 501, while "4294967295"
// equals (uid_t)-1 and gives none.
std::optional<uid_t> ParseUserId(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long id = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 means "no change" to the system, never a user.
  if (id >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(id);
}

// "8080.9" gives 8080 and "+80" gives 80. "-80", "80 " and "." all give 0: the first for its sign,
// the second because reading stops before the end, the third because it has no digit.
std::uint16_t ProxyPortFromText(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::string& s = *text;
  std::size_t at = 0;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  unsigned long long whole = 0;
  bool digits = false, large = false;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    digits = true;
    whole = whole * 10 + static_cast<unsigned>(s[at] - '0');
    // Pinning the value at 65536 keeps a long run of digits from overflowing, and `large`
    // remembers that the port is out of range even though reading goes on to check the remaining
    // characters.
    if (whole > 65535) large = true, whole = 65536;
  }
  if (at < s.size() && s[at] == '.') {
    // Decimals are checked for form only and never reach `whole`, so the port is cut and not
    // rounded.
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) digits = true;
  }
  if (!digits || at != s.size() || large) return 0;
  if (negative) return 0;
  return Network::ProxyPortFromNumber(whole);
}

}  // namespace Detail

}  // namespace LegacyFiles
