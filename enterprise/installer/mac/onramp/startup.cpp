/*
 * Restarts a copy without root rights as administrator and renders an argument list as text. The
 * relaunch records the launching user, obtains an authorization reference, starts the executable
 * through it and gives the reference back whether or not the start succeeds. Whoever receives a
 * reference from GetAuthorization owns it and must pass it to DropAuthorization once.
 */
#include "enterprise/installer/mac/onramp/startup.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/include/common/registry/registry.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/process_image.h"

namespace Onramp {

namespace {

namespace Auth = Platform::Authorization;

const char16_t UidDatabaseRegKey[] = u"SOFTWARE\\Orvelin\\Installer";
const char16_t UidDatabaseRegName[] = u"UID";

// Characters a list description shows without quotes.
bool IsPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.';
}

// Returns plain text bare and anything else quoted and escaped. For example, abc stays abc, while
// a-b comes out as "a-b" because the hyphen is not a plain character. The escaping loop works on
// UTF-16 units, so a character beyond U+FFFF gives two escapes: U+1F600 becomes \Ud83d\Ude00.
std::string DescribeString(const std::string& text) {
  // Empty text counts as not plain, so it shows as a pair of quotes instead of vanishing from the
  // list.
  bool plain = !text.empty();
  for (char c : text) plain = plain && IsPlainCharacter(c);
  if (plain) return text;
  std::u16string wide;
  (void)Common::ConvertFromUtf8(wide, text.c_str(), text.size());  // bad bytes show as U+FFFD
  std::string out = "\"";
  for (char16_t c : wide) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Backslash, U, four hex digits and the terminator take 7 bytes; a UTF-16 unit never needs
      // more than four digits.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\U%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

Auth::Reference* GetAuthorization() {
  Auth::Reference* authorization = nullptr;
  Auth::Status status = Auth::Create(&authorization);
  if (status != Auth::Success) {
    Log("AuthorizationCreate failed with %d", static_cast<int>(status));
    return nullptr;
  }
  status = Auth::CopyRights(authorization, Auth::AdminRight,
                            Auth::InteractionAllowed | Auth::ExtendRights | Auth::PreAuthorize);
  // The reference already exists when the right is refused, so this path has to free it before
  // returning null.
  if (status != Auth::Success) {
    Log("AuthorizationCopyRights failed with %d", static_cast<int>(status));
    (void)Auth::Free(authorization, Auth::DestroyRights);  // the reference is valid: freeing succeeds
    return nullptr;
  }
  return authorization;
}

void DropAuthorization(Auth::Reference* authorization) {
  (void)Auth::Free(authorization, Auth::DestroyRights);  // fails only for a null reference
}

void RecordLaunchingUser(unsigned uid) {
  bool exists = false;
  Common::Error result = Common::RegistryDoesValueExist(HKEY_LOCAL_MACHINE, UidDatabaseRegKey, UidDatabaseRegName, exists);
  // A failed read ends here without writing, since a user recorded earlier could otherwise be
  // overwritten.
  if (result.IsError()) {
    std::fputs("Failed to read if uid exist from registry to write.\n", stderr);
    return;
  }
  if (exists) return;
  // Decimal digits are ASCII, so copying them char by char into UTF-16 is exact: 501 becomes
  // u"501".
  const std::string digits = std::to_string(uid);
  result = Common::RegistryWriteValue(HKEY_LOCAL_MACHINE, UidDatabaseRegKey, UidDatabaseRegName,
                                      Common::RegVariant(std::u16string(digits.begin(), digits.end())));
  if (result.IsError()) std::fputs("Failed to write uid into registry.\n", stderr);
}

int RelaunchElevated(int argc, const char** argv) {
  // Leaves out the program name, so argc must be at least 1. The list ends with a null pointer
  // because the launcher is given no count.
  std::vector<const char*> arguments(argv + 1, argv + argc);
  arguments.push_back(nullptr);
  // Must come before setuid(0): once that succeeds, getuid returns 0 and the launching user is
  // lost.
  RecordLaunchingUser(getuid());
  // A copy installed with the set-user-id bit becomes fully root here; any other copy stays as it is.
  if (setuid(0) != 0) {
  }
  const std::string path = Platform::ExecutablePath();
  Auth::Reference* authorization = GetAuthorization();
  if (!authorization) {
    Log("GetAuthorization failed");
    return 1;
  }
  const Auth::Status status = Auth::ExecuteWithPrivileges(authorization, path.c_str(), Auth::Defaults, arguments.data());
  if (status != Auth::Success) {
    Log("AuthorizationExecuteWithPrivileges failed with %d", static_cast<int>(status));
    DropAuthorization(authorization);
    return 1;
  }
  DropAuthorization(authorization);
  return 0;
}

std::string DescribeArguments(int argc, const char** argv) {
  std::string out = "(\n";
  for (int i = 0; i < argc; ++i) {
    // An address on the command line may carry a password.
    out += "    " + DescribeString(Http::Curl::CurlDetails::MaskUserInfoPassword(argv[i]));
    // The last argument gets no comma: a and b give "(", "    a,", "    b" and ")" on four lines,
    // and no arguments give just the two brackets.
    out += i + 1 < argc ? ",\n" : "\n";
  }
  return out + ")";
}

}  // namespace Onramp
