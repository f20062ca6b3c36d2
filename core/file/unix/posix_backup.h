#ifndef CORE_FILE_UNIX_POSIX_BACKUP_H
#define CORE_FILE_UNIX_POSIX_BACKUP_H

// Backup and restore of one entry of a POSIX folder: the common chunks, then the extended
// attributes (chunk 7) and the BSD flags (chunk 10). Reached through the folder codes 'PUKB' and
// 'RTSR'.
//
// Attribute records carry names without a namespace; on this system they are the attributes of the
// "user." namespace ("user.x" is the record "x"). Attributes of the other namespaces (security,
// system, trusted) belong to the system and are neither backed up nor restored. There are no
// extended access control lists here: the record "com.apple.system.Security" and chunk 9 are read
// and dropped, as a failure to apply them would be.

#include "core/common/error.h"
#include "core/file/backup.h"
#include "core/file/dir.h"

// Backs up the entry of `folder` named by `entry`, or the folder itself when `entry` is null.
Common::Error PosixBackupFile(rio_dir* folder, const file_identifier* entry, const backup_file_params& params);

// Makes the entry `name` of `folder` from the source's chunks. `folderPath` (the folder's full path
// with its separator) names the entry in errors. Every failure is 0x4001A, with the cause as
// reason; a partly restored entry other than a folder is removed.
Common::Error PosixRestoreFile(ro_dir* folder, const char16_t* folderPath, const char16_t* name,
                               const restore_file_params& params);

namespace PosixBackup {
// Record names with a meaning of their own.
extern const char AppleResourceForkAttrName[];  // "com.apple.ResourceFork": the resource fork
extern const char AppleSecurityAttrName[];      // "com.apple.system.Security": the extended ACL
extern const char AppleRootlessAttrName[];      // "com.apple.rootless"
extern const char SecuritySelinuxAttrName[];    // "security.selinux"
extern const char VirtuozzoPfCacheAttrName[];   // "trusted.pfcache"
// The system's name of a record's attribute.
std::string SystemAttributeName(const std::string& recordName);
}  // namespace PosixBackup

#endif
