#ifndef PLATFORM_KEYCHAIN_H
#define PLATFORM_KEYCHAIN_H

#include <string>

namespace Platform {

// Generic-password items of the effective user's keychain, found by service and account.
//
// Linux: one file per item, "<home>/Library/Keychains/<service>#<account>" in the effective user's
// home folder (see `EffectiveUserHomeFolder`), holding the password's bytes. Service and account are
// percent-encoded as URI components are (`Common::EncodeSymbols` without flags: '#', '/' and '%'
// always encoded), so the empty service gives "#ProxyPassword". A secret must be
// readable by its owner alone: a file that is no regular file, belongs to another user than the
// effective one or grants any access to group or others is refused, never read.
enum class KeychainStatus {
  Found,
  NotFound,    // no such item, or no home folder to look in
  Refused,     // the item's file is not kept as a secret must be
  ReadFailed,  // the file could not be read; the errno is given
};

struct KeychainLookup {
  KeychainStatus status = KeychainStatus::NotFound;
  std::string password;  // when found
  std::string path;      // the item's file; empty when there is no home folder
  int error = 0;         // errno of ReadFailed
};

KeychainLookup FindGenericPassword(const std::string& service, const std::string& account);

// The file name of an item (no folder).
std::string KeychainItemFileName(const std::string& service, const std::string& account);

}  // namespace Platform

#endif
