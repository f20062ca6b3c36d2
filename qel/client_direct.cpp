#include "qel/flat.h"

namespace Qel {

// The direct cloud client comes with its own unit; until then the switch is refused.
std::unique_ptr<Client> CreateClientDirect(unsigned short) {
  throw QelErrorException(QEL_ERROR_NOT_IMPLEMENTED, "the direct cloud client is not available");
}

}  // namespace Qel
