#ifndef ENTERPRISE_INSTALLER_INSTALLATION_FILES_PROGRESS_CALLBACK_H
#define ENTERPRISE_INSTALLER_INSTALLATION_FILES_PROGRESS_CALLBACK_H

#include <string>

#include "core/common/non_copyable.h"

namespace EnterpriseInstaller {

// Told the percentage a download has reached, from inside the transfer on the transferring thread,
// often and with repeated values: it must return promptly and must not throw. Filtering repeats and
// handing values to another thread are the sink's business.
class ProgressCallback : private Common::NonCopyable {
 public:
  virtual ~ProgressCallback() = default;
  // No download calls it.
  virtual void SetStage(unsigned, const std::u16string&, unsigned) {}
  // `text` is the display text the owner of the download gave it.
  virtual void Set(unsigned percent, const std::u16string& text) = 0;
};

}  // namespace EnterpriseInstaller

#endif
